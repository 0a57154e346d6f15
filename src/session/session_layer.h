#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "router/request_context.h"
#include "session/cookie_session_store.h"

namespace frontserver::session {

// The RequestContext key under which the layer keeps the request's SessionHandles*.
constexpr std::string_view kSessionMapKey = "fs.sessions";
constexpr std::string_view kFlashKey = "_flash";

class SessionHandles;

// One named session of one request. Nothing is read until an operation needs the session;
// the first such operation loads it, once, and a load error is written to the standard log
// and leaves an empty, new session. Used by the request's own thread only.
class SessionHandle {
public:
    [[nodiscard]] std::string_view name() const { return name_; }

    [[nodiscard]] const std::string& identifier() { return load().identifier; }
    // The value under key, or nullptr. The pointer lives until the session changes.
    [[nodiscard]] const nlohmann::json* get(std::string_view key);
    void set(std::string key, nlohmann::json value);
    void erase(std::string_view key);
    void clear();
    // A lone value under the key counts as a list of one, so nothing is lost.
    void addFlash(nlohmann::json value, std::string_view key = kFlashKey);
    [[nodiscard]] std::vector<nlohmann::json> takeFlashes(std::string_view key = kFlashKey);
    void setOptions(const CookieOptions& options) { load().options = options; }
    // Writes the cookie when something changed; nothing is logged, and on error the handle
    // stays changed and no header is added.
    [[nodiscard]] std::optional<SessionError> save();
    [[nodiscard]] bool changed() const { return changed_; }

    // The loaded session itself: its values, options and is-new flag.
    [[nodiscard]] SessionRecord& session() { return load(); }

private:
    friend class SessionHandles;
    SessionRecord& load();

    std::string_view name_;
    SessionHandles* owner_ = nullptr;
    SessionRecord* session_ = nullptr;
    bool changed_ = false;
};

// The handle map of one request: one handle per session name, in the layer's order, over
// storage the caller provides (the layer keeps it on its stack), and the request's table of
// loaded sessions. Neither copied nor moved: the handles point back at it.
class SessionHandles {
public:
    SessionHandles(std::span<SessionHandle> storage, std::span<const std::string> names,
                   const http::Request& request, const CookieSessionStore& store,
                   router::StatusTrackingWriter& writer);
    SessionHandles(const SessionHandles&) = delete;
    SessionHandles& operator=(const SessionHandles&) = delete;

    // The handle for name, or nullptr when the map holds no such session.
    [[nodiscard]] SessionHandle* find(std::string_view name);
    [[nodiscard]] std::span<SessionHandle> handles() const { return handles_; }

    // Drops every loaded session and returns the handles to their first state, so that no
    // session state of the request outlives it.
    void clear();

private:
    friend class SessionHandle;

    std::span<SessionHandle> handles_;
    const http::Request* request_;
    const CookieSessionStore* store_;
    router::StatusTrackingWriter* writer_;
    LoadedSessions loaded_;
};

// The middleware: gives every request a handle per name under kSessionMapKey, runs the rest of
// the chain and then clears the request's session state, also when a later handler throws.
// It reads no header and signs nothing unless a handler uses a session, and keeps its handles
// on its own stack frame. Read-only once built; shared by all requests.
class SessionLayer {
public:
    // Throws std::invalid_argument for a name that is not a cookie name: a start-up error.
    SessionLayer(std::vector<std::string> names, const CookieSessionStore& store);

    void operator()(router::RequestContext& context) const;

private:
    void serve(router::RequestContext& context, std::span<SessionHandle> storage) const;

    std::vector<std::string> names_;
    const CookieSessionStore* store_;
};

// The store must outlive every chain the handler is part of.
[[nodiscard]] router::Handler makeSessionLayer(std::vector<std::string> names,
                                               const CookieSessionStore& store);

// The request's handle for the named session, or nullptr when no SessionLayer runs around
// the caller or the layer has no session of that name.
[[nodiscard]] SessionHandle* sessionFor(router::RequestContext& context, std::string_view name);

}  // namespace frontserver::session
