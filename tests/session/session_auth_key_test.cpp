/*
 * Checks how the six-byte session key is read, from a string or from the SESSION_AUTH_KEY
 * environment variable. Exactly six bytes are used as given, and an unset or empty value yields a
 * random key. Any other length yields an error that states the length but never contains the
 * value.
 */
#include "session/session_auth_key.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace frontserver::session {
namespace {

TEST(SessionAuthKey, TakesSixBytesAsTheyStand) {
    // Bytes are taken unchanged, including non-printing ones.
    const auto result = sessionAuthKeyFrom("k3y!\x01\xff");
    ASSERT_TRUE(result.key);
    EXPECT_EQ(*result.key, (SessionAuthKey{'k', '3', 'y', '!', 0x01, 0xff}));
    EXPECT_TRUE(result.error.empty());
}

TEST(SessionAuthKey, UnsetOrEmptyGivesAFreshRandomKey) {
    const auto unset = sessionAuthKeyFrom(nullptr);
    const auto empty = sessionAuthKeyFrom("");
    ASSERT_TRUE(unset.key);
    ASSERT_TRUE(empty.key);
    // 48 random bits: two draws agreeing would point at a constant, not at chance.
    EXPECT_NE(*unset.key, *empty.key);
    EXPECT_NE(*sessionAuthKeyFrom(nullptr).key, *unset.key);
}

TEST(SessionAuthKey, AnyOtherLengthIsAnErrorThatNeverQuotesTheValue) {
    for (std::string value : {"Q", "s3cr#", "s3cre7X", "a much longer secret value"}) {
        SCOPED_TRACE(value.size());
        const auto result = sessionAuthKeyFrom(value.c_str());
        EXPECT_FALSE(result.key);
        EXPECT_EQ(result.error, "SESSION_AUTH_KEY must be exactly 6 bytes long, not " +
                                    std::to_string(value.size()));
        EXPECT_EQ(result.error.find(value), std::string::npos);
    }
}

// setenv overwrites the variable between steps. The final unsetenv returns to the unset state,
// which again yields a key.
TEST(SessionAuthKey, LoadsFromTheEnvironment) {
    ASSERT_EQ(::setenv("SESSION_AUTH_KEY", "abcdef", 1), 0);
    auto result = loadSessionAuthKey();
    ASSERT_TRUE(result.key);
    EXPECT_EQ(*result.key, (SessionAuthKey{'a', 'b', 'c', 'd', 'e', 'f'}));

    ASSERT_EQ(::setenv("SESSION_AUTH_KEY", "abcdefg", 1), 0);
    result = loadSessionAuthKey();
    EXPECT_FALSE(result.key);
    EXPECT_NE(result.error.find("6 bytes"), std::string::npos);
    EXPECT_EQ(result.error.find("abcdefg"), std::string::npos);

    ASSERT_EQ(::unsetenv("SESSION_AUTH_KEY"), 0);
    EXPECT_TRUE(loadSessionAuthKey().key);
}

}  // namespace
}  // namespace frontserver::session
