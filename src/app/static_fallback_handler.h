#pragma once

#include <string>
#include <string_view>

#include "router/request_context.h"

namespace frontserver::app {

// Where the front-end's built files live, relative to the working directory.
constexpr std::string_view kAssetRoot = "./assets/dist/";
// What every request gets whose last segment names no file: the application's own page, so
// that its client-side routes load it.
constexpr std::string_view kIndexPage = "./assets/dist/index.html";

// The file served for a request target, taken exactly as sent up to its first "?" (escapes
// included, the query never): a last segment with an extension names a file below kAssetRoot,
// anything else kIndexPage. The result never climbs out of kAssetRoot.
[[nodiscard]] std::string chooseServedName(std::string_view target);

// The handler of the not-found chain: answers any request from kAssetRoot.
void staticFallbackHandler(router::RequestContext& ctx);

}  // namespace frontserver::app
