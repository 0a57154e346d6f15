#pragma once

#include <cstdint>
#include <forward_list>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "http/request.h"
#include "router/status_tracking_writer.h"
#include "session/cookie_options.h"
#include "session/detail/cookie_codec.h"
#include "session/session_auth_key.h"
#include "session/session_error.h"

namespace frontserver::session {

class CookieSessionStore;

// A session as the store creates or loads it.
struct SessionRecord {
    std::string identifier;  // cookie sessions have none: always empty
    nlohmann::json values = nlohmann::json::object();
    CookieOptions options;  // a copy of the store's defaults, the handler's to change
    bool isNew = true;      // until a cookie was read, verified and decoded into it
    const CookieSessionStore* store = nullptr;
    std::string name;  // the session's and its cookie's name
};

// The sessions already loaded for one request, so that a name is read from the Cookie header
// once per request. It belongs to that request (the layer keeps it with the request's handles),
// so it needs no lock, and it holds nothing until a session is used. Records keep their address
// until clear().
class LoadedSessions {
public:
    struct Entry {
        SessionRecord record;
        std::optional<SessionError> error;
    };

    [[nodiscard]] Entry* find(std::string_view name);
    Entry& add(SessionRecord record, std::optional<SessionError> error);
    void clear() { entries_.clear(); }
    [[nodiscard]] bool empty() const { return entries_.empty(); }

private:
    std::forward_list<Entry> entries_;
};

// What the store's get gives: the record (null only for a name that is not a cookie name) and
// the error that came with it. A record comes with a load error too: an empty, new session.
struct SessionLoad {
    SessionRecord* record = nullptr;
    std::optional<SessionError> error;
};

struct NewSession {
    SessionRecord record;
    std::optional<SessionError> error;
};

// Keeps session values in cookies signed with HMAC-SHA-256 under one six-byte key; nothing is
// encrypted and nothing is kept on the server. Built at start-up and only read while serving,
// so one store is shared by all requests without a lock (set the default options before
// serving).
class CookieSessionStore {
public:
    // Whole seconds since the epoch; tests inject their own.
    using Clock = std::function<std::int64_t()>;
    [[nodiscard]] static std::int64_t systemSeconds();

    explicit CookieSessionStore(const SessionAuthKey& key, Clock clock = systemSeconds);

    // The request's session called name, from the request's table when it was loaded before,
    // otherwise made by newSession and recorded there.
    [[nodiscard]] SessionLoad get(const http::Request& request, std::string_view name,
                                  LoadedSessions& loaded) const;

    // A fresh record, filled from the first cookie called name in the request where that
    // cookie verifies; otherwise new and empty, with the codec's error when there was a cookie.
    [[nodiscard]] NewSession newSession(const http::Request& request, std::string_view name) const;

    // Adds the record's cookie to the response as one Set-Cookie header, signed now; adds
    // nothing and returns the error when the values cannot be encoded within 4096 bytes.
    [[nodiscard]] std::optional<SessionError> save(router::StatusTrackingWriter& writer,
                                                   const SessionRecord& record) const;

    // Records created afterwards copy these; the age accepted when verifying stays 30 days.
    void setDefaultOptions(const CookieOptions& options) { defaults_ = options; }
    [[nodiscard]] const CookieOptions& defaultOptions() const { return defaults_; }

private:
    detail::CookieCodec codec_;
    CookieOptions defaults_;
    Clock clock_;
};

}  // namespace frontserver::session
