// Session cookies on requests: no handler of the system uses a session, so whatever cookies a
// client sends, it gets exactly the answer it would get without them, and nothing is logged.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "session/detail/cookie_codec.h"
#include "session/session_auth_key.h"
#include "wire/system_fixture.h"

namespace frontserver::testing {
namespace {

// The store is built from the setting by the first router of the process, after this runs; a
// key already in the environment is kept and used below.
const bool kKeyInEnvironment = ::setenv("SESSION_AUTH_KEY", "k3y!6b", 0) == 0;

session::SessionAuthKey keyOf(std::string_view text) {
    session::SessionAuthKey key{};
    for (std::size_t i = 0; i < key.size() && i < text.size(); ++i)
        key[i] = static_cast<unsigned char>(text[i]);
    return key;
}

std::string signedCookie(const session::SessionAuthKey& key, std::string_view name,
                         std::int64_t issuedAt) {
    const session::detail::CookieCodec codec(key);
    auto encoded = codec.encode(name, {{"user", "ada"}, {"_flash", {"hi"}}}, issuedAt);
    EXPECT_FALSE(encoded.error);
    return encoded.value;
}

class SystemSessions : public SystemTest {
protected:
    SystemSessions() {
        file("assets/dist/few.d%2F/a.js", "a");
        touch("assets/dist/few.d%2F");
    }
};

TEST_F(SystemSessions, CookiesChangeNoAnswerAndNothingIsLogged) {
    ASSERT_TRUE(kKeyInEnvironment);
    const char* setting = std::getenv("SESSION_AUTH_KEY");
    ASSERT_NE(setting, nullptr);
    ASSERT_EQ(std::string_view(setting).size(), session::kSessionAuthKeyBytes);
    const auto key = keyOf(setting);
    const std::int64_t now = std::time(nullptr);
    const std::string good = signedCookie(key, "vyl-sys", now);
    std::string altered = signedCookie(key, "acc-log", now);
    altered[altered.size() / 2] = altered[altered.size() / 2] == 'A' ? 'B' : 'A';

    const std::vector<std::string> cookies = {
        "Cookie: vyl-sys=" + good + "; acc-log=" + signedCookie(key, "acc-log", now) + "\r\n",
        "Cookie: vyl-sys=" + signedCookie(keyOf("other!"), "vyl-sys", now) + "\r\n",
        "Cookie: acc-log=" + altered + "\r\n",
        // Signed for the other name, and issued 31 days ago.
        "Cookie: acc-log=" + good +
            "; vyl-sys=" + signedCookie(key, "vyl-sys", now - 31 * 24 * 3600) + "\r\n",
        "Cookie: vyl-sys=%%%; acc-log=\"\"; acc-log=;;\r\nCookie: vyl-sys\r\n",
        "Cookie: vyl-sys=" + std::string(5000, 'A') + "\r\n",
    };
    const std::vector<std::string> targets = {"/ping",       "/app/settings", "/app.js",
                                              "/gone.js",    "/few.d%2F",     "/ping/",
                                              "/index.html", "/a/../b"};

    CaptureDescriptor standardError(2);
    CaptureDescriptor standardOutput(1);
    for (const auto& target : targets) {
        // One connection per target: the answer without cookies, then one per cookie header.
        Client client(port());
        std::string requests = request("GET", target);
        for (const auto& cookie : cookies) requests += request("GET", target, cookie);
        client.send(requests);
        const std::string plain = maskDate(client.readResponse());
        ASSERT_NE(statusOf(plain), 0) << target;
        for (const auto& cookie : cookies) {
            SCOPED_TRACE(target + " " + cookie.substr(0, 60));
            const std::string answer = maskDate(client.readResponse());
            EXPECT_EQ(answer, plain);
            EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos);
        }
    }
    EXPECT_EQ(standardError.text(), "");
    EXPECT_EQ(standardOutput.text(), "");
}

}  // namespace
}  // namespace frontserver::testing
