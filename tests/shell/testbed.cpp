// Runs the real GTK shell with small pages of its own (tests/shell/pages) that exercise the
// bridge, the schemes and the window operations, then prints one line per check and exits 0 only
// when every check passed. Run under an X server (tests/shell/run-testbed.sh).
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "shell/app_shell.h"
#include "shell/uri_paths.h"

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives `nullopt`, which the asset handler below passes on as no
// asset; an empty file gives an empty string.
std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A 4×4 opaque red PNG in a folder and under a name that need percent-encoding.
std::string make_fixture() {
    fs::path dir = fs::temp_directory_path() / ("vistelo testbed " + std::to_string(getpid()));
    fs::create_directories(dir);
    // Left unencoded in a URL, `#` would start a fragment and `?` a query, cutting off the rest of
    // the name.
    fs::path file = dir / "pic #1?.png";
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    // The colour is read as RGBA, so 0xFF0000FF is full red; the picture has no alpha, so the last
    // byte has no effect.
    gdk_pixbuf_fill(pixbuf, 0xFF0000FF);
    gdk_pixbuf_save(pixbuf, file.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
    return file.string();
}

// Finds a base folder from the environment. Only an absolute value counts: with XDG_CACHE_HOME
// unset, empty or "cache" and HOME=/home/u, ".cache" gives /home/u/.cache. Without HOME the base
// is /tmp.
fs::path xdg_folder(const char* variable, const char* under_home) {
    const char* set = std::getenv(variable);
    if (set && *set == '/') return set;
    const char* home = std::getenv("HOME");
    return fs::path(home ? home : "/tmp") / under_home;
}

struct OwnFiles {
    std::string settings;      // in the configuration folder
    std::string preview;       // a picture in the cache
    std::string cache_record;  // a cache file that is no picture
    std::string smuggler;      // a link named like a picture, to the settings file
};

OwnFiles make_own_files(const fs::path& config_dir, const fs::path& cache_dir,
                        const std::string& picture) {
    fs::create_directories(config_dir);
    fs::create_directories(cache_dir);
    // The values follow the field order of `OwnFiles`. The link sits in the picture's folder, so
    // its own path is outside both program folders while its target is inside the configuration
    // folder.
    OwnFiles f{(config_dir / "settings.json").string(), (cache_dir / "prev_1a2b.png").string(),
               (cache_dir / "view-record").string(),
               (fs::path(picture).parent_path() / "innocent.png").string()};
    std::ofstream(f.settings) << "{\"secret\":1}";
    std::ofstream(f.cache_record) << "cached";
    // The non-throwing overloads let the run go on when the copy or the link cannot be made. The
    // copy replaces the preview of an earlier run, since the cache folder outlives the run.
    std::error_code ec;
    fs::copy_file(picture, f.preview, fs::copy_options::overwrite_existing, ec);
    fs::create_symlink(f.settings, f.smuggler, ec);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace vistelo;
    fs::path pages = VISTELO_TESTBED_PAGES;
    std::string fixture = make_fixture();
    // Null until `setup` stores the running shell here. The handlers capture this variable by
    // reference and use it unchecked, so they must not run before `setup`.
    AppShell* app = nullptr;
    // Starts as true so that `report` counts a failure unless `setup` has seen the window hidden.
    bool visible_in_setup = true;

    ShellConfig config;
    config.product_name = "VisteloTestbed";
    config.display_name = "秀览Vistelo";
    config.version = "9.8.7";
    config.csp =
        "default-src 'self'; img-src 'self' asset: data:; connect-src 'self' asset: "
        "canvas-export:; "
        "style-src 'self' 'unsafe-inline'; script-src 'self'";
    for (int i = 0; i < argc; ++i) config.args.emplace_back(argv[i]);
    WindowRecord main_window;
    main_window.label = "main";
    // The self-checking page by default; tests that drive the testbed from outside pick theirs.
    const char* page = std::getenv("VISTELO_TESTBED_PAGE");
    main_window.url = page && *page ? page : "index.html";
    bool self_checking = main_window.url == "index.html";
    main_window.title = "testbed";
    main_window.size = {900, 600};
    main_window.min_size = Size{600, 400};
    // Stays hidden until the page sends `first_frame`, which shows it; `setup` records whether
    // that held.
    main_window.visible = false;
    main_window.decorations = false;
    config.windows.push_back(main_window);

    config.assets = [pages](std::string_view path) -> std::optional<Asset> {
        // `relative_path` drops the leading slash. Joining "/index.html" as it is would discard
        // `pages`, because an absolute right-hand path replaces the left one.
        fs::path file = pages / fs::path(std::string(path)).relative_path();
        if (std::string(path).find("..") != std::string::npos) return std::nullopt;
        auto bytes = read_file(file);
        if (!bytes) return std::nullopt;
        return Asset{shell::media_type_for(std::string(path)), std::move(*bytes)};
    };

    // The program's own folders as the asset scheme is told them, with a settings file the
    // page must not read, and cache files it may.
    const fs::path config_dir = xdg_folder("XDG_CONFIG_HOME", ".config") / config.product_name;
    const fs::path cache_dir = xdg_folder("XDG_CACHE_HOME", ".cache") / "vistelo-testbed";
    config.asset_roots = [config_dir, cache_dir] {
        return shell::AssetRoots{cache_dir, {config_dir}};
    };
    const OwnFiles private_files = make_own_files(config_dir, cache_dir, fixture);

    // Answers the page's commands by name; each branch replies exactly once, either here or from a
    // thread. The captures by reference hold while `run_shell` runs, because the locals of `main`
    // outlive that call.
    config.on_command = [&](CommandCall call, CommandReply reply) {
        Window* main = app->find("main");
        if (call.name == "echo") {
            // The thread gets its own copies of the arguments and the reply, since `call` is gone
            // once the handler returns.
            std::thread([args = call.args, reply] { reply(JsonText(args.dump())); }).detach();
        } else if (call.name == "text") {
            // Answers the JSON text it is given, as a command body that writes its own reply does.
            reply(JsonText(call.args.value("text", std::string())));
        } else if (call.name == "fail") {
            reply(fail("出错了: boom"));
        } else if (call.name == "fixture") {
            reply(JsonText(json{{"path", fixture},
                                {"settings", private_files.settings},
                                {"preview", private_files.preview},
                                {"cache_record", private_files.cache_record},
                                {"smuggler", private_files.smuggler}}
                               .dump()));
        } else if (call.name == "emit") {
            app->emit(call.window, call.args["event"], call.args["payload"]);
            reply(JsonText("null"));
        } else if (call.name == "emit_later") {
            // The reply below does not wait for the thread, so the event normally follows about 50
            // ms after it. `app` and `call` are copied, since the handler's own variables end
            // before the sleep does.
            std::thread([app, call] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                app->emit(call.window, call.args["event"], call.args["payload"]);
            }).detach();
            reply(JsonText("null"));
        } else if (call.name == "state") {
            auto pos = main->outer_position();
            const char* run = std::getenv("VISTELO_TESTBED_RUN");
            reply(JsonText(json{{"visible", main->is_visible()},
                                {"run", run ? std::atoi(run) : 1},
                                {"visible_in_setup", visible_in_setup},
                                {"title", main->title()},
                                {"x", pos ? pos->x : -1},
                                {"y", pos ? pos->y : -1}}
                               .dump()));
        } else if (call.name == "first_frame") {
            static int frames = 0;
            std::printf("first frame %d\n", ++frames);
            std::fflush(stdout);
            (void)main->show();
            reply(JsonText("null"));
        } else if (call.name == "report") {
            // The window check made in `setup` is added to the page's own results. With a hidden
            // window and three results, one of them bad, this prints "2 passed, 1 failed" and
            // exits with 1.
            int failed = visible_in_setup ? 1 : 0, passed = 0;
            if (visible_in_setup) std::printf("FAIL not visible in setup\n");
            for (const auto& r : call.args["results"]) {
                bool ok = r.value("ok", false);
                ++(ok ? passed : failed);
                std::printf("%s %s%s%s\n", ok ? "PASS" : "FAIL",
                            r.value("name", std::string()).c_str(), ok ? "" : ": ",
                            ok ? "" : r.value("detail", std::string()).c_str());
            }
            std::printf("%d passed, %d failed\n", passed, failed);
            std::fflush(stdout);
            reply(JsonText("null"));
            app->exit(failed ? 1 : 0);
        } else {
            reply(fail("unknown command: " + call.name));
        }
    };

    // Answers from another thread, after the handler has returned.
    config.schemes["canvas-export"] = [](SchemeRequest request, SchemeResponder respond) {
        using Headers = std::vector<std::pair<std::string, std::string>>;
        const Headers cors{{"Access-Control-Allow-Origin", "vistelo://app"},
                           {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                           {"Access-Control-Allow-Headers", "*"},
                           {"Access-Control-Expose-Headers", "*"}};
        if (request.method == "OPTIONS") return respond(SchemeResponse{204, cors, ""});
        std::thread([request = std::move(request), respond = std::move(respond), cors] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            long long sum = 0;
            // A checksum the page can recompute: the bytes "ab" give 97 + 98 = 195. The unsigned
            // type keeps bytes above 127 from counting as negative, and the remainder keeps the
            // sum below 1000000007 for a body of any length.
            for (unsigned char c : request.body) sum = (sum + c) % 1000000007;
            json body = {{"size", request.body.size()},
                         {"sum", sum},
                         {"method", request.method},
                         {"path", request.path}};
            Headers headers = cors;
            headers.emplace_back("Content-Type", "application/json");
            headers.emplace_back("X-Export-Window", request.window);
            respond(SchemeResponse{201, std::move(headers), body.dump()});
        }).detach();
    };

    config.on_window_event = [&](Window& window, const WindowEvent& event) {
        if (event.kind == WindowEvent::Kind::file_drop)
            app->emit(window.label(), "file-drop", json{{"paths", event.paths}});
        if (event.kind == WindowEvent::Kind::close_requested) {
            app->emit(window.label(), "close-requested", json());
            return true;
        }
        return false;
    };

    config.setup = [&](AppShell& shell) -> Result<void> {
        app = &shell;
        visible_in_setup = shell.find("main")->is_visible();
        // A page that hangs would never send `report`, and the run would not end by itself. Other
        // pages get no limit, as they need not report.
        if (self_checking)
            g_timeout_add_seconds(
                60,
                [](gpointer) -> gboolean {
                    std::printf("FAIL the page did not report within 60 s\n");
                    std::fflush(stdout);
                    // Ends the process on the spot, without destructors or the cleanup at the end
                    // of `main`. It need not write out buffered text, hence the flush before it.
                    std::_Exit(1);
                },
                nullptr);
        return ok();
    };

    int code = run_shell(std::move(config));
    std::error_code ec;
    // Removes the picture and the link; `remove_all` deletes a link without following it, so the
    // settings file stays, as do the cache files.
    fs::remove_all(fs::path(fixture).parent_path(), ec);
    return code;
}
