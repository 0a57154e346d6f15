#include "app/ping_handler.h"

#include <nlohmann/json.hpp>

#include "router/json_renderer.h"

namespace frontserver::app {

void pingHandler(router::RequestContext& c) {
    nlohmann::json reply = nlohmann::json::object();
    reply["message"] = "jyr";
    c.renderReply(200, router::JsonRenderer(std::move(reply)));
}

}  // namespace frontserver::app
