// The URL schemes of the web context. Every answer carries its headers itself (Content-Type,
// CORS, CSP): WebKit shows the page only what is in the response headers.
#include <libsoup/soup.h>

#include "base/logger.h"
#include "base/startup_trace.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/uri_paths.h"

namespace vistelo::gtk {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kPageOrigin = "vistelo://app";

bool has_header(const Headers& headers, std::string_view name) {
    for (const auto& [key, value] : headers)
        if (g_ascii_strcasecmp(key.c_str(), std::string(name).c_str()) == 0) return true;
    return false;
}

void finish(WebKitURISchemeRequest* request, int status, const Headers& headers, GInputStream* body,
            gint64 length) {
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
    SoupMessageHeaders* soup = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [key, value] : headers) {
        soup_message_headers_append(soup, key.c_str(), value.c_str());
        if (g_ascii_strcasecmp(key.c_str(), "Content-Type") == 0)
            webkit_uri_scheme_response_set_content_type(response, value.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(response, soup);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void finish_bytes(WebKitURISchemeRequest* request, int status, const Headers& headers,
                  std::string body) {
    auto* held = new std::string(std::move(body));
    GBytes* bytes = g_bytes_new_with_free_func(
        held->data(), held->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, held);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    finish(request, status, headers, stream, length);
    g_object_unref(stream);
}

// vistelo://app/<path>: the embedded pages.
void serve_page(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    auto parts = shell::split_uri(webkit_uri_scheme_request_get_uri(request));
    std::optional<std::string> path;
    if (parts && parts->host == "app") path = shell::percent_decode(parts->path);
    if (path && *path == "/") path = "/index.html";
    std::optional<Asset> asset;
    if (path && shell->config().assets) asset = shell->config().assets(*path);
    if (!asset) {
        finish_bytes(request, 404, {{"Content-Type", "text/plain; charset=utf-8"}}, "not found");
        return;
    }
    Headers headers{{"Content-Type", asset->content_type.empty() ? shell::media_type_for(*path)
                                                                 : asset->content_type}};
    if (!shell->config().csp.empty())
        headers.emplace_back("Content-Security-Policy", shell->config().csp);
    if (startup_trace_on()) startup_mark("served " + *path);
    headers.emplace_back("Cache-Control", "no-cache");
    finish_bytes(request, 200, headers, std::move(asset->bytes));
}

// asset://localhost/<percent-encoded absolute path>: local files for the page's images.
void serve_file(WebKitURISchemeRequest* request, gpointer) {
    Headers headers{{"Access-Control-Allow-Origin", kPageOrigin}};
    auto path = shell::asset_file_path(webkit_uri_scheme_request_get_uri(request));
    if (!path) {
        headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        finish_bytes(request, 400, headers, "bad asset path");
        return;
    }
    if (startup_trace_on()) startup_mark("asset " + *path);
    GFile* file = g_file_new_for_path(path->c_str());
    GError* error = nullptr;
    GFileInfo* info =
        g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE "," G_FILE_ATTRIBUTE_STANDARD_TYPE,
                          G_FILE_QUERY_INFO_NONE, nullptr, &error);
    GFileInputStream* stream = nullptr;
    if (info && g_file_info_get_file_type(info) == G_FILE_TYPE_REGULAR)
        stream = g_file_read(file, nullptr, &error);
    if (!stream) {
        headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        std::string why = error && error->message ? error->message : "not a file";
        finish_bytes(request, error && error->code == G_IO_ERROR_PERMISSION_DENIED ? 403 : 404,
                     headers, why);
    } else {
        gint64 size = g_file_info_get_size(info);
        headers.emplace_back("Content-Type", shell::media_type_for(*path));
        headers.emplace_back("Content-Length", std::to_string(size));
        finish(request, 200, headers, G_INPUT_STREAM(stream), size);
        g_object_unref(stream);
    }
    if (error) g_error_free(error);
    if (info) g_object_unref(info);
    g_object_unref(file);
}

std::string read_all(GInputStream* in) {
    std::string out;
    if (!in) return out;
    char chunk[65536];
    for (;;) {
        gssize got = g_input_stream_read(in, chunk, sizeof chunk, nullptr, nullptr);
        if (got <= 0) break;
        out.append(chunk, static_cast<std::size_t>(got));
    }
    return out;
}

// A request to one of the application's schemes, answered once from any thread. One that its
// handler drops unanswered fails rather than leaving the page's fetch waiting for ever.
struct Pending {
    GtkShell* shell;
    WebKitURISchemeRequest* request;
    std::atomic<bool> answered{false};
    ~Pending() {
        if (answered) return;
        WebKitURISchemeRequest* r = request;
        if (!shell->post([r] {
                GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "no answer");
                webkit_uri_scheme_request_finish_error(r, error);
                g_error_free(error);
                g_object_unref(r);
            }))
            g_object_unref(r);
    }
};

struct AppScheme {
    GtkShell* shell;
    std::string name;
};

void serve_app_scheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* scheme = static_cast<AppScheme*>(data);
    GtkShell* shell = scheme->shell;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    std::string verb = method ? method : "GET";
    Headers cors{{"Access-Control-Allow-Origin", kPageOrigin}};
    if (verb == "OPTIONS") {
        cors.emplace_back("Access-Control-Allow-Methods", "GET, POST, PUT, OPTIONS");
        cors.emplace_back("Access-Control-Allow-Headers", "*");
        finish_bytes(request, 204, cors, "");
        return;
    }
    SchemeRequest req;
    req.method = verb;
    req.uri = webkit_uri_scheme_request_get_uri(request);
    auto parts = shell::split_uri(req.uri);
    req.path = parts ? shell::percent_decode(parts->path).value_or(parts->path) : "/";
    if (ShellWindow* w = shell->window_of(webkit_uri_scheme_request_get_web_view(request)))
        req.window = w->label();
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        SoupMessageHeadersIter it;
        soup_message_headers_iter_init(&it, headers);
        const char *key = nullptr, *value = nullptr;
        while (soup_message_headers_iter_next(&it, &key, &value))
            req.headers.emplace_back(key, value);
    }
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        req.body = read_all(body);
        g_object_unref(body);
    }
    auto pending = std::make_shared<Pending>();
    pending->shell = shell;
    pending->request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request));
    SchemeResponder respond = [pending](SchemeResponse response) {
        if (pending->answered.exchange(true)) return;
        auto shared = std::make_shared<SchemeResponse>(std::move(response));
        WebKitURISchemeRequest* r = pending->request;
        bool posted = pending->shell->post([r, shared] {
            if (!has_header(shared->headers, "Access-Control-Allow-Origin"))
                shared->headers.emplace_back("Access-Control-Allow-Origin", kPageOrigin);
            if (!has_header(shared->headers, "Access-Control-Expose-Headers"))
                shared->headers.emplace_back("Access-Control-Expose-Headers", "*");
            finish_bytes(r, shared->status, shared->headers, std::move(shared->body));
            g_object_unref(r);
        });
        if (!posted) g_object_unref(r);
    };
    auto handler = shell->config().schemes.find(scheme->name);
    if (handler == shell->config().schemes.end() || !handler->second) {
        respond(SchemeResponse{500, {{"Content-Type", "text/plain; charset=utf-8"}}, "no handler"});
        return;
    }
    handler->second(std::move(req), std::move(respond));
}

}  // namespace

void install_schemes(GtkShell& shell, WebKitWebContext* context) {
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    auto secure = [&](const char* name) {
        webkit_security_manager_register_uri_scheme_as_secure(security, name);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name);
    };
    webkit_web_context_register_uri_scheme(context, "vistelo", serve_page, &shell, nullptr);
    secure("vistelo");
    webkit_web_context_register_uri_scheme(context, "asset", serve_file, &shell, nullptr);
    secure("asset");
    for (const auto& [name, handler] : shell.config().schemes) {
        (void)handler;
        auto* scheme = new AppScheme{&shell, name};
        webkit_web_context_register_uri_scheme(
            context, name.c_str(), serve_app_scheme, scheme,
            [](gpointer p) { delete static_cast<AppScheme*>(p); });
        secure(name.c_str());
    }
}

}  // namespace vistelo::gtk
