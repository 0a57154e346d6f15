#include "session/session_layer.h"

#include <any>
#include <array>
#include <stdexcept>

#include "http/standard_log.h"
#include "session/detail/request_cookie.h"

namespace frontserver::session {

namespace {

// Up to this many names the layer's handles live in a fixed array on its stack frame, so that a
// request that uses no session costs no allocation of the layer's own.
constexpr std::size_t kInlineHandles = 4;

void logLoadFailure(SessionError error) {
    std::string line = "[sessions] ERROR! ";
    line.append(errorText(error));
    http::logLine(line);
}

SessionHandles* storedHandles(router::RequestContext& context) {
    std::any* value = context.fetchValue(kSessionMapKey);
    if (value == nullptr) return nullptr;
    auto* const* handles = std::any_cast<SessionHandles*>(value);
    return handles == nullptr ? nullptr : *handles;
}

// Publishes a request's handles in its context for the run of the rest of the chain. On the
// way out, normal or by exception, it drops the loaded sessions and puts back what the key held
// before (normally nothing), since the handles die with the layer's stack frame.
class HandlesInContext {
public:
    HandlesInContext(router::RequestContext& context, SessionHandles& handles)
        : context_(context), handles_(handles), previous_(storedHandles(context)) {
        context_.storeValue(std::string(kSessionMapKey), &handles_);
    }
    HandlesInContext(const HandlesInContext&) = delete;
    HandlesInContext& operator=(const HandlesInContext&) = delete;
    ~HandlesInContext() {
        handles_.clear();
        context_.storeValue(std::string(kSessionMapKey), previous_);
    }

private:
    router::RequestContext& context_;
    SessionHandles& handles_;
    SessionHandles* previous_;
};

nlohmann::json asFlashList(nlohmann::json value) {
    if (value.is_array()) return value;
    return nlohmann::json::array({std::move(value)});
}

}  // namespace

// --- SessionHandle ---

SessionRecord& SessionHandle::load() {
    if (session_ != nullptr) return *session_;
    auto result = owner_->store_->get(*owner_->request_, name_, owner_->loaded_);
    if (result.error) logLoadFailure(*result.error);
    if (result.record == nullptr)  // the layer admits cookie names only
        throw std::logic_error("a session handle with a name that is not a cookie name");
    session_ = result.record;
    return *session_;
}

const nlohmann::json* SessionHandle::get(std::string_view key) {
    auto& values = load().values;
    auto it = values.find(key);
    return it == values.end() ? nullptr : &*it;
}

void SessionHandle::set(std::string key, nlohmann::json value) {
    load().values[std::move(key)] = std::move(value);
    changed_ = true;
}

void SessionHandle::erase(std::string_view key) {
    load().values.erase(std::string(key));
    changed_ = true;
}

void SessionHandle::clear() {
    auto& values = load().values;
    if (values.empty()) return;
    values = nlohmann::json::object();
    changed_ = true;
}

void SessionHandle::addFlash(nlohmann::json value, std::string_view key) {
    auto& values = load().values;
    auto it = values.find(key);
    if (it == values.end()) {
        values[std::string(key)] = nlohmann::json::array({std::move(value)});
    } else {
        *it = asFlashList(std::move(*it));
        it->push_back(std::move(value));
    }
    changed_ = true;
}

std::vector<nlohmann::json> SessionHandle::takeFlashes(std::string_view key) {
    // Taking counts as a change even when there is nothing to take: the caller means the
    // flashes to be gone from the cookie.
    changed_ = true;
    auto& values = load().values;
    auto it = values.find(key);
    if (it == values.end()) return {};
    auto list = asFlashList(std::move(*it));
    values.erase(it);
    return list.get<std::vector<nlohmann::json>>();
}

std::optional<SessionError> SessionHandle::save() {
    if (!changed_) return std::nullopt;
    auto error = owner_->store_->save(*owner_->writer_, load());
    if (!error) changed_ = false;
    return error;
}

// --- SessionHandles ---

SessionHandles::SessionHandles(std::span<SessionHandle> storage, std::span<const std::string> names,
                               const http::Request& request, const CookieSessionStore& store,
                               router::StatusTrackingWriter& writer)
    : handles_(storage.first(names.size())), request_(&request), store_(&store), writer_(&writer) {
    for (std::size_t i = 0; i < names.size(); ++i) {
        handles_[i].name_ = names[i];
        handles_[i].owner_ = this;
        handles_[i].session_ = nullptr;
        handles_[i].changed_ = false;
    }
}

SessionHandle* SessionHandles::find(std::string_view name) {
    for (auto& handle : handles_)
        if (handle.name_ == name) return &handle;
    return nullptr;
}

void SessionHandles::clear() {
    for (auto& handle : handles_) {
        handle.session_ = nullptr;
        handle.changed_ = false;
    }
    loaded_.clear();
}

// --- SessionLayer ---

SessionLayer::SessionLayer(std::vector<std::string> names, const CookieSessionStore& store)
    : names_(std::move(names)), store_(&store) {
    for (const auto& name : names_)
        if (!detail::isCookieName(name))
            throw std::invalid_argument("session name \"" + name + "\" is not a cookie name");
}

void SessionLayer::operator()(router::RequestContext& context) const {
    if (names_.size() <= kInlineHandles) {
        std::array<SessionHandle, kInlineHandles> storage;
        serve(context, storage);
    } else {
        std::vector<SessionHandle> storage(names_.size());
        serve(context, storage);
    }
}

void SessionLayer::serve(router::RequestContext& context, std::span<SessionHandle> storage) const {
    SessionHandles handles(storage, names_, context.request(), *store_, context.writer());
    HandlesInContext published(context, handles);
    context.proceed();
}

router::Handler makeSessionLayer(std::vector<std::string> names, const CookieSessionStore& store) {
    return SessionLayer(std::move(names), store);
}

SessionHandle* sessionFor(router::RequestContext& context, std::string_view name) {
    auto* handles = storedHandles(context);
    return handles == nullptr ? nullptr : handles->find(name);
}

}  // namespace frontserver::session
