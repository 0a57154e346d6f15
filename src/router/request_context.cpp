#include "router/request_context.h"

#include <mutex>
#include <shared_mutex>

#include "http/status.h"

namespace frontserver::router {

void RequestContext::reset(http::ResponseWriter& server, const http::Request& request) {
    request_ = &request;
    writer_.reset(server);
    chain_ = nullptr;
    position_ = -1;
    forgetValues();
    errors_.clear();
}

void RequestContext::release() {
    request_ = nullptr;
    chain_ = nullptr;
    forgetValues();
    errors_.clear();
}

// The entries stay, emptied, so that the next request stores its values under the same keys
// (the session layer's, on every request) without allocating; a store grown unusually large is
// dropped whole instead.
void RequestContext::forgetValues() {
    if (store_.size() > kKeptStoreEntries) {
        store_.clear();
        return;
    }
    for (auto& entry : store_) entry.second.reset();
}

void RequestContext::runChain(const HandlerChain& chain) {
    chain_ = &chain;
    position_ = -1;
    proceed();
}

void RequestContext::proceed() {
    // A halted chain stays at the halt mark, however deep the halt happened.
    if (chain_ == nullptr || halted()) return;
    const auto length = static_cast<std::int8_t>(chain_->size());
    ++position_;
    while (position_ < length) {
        (*chain_)[static_cast<std::size_t>(position_)](*this);
        if (halted()) return;
        ++position_;
    }
}

void RequestContext::haltWithStatus(int code) {
    writer_.setStatus(code);
    writer_.sendHeaderNow();
    halt();
}

void RequestContext::storeValue(std::string key, std::any value) {
    std::unique_lock lock(storeLock_);
    for (auto& [storedKey, storedValue] : store_) {
        if (storedKey == key) {
            storedValue = std::move(value);
            return;
        }
    }
    store_.emplace_back(std::move(key), std::move(value));
}

std::any* RequestContext::fetchValue(std::string_view key) {
    std::shared_lock lock(storeLock_);
    for (auto& [storedKey, storedValue] : store_) {
        if (storedKey == key) return storedValue.has_value() ? &storedValue : nullptr;
    }
    return nullptr;
}

void RequestContext::renderReply(int code, const Renderer& renderer) {
    writer_.setStatus(code);
    if (!http::statusAllowsBody(code)) {
        renderer.writeContentType(writer_);
        writer_.sendHeaderNow();
        return;
    }
    renderer.render(writer_);
}

}  // namespace frontserver::router
