/* Runs one page of the app in WebKitGTK for the page tests.
 *
 * Serves a folder under app://localhost/ the way the shell does (file, MIME type and the
 * Content-Security-Policy header written beside each file by dump_local_pages), injects a
 * test script at document start into every top-level page, and prints each message the
 * script posts to the "pagetest" handler as one line "MSG <json>" on standard output.
 * A message with "snapshot": "<file.png>" saves a snapshot of the view first; one with
 * "done": true ends the run (exit 0). No "done" within --timeout seconds: exit 2.
 *
 * usage: page_runner --assets DIR --script FILE --url URL [--timeout S] [--size WxH]
 */
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char* assets_dir;
static int exit_status = 2;

static char* read_text(const char* path)
{
    char* text = NULL;
    if (!g_file_get_contents(path, &text, NULL, NULL))
        return NULL;
    g_strchomp(text);
    return text;
}

static void serve_app(WebKitURISchemeRequest* request, gpointer user_data)
{
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path == NULL || path[0] == '\0' || strcmp(path, "/") == 0)
        path = "/index.html";
    if (strstr(path, "..") != NULL) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    g_autofree char* file = g_build_filename(assets_dir, path, NULL);
    g_autofree char* mime_file = g_strconcat(file, ".mime", NULL);
    g_autofree char* csp_file = g_strconcat(file, ".csp", NULL);
    char* body = NULL;
    gsize length = 0;
    if (!g_file_get_contents(file, &body, &length, NULL)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    g_autofree char* mime = read_text(mime_file);
    g_autofree char* csp = read_text(csp_file);

    GInputStream* stream = g_memory_input_stream_new_from_data(body, (gssize)length, g_free);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, (gint64)length);
    webkit_uri_scheme_response_set_content_type(response, mime ? mime : "application/octet-stream");
    webkit_uri_scheme_response_set_status(response, 200, NULL);
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (csp && csp[0])
        soup_message_headers_append(headers, "Content-Security-Policy", csp);
    webkit_uri_scheme_response_set_http_headers(response, headers); /* takes the headers */
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

typedef struct {
    WebKitScriptMessageReply* reply;
    char* path;
} SnapshotJob;

static void reply_null(WebKitScriptMessageReply* reply)
{
    JSCContext* ctx = jsc_context_new();
    JSCValue* value = jsc_value_new_null(ctx);
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
    g_object_unref(ctx);
}

static void snapshot_done(GObject* source, GAsyncResult* result, gpointer user_data)
{
    SnapshotJob* job = user_data;
    GError* error = NULL;
    cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (surface) {
        cairo_status_t st = cairo_surface_write_to_png(surface, job->path);
        if (st != CAIRO_STATUS_SUCCESS)
            fprintf(stderr, "page_runner: cannot write %s\n", job->path);
        cairo_surface_destroy(surface);
        reply_null(job->reply);
    } else {
        webkit_script_message_reply_return_error_message(
            job->reply, error ? error->message : "snapshot failed");
        g_clear_error(&error);
    }
    webkit_script_message_reply_unref(job->reply);
    g_free(job->path);
    g_free(job);
}

static gboolean on_message(
    WebKitUserContentManager* manager, JSCValue* message, WebKitScriptMessageReply* reply, gpointer user_data)
{
    WebKitWebView* view = user_data;
    g_autofree char* json = jsc_value_to_json(message, 0);
    printf("MSG %s\n", json ? json : "null");
    fflush(stdout);

    if (jsc_value_is_object(message)) {
        JSCValue* snap = jsc_value_object_get_property(message, "snapshot");
        JSCValue* done = jsc_value_object_get_property(message, "done");
        gboolean is_done = jsc_value_is_boolean(done) && jsc_value_to_boolean(done);
        if (jsc_value_is_string(snap)) {
            SnapshotJob* job = g_new0(SnapshotJob, 1);
            job->reply = webkit_script_message_reply_ref(reply);
            job->path = jsc_value_to_string(snap);
            webkit_web_view_get_snapshot(
                view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, NULL, snapshot_done, job);
        } else {
            reply_null(reply);
        }
        g_object_unref(snap);
        g_object_unref(done);
        if (is_done) {
            exit_status = 0;
            gtk_main_quit();
        }
        return TRUE;
    }
    reply_null(reply);
    return TRUE;
}

static gboolean on_timeout(gpointer data)
{
    printf("TIMEOUT\n");
    fflush(stdout);
    exit_status = 2;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

static void on_load_failed(
    WebKitWebView* view, WebKitLoadEvent event, const char* uri, GError* error, gpointer data)
{
    printf("LOAD-FAILED %s %s\n", uri, error ? error->message : "");
    fflush(stdout);
}

int main(int argc, char** argv)
{
    const char* script_file = NULL;
    const char* url = NULL;
    int timeout = 30, width = 800, height = 600;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (strcmp(argv[i], "--assets") == 0)
            assets_dir = argv[i + 1];
        else if (strcmp(argv[i], "--script") == 0)
            script_file = argv[i + 1];
        else if (strcmp(argv[i], "--url") == 0)
            url = argv[i + 1];
        else if (strcmp(argv[i], "--timeout") == 0)
            timeout = atoi(argv[i + 1]);
        else if (strcmp(argv[i], "--size") == 0)
            sscanf(argv[i + 1], "%dx%d", &width, &height);
    }
    if (!assets_dir || !script_file || !url) {
        fprintf(
            stderr, "usage: page_runner --assets DIR --script FILE --url URL [--timeout S] [--size WxH]\n");
        return 64;
    }
    char* source = NULL;
    if (!g_file_get_contents(script_file, &source, NULL, NULL)) {
        fprintf(stderr, "page_runner: cannot read %s\n", script_file);
        return 66;
    }

    gtk_init(&argc, &argv);

    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    webkit_web_context_register_uri_scheme(context, "app", serve_app, NULL, NULL);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "app");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, NULL, NULL);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    g_free(source);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "pagetest", NULL);

    WebKitWebView* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, NULL));
    g_signal_connect(content, "script-message-with-reply-received::pagetest", G_CALLBACK(on_message), view);
    g_signal_connect(view, "load-failed", G_CALLBACK(on_load_failed), NULL);

    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show_all(window);

    g_timeout_add_seconds((guint)timeout, on_timeout, NULL);
    webkit_web_view_load_uri(view, url);
    gtk_main();

    // The window, its view and the engine's context stay until the process ends, as in the
    // app: the engine keeps what it set up for them for the life of the process, some of it
    // reached only from its own heap, which LeakSanitizer does not scan; torn down, all of
    // that would be reported as leaks of this program's.
    return exit_status;
}
