#include "app/ping_handler.h"

#include <nlohmann/json.hpp>

#include "router/json_renderer.h"

namespace frontserver::app {

void pingHandler(router::RequestContext& c) {
    // The reply never changes: built once, a probe costs no allocation for it.
    static const router::JsonRenderer reply(nlohmann::json{{"message", "jyr"}});
    c.renderReply(200, reply);
}

}  // namespace frontserver::app
