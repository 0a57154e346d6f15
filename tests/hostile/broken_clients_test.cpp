// Connections that break while an answer is on its way, and files that change under an answer:
// the answer ends where it must, the connection closes, and the server goes on unharmed.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "hostile/hostile_fixture.h"

namespace frontserver::testing {
namespace {

class BrokenClients : public HostileTest {
protected:
    // Reads exactly count bytes from the socket, fewer when it ends or stays silent for 5 s.
    static std::string readSome(Client& client, std::size_t count) {
        std::string out;
        char buffer[64 * 1024];
        while (out.size() < count) {
            pollfd p{client.fd(), POLLIN, 0};
            if (::poll(&p, 1, 5000) <= 0) break;
            const ssize_t n =
                ::recv(client.fd(), buffer, std::min(sizeof buffer, count - out.size()), 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }
};

TEST_F(BrokenClients, ResetsAtAnyPointOfAnExchangeLeaveNothingBehind) {
    struct Case {
        std::string name;
        std::string request;
        // Bytes of the answer read before the reset.
        std::size_t readBeforeReset;
    };
    const std::string bigGet = "GET /big.bin HTTP/1.1\r\nHost: reset\r\n\r\n";
    const Case cases[] = {
        {"half a head", "GET /big.bin HTTP/1.1\r\nHo", 0},
        {"head sent, nothing read", bigGet, 0},
        {"head of the answer read", bigGet, 200},
        {"a megabyte read", bigGet, 1024 * 1024},
        {"pipelined answers unread",
         bigGet + bigGet + "GET /app.js HTTP/1.1\r\nHost: reset\r\n\r\n" + bigGet, 300 * 1024},
        {"body being dropped",
         "POST /app.js HTTP/1.1\r\nHost: reset\r\nContent-Length: 100000\r\n\r\n" +
             std::string(50000, 'b'),
         0},
        {"chunked body being dropped",
         "PUT /x HTTP/1.1\r\nHost: reset\r\nTransfer-Encoding: chunked\r\n\r\n10000\r\n" +
             std::string(3000, 'c'),
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<Client>> clients;
        for (int i = 0; i < 20; ++i) {
            auto client = std::make_unique<Client>(port());
            client->send(c.request);
            clients.push_back(std::move(client));
        }
        for (auto& client : clients) {
            if (c.readBeforeReset > 0) readSome(*client, c.readBeforeReset);
            resetOnClose(client->fd());
        }
        clients.clear();
        expectServerRecovered();
    }
}

TEST_F(BrokenClients, AFileTruncatedWhileSentEndsTheAnswerEarlyAndTheConnection) {
    {
        Client client(port());
        // A small window, so that most of the file is still on the disk when it is cut short.
        shrinkReceiveBuffer(client.fd(), 64 * 1024);
        client.send("GET /big.bin HTTP/1.1\r\nHost: truncate\r\n\r\n");
        const std::string start = readSome(client, 100 * 1024);
        ASSERT_TRUE(start.starts_with("HTTP/1.1 200 OK\r\n")) << headOf(start);
        EXPECT_NE(start.find("\r\nContent-Length: 10485760\r\n"), std::string::npos)
            << headOf(start);
        std::this_thread::sleep_for(200ms);  // the server now waits for the client to read on

        std::filesystem::resize_file(assetPath("big.bin"), 0);
        const std::string body = bodyAfterHead(start + client.readAll(10s));
        EXPECT_LT(body.size(), kBigBytes);
        EXPECT_GT(body.size(), 0u);
        // What did arrive is the file as it was, byte for byte.
        EXPECT_TRUE(patternBytes(kBigBytes).compare(0, body.size(), body) == 0);
        EXPECT_TRUE(client.closedByPeer(2s));
    }
    expectServerRecovered();
}

TEST_F(BrokenClients, AFileReplacedWhileSentIsSentWholeAsItWas) {
    {
        Client client(port());
        shrinkReceiveBuffer(client.fd(), 64 * 1024);
        client.send("GET /big.bin HTTP/1.1\r\nHost: replace\r\n\r\n");
        const std::string start = readSome(client, 100 * 1024);
        ASSERT_TRUE(start.starts_with("HTTP/1.1 200 OK\r\n")) << headOf(start);
        std::this_thread::sleep_for(200ms);

        // Replaced the way a deployment does it: a new file renamed over the old one.
        const std::string replacement = patternBytes(kBigBytes / 2, 1);
        {
            std::ofstream out(assetPath("big.bin.new"), std::ios::binary);
            out << replacement;
        }
        std::filesystem::rename(assetPath("big.bin.new"), assetPath("big.bin"));

        std::string body = start.substr(headOf(start).size());
        body += readSome(client, kBigBytes - body.size());
        EXPECT_TRUE(body == patternBytes(kBigBytes)) << "got " << body.size() << " bytes";

        // The connection goes on, and the next request gets the new file.
        client.send("GET /big.bin HTTP/1.1\r\nHost: replace\r\n\r\n");
        EXPECT_TRUE(bodyAfterHead(client.readResponse(false, 10s)) == replacement);
    }
    expectServerRecovered();
}

}  // namespace
}  // namespace frontserver::testing
