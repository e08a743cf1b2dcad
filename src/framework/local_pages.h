// Answers to requests for the app's local pages (app://localhost/...), backend-neutral so
// that the lookup rules and the policy header can be tested without a webview.
#pragma once

#include "framework/context.h"

#include <string>
#include <string_view>
#include <vector>

namespace fw {

// The response for a request path (percent-decoded, no query). A path the assets lack
// falls back to path + ".html", then path + "/index.html", then "/index.html"; the
// empty path and "/" are "/index.html". 404 only when even that is missing.
LocalResponse serve_local(const Context&, std::string_view path);

// The Content-Security-Policy header of a local HTML page: the configured directives
// (in name order, "; " between them), with script-src carrying 'self' and the hashes.
std::string local_csp(const BuiltInConfig&, const std::vector<std::string>& script_hashes);

// MIME type by file extension; application/octet-stream when unknown.
std::string_view mime_type_for(std::string_view path);

} // namespace fw
