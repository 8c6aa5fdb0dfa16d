#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "base/logger.h"
#include "base/startup_trace.h"
#include "platform/engine_environment.h"
#include "platform/known_folders.h"
#include "shell/first_paint.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/web_process_egl.h"
#include "shell/gtk/web_process_flite.h"

namespace vistelo {

namespace gtk {

extern const char* const bridge_js;

GtkShell::GtkShell(ShellConfig config)
    : config_(std::move(config)), main_thread_(std::this_thread::get_id()) {
    for (const auto& arg : config_.args)
        if (arg == "--automation") automating_ = true;
}

// The windows are left to the process's end: their web processes end with it.
GtkShell::~GtkShell() {
    alive_ = false;
    if (context_) g_object_unref(context_);
}

Result<void> GtkShell::build() {
    std::string product = config_.product_name.empty() ? "Vistelo" : config_.product_name;
    std::filesystem::path data = platform::data_home();
    std::filesystem::path cache = platform::cache_dir();
    if (data.empty()) return fail("no data folder (neither XDG_DATA_HOME nor HOME is set)");
    std::filesystem::path storage = data / product / "webview";
    std::error_code ec;
    std::filesystem::create_directories(storage, ec);
    std::string cache_text =
        cache.empty() ? (storage / "cache").string() : (cache / "webview").string();
    WebKitWebsiteDataManager* manager =
        webkit_website_data_manager_new("base-data-directory", storage.c_str(),
                                        "base-cache-directory", cache_text.c_str(), nullptr);
    // By default the web process gives back what its page no longer uses (start-up garbage,
    // glyph and scaled-image caches, freed heap) only past a third of the machine's memory; here
    // its pressure handler's regular check does so whenever the process holds more than a
    // viewer's working set (the page, its script heap, a decoded picture). The pictures the
    // page holds stay decoded.
    constexpr double kViewerWorkingSetMb = 48;
    WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
    const double limit_mb = webkit_memory_pressure_settings_get_memory_limit(pressure);
    const double strict = webkit_memory_pressure_settings_get_strict_threshold(pressure);
    if (limit_mb > 0)
        webkit_memory_pressure_settings_set_conservative_threshold(
            pressure, std::min(strict / 2, kViewerWorkingSetMb / limit_mb));
    context_ =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                        "memory-pressure-settings", pressure, nullptr));
    webkit_memory_pressure_settings_free(pressure);
    g_object_unref(manager);
    // The document-viewer model turns the page's memory cache off, and then every element
    // loads and decodes its picture anew: the viewer's neighbour decoded ahead in a detached
    // element would be read and decoded again when shown. This model keeps the cache (bounded
    // by the engine) and no pages for going back.
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    install_schemes(*this, context_);
    startup_mark("web context");

    if (automating_) {
        webkit_web_context_set_automation_allowed(context_, TRUE);
        g_signal_connect(context_, "automation-started", G_CALLBACK(on_automation_started), this);
    }

    if (!config_.icon_png.empty()) {
        GInputStream* in = g_memory_input_stream_new_from_data(
            config_.icon_png.data(), static_cast<gssize>(config_.icon_png.size()), nullptr);
        if (GdkPixbuf* icon = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) {
            GList* list = g_list_append(nullptr, icon);
            gtk_window_set_default_icon_list(list);
            g_list_free(list);
            g_object_unref(icon);
        }
        g_object_unref(in);
    }

    for (const auto& record : config_.windows) {
        auto made = create_window(record);
        if (!made) return fail(made.error());
    }
    startup_mark("windows");
    if (config_.setup) {
        auto done = config_.setup(*this);
        if (!done) return done;
    }
    startup_mark("setup");
    return {};
}

int GtkShell::run_loop() {
    if (!quit_) {
        if (config_.on_settled)
            settled_source_ = g_timeout_add_full(
                G_PRIORITY_LOW, config_.settled_delay_ms,
                [](gpointer data) -> gboolean {
                    auto* shell = static_cast<GtkShell*>(data);
                    shell->settled_source_ = 0;
                    shell->config_.on_settled(*shell);
                    return G_SOURCE_REMOVE;
                },
                this, nullptr);
        loop_running_ = true;
        gtk_main();
        loop_running_ = false;
        // The shell ends with this call: a call not yet due must not find it gone.
        if (settled_source_) g_source_remove(std::exchange(settled_source_, 0));
    }
    alive_ = false;
    if (config_.on_exit) config_.on_exit();
    return exit_code_;
}

bool GtkShell::post(std::function<void()> fn) {
    if (!alive_) return false;
    if (on_main_thread()) {
        fn();
        return true;
    }
    auto* task = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        nullptr, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    return true;
}

