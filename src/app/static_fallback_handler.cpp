#include "app/static_fallback_handler.h"

#include "files/static_file_responder.h"
#include "http/path.h"

namespace frontserver::app {

namespace {

// The extension of the last segment: from its last dot to its end, unless a backslash stands
// behind that dot.
bool hasExtension(std::string_view file) {
    for (auto i = file.size(); i-- > 0;) {
        if (file[i] == '\\') return false;
        if (file[i] == '.') return true;
    }
    return false;
}

bool climbsAboveRoot(std::string_view cleaned) {
    return cleaned == ".." || cleaned.starts_with("../");
}

}  // namespace

std::string chooseServedName(std::string_view target) {
    // A query is the client-side route's business, never part of a file name: "/search?q=1.5"
    // is a route, and "/app.js?v=3" is app.js.
    target = target.substr(0, target.find('?'));
    const auto slash = target.rfind('/');
    const std::string_view dir =
        slash == std::string_view::npos ? std::string_view{} : target.substr(0, slash + 1);
    const std::string_view file = target.substr(dir.size());
    if (file.empty() || !hasExtension(file)) return std::string(kIndexPage);

    // The directory part and the file joined again are the target itself.
    std::string cleaned = http::cleanPath(target);
    // An origin-form target is rooted, and cleaning never takes it above its root. A target in
    // absolute form is not: "http://h/../../../y.js" would clean to "../y.js", outside the
    // asset root. Such a path is cleaned as if rooted instead, like every other target.
    if (climbsAboveRoot(cleaned)) {
        std::string rooted = "/";
        rooted += target;
        cleaned = http::cleanPath(rooted);
    }
    std::string name(kAssetRoot);
    name += cleaned;
    return name;
}

void staticFallbackHandler(router::RequestContext& ctx) {
    static const files::StaticFileResponder responder;
    // The raw target, not the decoded path: the name is the literal one the client sent.
    responder.serve(ctx.writer(), ctx.request(), chooseServedName(ctx.request().target));
}

}  // namespace frontserver::app
