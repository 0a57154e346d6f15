/*
 * Keeps sessions in signed cookies. get checks the request's LoadedSessions first and, on a miss,
 * builds a record with newSession, which decodes the request's cookie through the codec, then
 * records it so later gets in the request return the same record and error. save encodes the
 * record's values and adds one Set-Cookie header built from its options.
 */
#include "session/cookie_session_store.h"

#include <chrono>

#include "session/detail/request_cookie.h"
#include "session/detail/set_cookie.h"

namespace frontserver::session {

LoadedSessions::Entry* LoadedSessions::find(std::string_view name) {
    for (auto& entry : entries_)
        if (entry.record.name == name) return &entry;
    return nullptr;
}

LoadedSessions::Entry& LoadedSessions::add(SessionRecord record,
                                           std::optional<SessionError> error) {
    // Pushing to the front of a forward_list moves no existing entry, so records handed out
    // earlier keep their address.
    return entries_.emplace_front(Entry{std::move(record), error});
}

std::int64_t CookieSessionStore::systemSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

CookieSessionStore::CookieSessionStore(const SessionAuthKey& key, Clock clock)
    : codec_(key), clock_(std::move(clock)) {}

SessionLoad CookieSessionStore::get(const http::Request& request, std::string_view name,
                                    LoadedSessions& loaded) const {
    if (!detail::isCookieName(name)) return {nullptr, SessionError::kInvalidName};
    // A cached entry returns its stored error too, so a bad cookie reports the same error on every
    // get in the request.
    if (auto* entry = loaded.find(name)) return {&entry->record, entry->error};
    auto fresh = newSession(request, name);
    auto& entry = loaded.add(std::move(fresh.record), fresh.error);
    return {&entry.record, entry.error};
}

NewSession CookieSessionStore::newSession(const http::Request& request,
                                          std::string_view name) const {
    NewSession fresh{
        SessionRecord{{}, nlohmann::json::object(), defaults_, true, this, std::string(name)},
        std::nullopt};
    const auto cookie = detail::findRequestCookie(request.headers, name);
    if (!cookie) return fresh;
    auto decoded = codec_.decode(name, *cookie, clock_());
    // On a failed decode the record stays new and empty with the store's defaults; only the error
    // is kept.
    if (decoded.error) {
        fresh.error = decoded.error;
        return fresh;
    }
    fresh.record.values = std::move(decoded.values);
    fresh.record.isNew = false;
    return fresh;
}

std::optional<SessionError> CookieSessionStore::save(router::StatusTrackingWriter& writer,
                                                     const SessionRecord& record) const {
    if (!detail::isCookieName(record.name)) return SessionError::kInvalidName;
    // One reading of the clock goes to both the encoding and the Set-Cookie header.
    const std::int64_t now = clock_();
    auto encoded = codec_.encode(record.name, record.values, now);
    if (encoded.error) return encoded.error;
    auto header = detail::formatSetCookie(record.name, encoded.value, record.options, now);
    // Each error returns before the header is added, so a failed save adds no Set-Cookie header.
    if (!header) return SessionError::kInvalidCookieOption;
    writer.headerMap().add("Set-Cookie", *header);
    return std::nullopt;
}

}  // namespace frontserver::session
