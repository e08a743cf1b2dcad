#include "framework/local_pages.h"

#include <algorithm>
#include <array>
#include <utility>

namespace fw {

namespace {

std::string_view extension_of(std::string_view path)
{
    auto slash = path.rfind('/');
    auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.rfind('.');
    return dot == std::string_view::npos ? std::string_view {} : name.substr(dot + 1);
}

bool ascii_iequal(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        return lower(x) == lower(y);
    });
}

// Splits a source list on ASCII white space.
std::vector<std::string> split_sources(std::string_view s)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
            ++i;
        auto start = i;
        while (i < s.size() && !(s[i] == ' ' || s[i] == '\t' || s[i] == '\n'))
            ++i;
        if (i > start)
            out.emplace_back(s.substr(start, i - start));
    }
    return out;
}

} // namespace

std::string_view mime_type_for(std::string_view path)
{
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 17> TYPES { {
        { "html", "text/html" },
        { "htm", "text/html" },
        { "js", "text/javascript" },
        { "mjs", "text/javascript" },
        { "css", "text/css" },
        { "json", "application/json" },
        { "png", "image/png" },
        { "jpg", "image/jpeg" },
        { "jpeg", "image/jpeg" },
        { "gif", "image/gif" },
        { "svg", "image/svg+xml" },
        { "ico", "image/x-icon" },
        { "webp", "image/webp" },
        { "woff", "font/woff" },
        { "woff2", "font/woff2" },
        { "txt", "text/plain" },
        { "wasm", "application/wasm" },
    } };
    auto ext = extension_of(path);
    for (auto& [e, type] : TYPES) {
        if (ascii_iequal(e, ext))
            return type;
    }
    return "application/octet-stream";
}

std::string local_csp(const BuiltInConfig& config, const std::vector<std::string>& script_hashes)
{
    auto directives = config.csp;
    auto& script = directives["script-src"];
    auto sources = split_sources(script);
    if (std::find(sources.begin(), sources.end(), "'self'") == sources.end())
        sources.insert(sources.begin(), "'self'");
    for (auto& h : script_hashes) {
        if (std::find(sources.begin(), sources.end(), h) == sources.end())
            sources.push_back(h);
    }
    script.clear();
    for (auto& s : sources)
        script += (script.empty() ? "" : " ") + s;

    std::string header;
    for (auto& [name, value] : directives) {
        if (!header.empty())
            header += "; ";
        header += name;
        if (!value.empty())
            header += " " + value;
    }
    return header;
}

LocalResponse serve_local(const Context& context, std::string_view request_path)
{
    std::string path(request_path);
    if (path.empty() || path.front() != '/')
        path.insert(path.begin(), '/');
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    if (path == "/")
        path = "/index.html";

    LocalResponse response;
    if (!context.assets) {
        response.status = 404;
        response.mime = "text/plain";
        response.body = "not found";
        return response;
    }

    std::optional<std::string> body;
    for (const auto& candidate : { path, path + ".html", path + "/index.html", std::string("/index.html") }) {
        body = context.assets->get(candidate);
        if (body) {
            path = candidate;
            break;
        }
    }
    if (!body) {
        response.status = 404;
        response.mime = "text/plain";
        response.body = "not found";
        return response;
    }
    response.mime = std::string(mime_type_for(path));
    response.body = std::move(*body);
    if (response.mime == "text/html")
        response.csp = local_csp(context.config, context.assets->csp_hashes(path));
    return response;
}

} // namespace fw
