#pragma once

#include "router/request_context.h"

namespace frontserver::app {

// The liveness probe: answers 200 with {"message":"jyr"}. It reads nothing of the request,
// so the reply only shows that the process accepts connections and routes requests.
void pingHandler(router::RequestContext& c);

}  // namespace frontserver::app
