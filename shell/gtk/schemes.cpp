// The URL schemes of the web context. Every answer carries its headers itself (Content-Type,
// CORS, CSP): WebKit shows the page only what is in the response headers.
#include <fcntl.h>
#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>

#include "base/logger.h"
#include "base/startup_trace.h"
#include "shell/asset_access.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/uri_paths.h"

namespace vistelo::gtk {

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kPageOrigin = "vistelo://app";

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

// The program's folders as the asset checks compare them: with their links resolved.
shell::AssetRoots resolved_roots(const GtkShell& shell) {
    shell::AssetRoots roots =
        shell.config().asset_roots ? shell.config().asset_roots() : shell::AssetRoots{};
    auto resolve = [](std::filesystem::path& folder) {
        if (folder.empty()) return;
        if (char* real = realpath(folder.c_str(), nullptr)) {
            folder = real;
            free(real);
        }
    };
    resolve(roots.cache);
    for (auto& folder : roots.private_folders) resolve(folder);
    return roots;
}

int status_for_errno(int err) { return err == ENOENT || err == ENOTDIR ? 404 : 403; }

// asset://localhost/<percent-encoded absolute path>: the pictures the page shows and the
// program's cache files; nothing else the user can read (asset_may_serve decides). The checks
// look at the opened file, links resolved, and that same descriptor is served.
void serve_file(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<GtkShell*>(data);
    Headers headers{{"Access-Control-Allow-Origin", kPageOrigin}};
    auto refuse = [&](int status, std::string why) {
        headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
        finish_bytes(request, status, headers, std::move(why));
    };
    auto path = shell::asset_file_path(webkit_uri_scheme_request_get_uri(request));
    if (!path) return refuse(400, "bad asset path");
    if (startup_trace_on()) startup_mark("asset " + *path);
    char* resolved = realpath(path->c_str(), nullptr);
    if (!resolved) return refuse(status_for_errno(errno), std::strerror(errno));
    const std::filesystem::path real = resolved;
    free(resolved);
    // Non-blocking, so that a named pipe cannot hold the main thread; not following a link
    // that replaced the resolved file since.
    int fd = open(real.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return refuse(status_for_errno(errno), std::strerror(errno));
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return refuse(404, "not a file");
    }
    std::uint8_t head[shell::kAssetHeadBytes];
    ssize_t got = pread(fd, head, sizeof head, 0);
    std::span<const std::uint8_t> seen(head, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!shell::asset_may_serve(real, seen, resolved_roots(*shell))) {
        close(fd);
        if (logging_on()) log_info("asset", "refused " + real.string());
        return refuse(403, "not a picture of this program");
    }
    headers.emplace_back("Content-Type", shell::media_type_for(real.string()));
    headers.emplace_back("Content-Length", std::to_string(st.st_size));
    // The page's memory cache keeps what it loaded: a versioned URL names one version of the
    // file, so the viewer's neighbour decoded ahead is shown from there; any other URL is read
    // again, so a file changed on disk never shows its old picture.
    if (!shell::asset_url_is_versioned(webkit_uri_scheme_request_get_uri(request)))
        headers.emplace_back("Cache-Control", "no-cache");
    GInputStream* stream = g_unix_input_stream_new(fd, TRUE);  // takes the descriptor
    finish(request, 200, headers, stream, static_cast<gint64>(st.st_size));
    g_object_unref(stream);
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
        // The handler decides every header, preflight and refusals included.
        bool posted = pending->shell->post([r, shared] {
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
