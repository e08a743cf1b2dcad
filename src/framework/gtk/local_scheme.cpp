// The app's own pages under app://localhost/, answered from the context's assets. The
// scheme is registered secure (pages get a secure context) and CORS-enabled.
#include "framework/gtk/gtk_private.h"
#include "framework/local_pages.h"

#include <libsoup/soup.h>

namespace fw::gtk {

namespace {

void answer(WebKitURISchemeRequest* request, GtkApp& app)
{
    auto target = url::Url::parse(webkit_uri_scheme_request_get_uri(request));
    if (!target || target->hostname() != "localhost") {
        GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "no such local page"));
        webkit_uri_scheme_request_finish_error(request, error.get());
        return;
    }
    std::string path;
    if (g_autofree gchar* decoded = g_uri_unescape_string(target->pathname().c_str(), nullptr)) {
        path = decoded;
    } else {
        path = "/\x01"; // undecodable: no asset has such a name
    }
    LocalResponse local = serve_local(app.context(), path);

    GBytesPtr bytes(g_bytes_new(local.body.data(), local.body.size()));
    GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
    GObjectPtr<WebKitURISchemeResponse> response(
        webkit_uri_scheme_response_new(stream.get(), gint64(local.body.size())));
    webkit_uri_scheme_response_set_status(
        response.get(), guint(local.status), local.status == 200 ? "OK" : "Not Found");
    webkit_uri_scheme_response_set_content_type(response.get(), local.mime.c_str());
    // The response takes the headers over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    auto content_type = local.mime;
    if (content_type.starts_with("text/") || content_type == "application/json")
        content_type += "; charset=utf-8";
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    if (!local.csp.empty())
        soup_message_headers_append(headers, "Content-Security-Policy", local.csp.c_str());
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

} // namespace

void register_local_scheme(GtkApp& app, WebKitWebContext* context)
{
    webkit_web_context_register_uri_scheme(
        context, LOCAL_SCHEME,
        +[](WebKitURISchemeRequest* request, gpointer data) { answer(request, *static_cast<GtkApp*>(data)); },
        &app, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, LOCAL_SCHEME);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, LOCAL_SCHEME);
}

} // namespace fw::gtk
