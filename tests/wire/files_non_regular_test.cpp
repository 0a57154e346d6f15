// Names that are neither a regular file nor a directory. Opening one for reading may wait for a
// writer (a FIFO) or reach a device, so none may hold the worker that serves it: each is
// answered as missing, and every other connection keeps being served.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "http/file_descriptor.h"
#include "wire/system_fixture.h"

namespace frontserver::testing {
namespace {

namespace fs = std::filesystem;

// How long a probe may take on a connection that shares a worker with the odd name.
constexpr auto kLiveness = std::chrono::milliseconds(100);
// More connections than the test server has workers, so that every worker holds some.
constexpr int kConnections = 5;

enum class Kind { kFifo, kSocket, kZeroDevice, kNullDevice };

class FilesNonRegular : public SystemTest {
protected:
    // The writers stay open until the server has stopped.
    ~FilesNonRegular() override {
        releaseFifoReaders();
        server_.reset();
    }

    void make(Kind kind, const std::string& relative) {
        const fs::path path = dir_.path() / relative;
        std::error_code ignored;  // the name may not exist yet
        fs::remove_all(path, ignored);
        switch (kind) {
            case Kind::kFifo:
                ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << std::strerror(errno);
                fifos_.push_back(path);
                return;
            case Kind::kSocket:
                return bindSocket(path);
            case Kind::kZeroDevice:
                return fs::create_symlink("/dev/zero", path);
            case Kind::kNullDevice:
                return fs::create_symlink("/dev/null", path);
        }
    }

    // The socket file stays once its descriptor is closed; opening it then fails.
    static void bindSocket(const fs::path& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The working directory is the temporary one: a short relative name always fits.
        const std::string relative = fs::relative(path).string();
        ASSERT_LT(relative.size(), sizeof(address.sun_path));
        std::memcpy(address.sun_path, relative.c_str(), relative.size() + 1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        const int bound = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        const int error = errno;
        ::close(fd);
        ASSERT_EQ(bound, 0) << std::strerror(error);
    }

    // A server that opens a FIFO for reading waits there for a writer, and each request for
    // it waits anew. A writer held open until the test ends lets every such reader go, so that
    // a server that does wait can still be stopped.
    void releaseFifoReaders() {
        for (const auto& path : fifos_)
            writers_.emplace_back(::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
        fifos_.clear();
    }

    void expectProbeAnswered(Client& client) {
        client.send(request("GET", "/ping"));
        EXPECT_EQ(maskDate(client.readResponse(false, kLiveness)), probe());
    }

    // Asks for target on several connections at once, among connections opened before, and
    // expects every answer; then every one of those connections, and new ones, must still
    // answer a probe in time.
    void expectAnsweredWithoutHoldingAWorker(std::string_view target, const std::string& expected) {
        std::vector<std::unique_ptr<Client>> before;
        for (int i = 0; i < kConnections; ++i) before.push_back(std::make_unique<Client>(port()));
        std::vector<std::unique_ptr<Client>> askers;
        for (int i = 0; i < kConnections; ++i) {
            askers.push_back(std::make_unique<Client>(port()));
            askers.back()->send(request("GET", target));
        }
        for (auto& asker : askers)
            EXPECT_EQ(maskDate(asker->readResponse(false, std::chrono::seconds(1))), expected);
        for (auto& client : before) expectProbeAnswered(*client);
        for (int i = 0; i < kConnections; ++i) {
            Client fresh(port());
            expectProbeAnswered(fresh);
        }
        releaseFifoReaders();
    }

    std::vector<fs::path> fifos_;
    std::vector<http::FileDescriptor> writers_;
};

TEST_F(FilesNonRegular, AreNotFoundAndHoldNoWorker) {
    struct Case {
        std::string why;
        Kind kind;
        std::string relative, target;
    };
    const Case cases[] = {
        {"FIFO", Kind::kFifo, "assets/dist/pipe.js", "/pipe.js"},
        {"unix socket", Kind::kSocket, "assets/dist/socket.js", "/socket.js"},
        {"link to /dev/zero", Kind::kZeroDevice, "assets/dist/zero.js", "/zero.js"},
        {"link to /dev/null", Kind::kNullDevice, "assets/dist/null.js", "/null.js"},
        // Every client-side route names the index page.
        {"FIFO index page", Kind::kFifo, "assets/dist/index.html", "/app/settings"},
        {"device index page", Kind::kZeroDevice, "assets/dist/index.html", "/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        make(c.kind, c.relative);
        expectAnsweredWithoutHoldingAWorker(c.target, notFound());
    }
}

// A directory's index.html that is no regular file is no index page: the directory is listed.
TEST_F(FilesNonRegular, AnIndexPageThatIsNoFileLeavesTheDirectoryListed) {
    fs::remove(dir_.path() / "assets/dist/index.html");
    directory("assets/dist/index.html");
    make(Kind::kFifo, "assets/dist/index.html/index.html");
    touch("assets/dist/index.html");
    const std::string listing =
        "<pre>\n"
        "<a href=\"index.html\">index.html</a>\n"
        "</pre>\n";
    expectAnsweredWithoutHoldingAWorker("/",
                                        "HTTP/1.1 404 Not Found\r\n"
                                        "Content-Type: text/html; charset=utf-8\r\n" +
                                            std::string(kLastModified) +
                                            "Date: <date>\r\n"
                                            "Content-Length: " +
                                            std::to_string(listing.size()) + "\r\n\r\n" + listing);
}

}  // namespace
}  // namespace frontserver::testing
