/*
 * Checks StatusTrackingWriter bound by reset to a FakeWriter. setStatus only records a code,
 * ignoring zero, negative values and the code already recorded. The first sendHeaderNow, emit or
 * flush sends the header once with the status recorded at that moment. bodySize reads -1 until the
 * header goes out, then counts the bytes the server accepted. reset rebinds the writer and starts
 * over at 200.
 */
#include "router/status_tracking_writer.h"

#include <gtest/gtest.h>

#include "support/fake_writer.h"

namespace frontserver::router {
namespace {

using frontserver::testing::FakeWriter;

TEST(StatusTrackingWriter, SetStatusIgnoresZeroNegativeAndTheRecordedCode) {
    FakeWriter server;
    StatusTrackingWriter w;
    w.reset(server);
    for (int code : {0, -1, 200}) {
        w.setStatus(code);
        EXPECT_EQ(w.currentStatus(), 200) << code;
    }
    w.setStatus(418);
    EXPECT_EQ(w.currentStatus(), 418);
    // Nothing reaches the server until the header is sent.
    EXPECT_FALSE(server.status()) << "setStatus alone sends nothing";
}

TEST(StatusTrackingWriter, TheHeaderGoesOutOnceWithTheStatusRecordedThen) {
    FakeWriter server;
    StatusTrackingWriter w;
    w.reset(server);
    EXPECT_EQ(w.bodySize(), -1);
    EXPECT_FALSE(w.headerSent());
    w.setStatus(202);
    w.headerMap().set("X-Before", "1");
    w.sendHeaderNow();
    EXPECT_EQ(w.bodySize(), 0);
    EXPECT_TRUE(w.headerSent());
    EXPECT_EQ(server.status(), 202);

    // After the header is out, a new status is still recorded but never reaches the response, and
    // a second sendHeaderNow sends nothing.
    w.setStatus(500);
    w.sendHeaderNow();
    EXPECT_EQ(w.currentStatus(), 500) << "the record follows setStatus";
    EXPECT_EQ(server.status(), 202) << "the response does not";
    EXPECT_EQ(server.sentHeaders.get("X-Before"), "1");
}

TEST(StatusTrackingWriter, BodySizeGrowsByWhatTheServerAccepted) {
    FakeWriter server;
    StatusTrackingWriter w;
    w.reset(server);
    auto first = w.emitBytes("hello");
    EXPECT_EQ(first.count, 5u);
    EXPECT_EQ(server.status(), 200);
    w.emitText(", world");
    EXPECT_EQ(w.bodySize(), 12);
    EXPECT_EQ(server.body, "hello, world");

    FakeWriter noBody;
    w.reset(noBody);
    w.setStatus(304);
    // The FakeWriter refuses body bytes after a 304, so the header counts as sent while bodySize
    // stays at 0.
    auto refused = w.emitBytes("x");
    EXPECT_TRUE(refused.error);
    EXPECT_EQ(w.bodySize(), 0) << "the header went out, the bytes did not";
}

TEST(StatusTrackingWriter, FlushSendsTheHeaderFirst) {
    FakeWriter server;
    StatusTrackingWriter w;
    w.reset(server);
    w.setStatus(206);
    w.flushNow();
    EXPECT_EQ(server.status(), 206);
    EXPECT_EQ(server.flushes, 1);
    EXPECT_EQ(w.bodySize(), 0);
}

TEST(StatusTrackingWriter, ResetStartsOverWithStatus200) {
    FakeWriter first, second;
    StatusTrackingWriter w;
    w.reset(first);
    w.setStatus(404);
    w.emitText("x");
    w.reset(second);
    EXPECT_EQ(w.currentStatus(), 200);
    EXPECT_EQ(w.bodySize(), -1);
    EXPECT_FALSE(second.status());
}

}  // namespace
}  // namespace frontserver::router