void GtkShell::emit(const std::string& window, const std::string& event,
                    const nlohmann::json& payload) {
    // Invalid UTF-8 in a payload is replaced rather than thrown on: an event never takes a
    // command down.
    std::string script =
        "window.__VISTELO_EMIT__&&window.__VISTELO_EMIT__(" +
        nlohmann::json(event).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "," +
        payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ")";
    post([this, window, script] {
        std::vector<ShellWindow*> targets;
        {
            std::lock_guard lock(mutex_);
            for (auto& w : windows_)
                if (!w->gone() && (window.empty() || w->label() == window))
                    targets.push_back(w.get());
        }
        for (auto* w : targets) w->run_script(script);
    });
}

Window* GtkShell::find(const std::string& label) {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_)
        if (!w->gone() && w->label() == label) return w.get();
    return nullptr;
}

ShellWindow* GtkShell::window_of(WebKitWebView* view) {
    std::lock_guard lock(mutex_);
    for (auto& w : windows_)
        if (!w->gone() && w->view() == view) return w.get();
    return nullptr;
}

Result<Window*> GtkShell::create_window(const WindowRecord& record) {
    if (!on_main_thread()) return fail("windows are created on the main thread");
    if (record.label.empty()) return fail("a window needs a label");
    if (find(record.label)) return fail("a window labelled " + record.label + " exists already");
    auto window = std::make_unique<ShellWindow>(*this, record);
    ShellWindow* raw = window.get();
    std::lock_guard lock(mutex_);
    windows_.push_back(std::move(window));
    return static_cast<Window*>(raw);
}

void GtkShell::exit(int code) {
    exit_code_ = code;
    quit_ = true;
    post([this] {
        if (loop_running_) gtk_main_quit();
    });
}

void GtkShell::forget(ShellWindow* window) {
    if (!alive_) return;
    WindowEvent event{WindowEvent::Kind::destroyed, {}};
    window_event(*window, event);
    bool any = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& w : windows_)
            if (!w->gone() && w.get() != window) any = true;
    }
    // With its last window gone the program has nothing left to show.
    if (!any) exit(exit_code_);
}

bool GtkShell::window_event(ShellWindow& window, const WindowEvent& event) {
    if (!config_.on_window_event) return false;
    return config_.on_window_event(window, event);
}

namespace {

// The long edge of the largest monitor in physical pixels (0 when none is known): the viewer asks
// for pictures no larger, as the launch pre-render does, so both meet in the cache.
int largest_monitor_edge() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return 0;
    int edge = 0;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(display, i);
        if (!monitor) continue;
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        int scale = gdk_monitor_get_scale_factor(monitor);
        edge = std::max({edge, area.width * scale, area.height * scale});
    }
    return edge;
}

}  // namespace

std::string GtkShell::bridge_script(const std::string& label) const {
    nlohmann::json boot = {
        {"version", config_.version}, {"label", label}, {"displayBound", largest_monitor_edge()}};
    return "const VISTELO_BOOT = " +
           boot.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ";\n" + bridge_js;
}

void GtkShell::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session,
                                     gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, shell->config_.product_name.c_str());
    unsigned major = 0, minor = 0, micro = 0;
    std::sscanf(shell->config_.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
    webkit_application_info_set_version(info, major, minor, micro);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_view), self);
}

// The driver's new browsing context is our main window: the program's own page is what the tests
// drive.
WebKitWebView* GtkShell::on_automation_view(WebKitAutomationSession*, gpointer self) {
    auto* shell = static_cast<GtkShell*>(self);
    std::lock_guard lock(shell->mutex_);
    for (auto& w : shell->windows_)
        if (!w->gone()) return w->view();
    return nullptr;
}

}  // namespace gtk

int run_shell(ShellConfig config) {
    std::string name = config.display_name.empty() ? config.product_name : config.display_name;
    // Window placement, the off-screen first paint and the X11 window id need the X11 back end;
    // under Wayland this runs through XWayland.
    platform::set_for_engine("GDK_BACKEND", "x11");
    // The views never composite on the GPU (see the hardware acceleration policy of each view);
    // told so before the web context exists, WebKit also skips setting up GPU rendering in the
    // program and in its web process, which otherwise delays the first page by 100 ms and more.
    platform::set_for_engine("WEBKIT_DISABLE_COMPOSITING_MODE", "1");
    platform::set_for_engine("WEBKIT_DISABLE_DMABUF_RENDERER", "1");
    // The web processes' own heap (GLib, fonts, painting) keeps to a fixed mapping threshold, so
    // blocks of 128 KiB and more go back to the system when freed instead of raising the bar.
    platform::set_for_engine(
        "GLIBC_TUNABLES", "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072");
    if (!open_display()) {
        const char* display = std::getenv("DISPLAY");
        std::fprintf(stderr, "error while building %s: cannot open display%s%s\n", name.c_str(),
                     display ? " " : "", display ? display : "");
        return 101;
    }
    startup_mark("gtk ready");
    gtk::use_egl_without_gl();
    gtk::use_flite_stand_in();
    gtk::let_go_of_flite_pages();
    gtk::GtkShell shell(std::move(config));
    if (auto built = shell.build(); !built) {
        std::fprintf(stderr, "error while building %s: %s\n", name.c_str(), built.error().c_str());
        return 101;
    }
    return shell.run_loop();
}

}  // namespace vistelo
