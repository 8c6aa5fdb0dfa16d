// What the application needs of the desktop shell: building and running it from one
// configuration, running work on the main thread, sending events to pages, and the windows.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "shell/asset_access.h"
#include "shell/window.h"

namespace vistelo {

class MainThread {
  public:
    virtual ~MainThread() = default;
    // Runs `fn` on the main thread. Called on the main thread, it runs inline. False when the
    // main loop is gone and the work was dropped.
    virtual bool post(std::function<void()> fn) = 0;
};

class EventSink {
  public:
    virtual ~EventSink() = default;
    // Sends a named event with its payload to the page of the window with that label; an empty
    // label sends it to every page. The page's listener receives {event, payload}.
    virtual void emit(const std::string& window, const std::string& event,
                      const nlohmann::json& payload) = 0;
};

// How a window is created.
struct WindowRecord {
    std::string label;
    std::string url;  // a path of the embedded assets ("index.html") or a full vistelo:// URL
    std::string title;
    Size size{800, 600};               // logical pixels
    std::optional<Size> min_size;      // logical pixels
    std::optional<Position> position;  // physical; none: centred on the primary monitor
    bool visible = true;               // false: mapped off-screen until Window::show
    bool decorations = true;
    bool resizable = true;
    bool maximized = false;
    bool fullscreen = false;
    bool always_on_top = false;
    bool skip_taskbar = false;
    bool focus = true;
    // Lies over the whole monitor at `position` (the primary one without it) above every other
    // window, without the window manager, and holds the keyboard while shown; the size is the
    // monitor's.
    bool cover_monitor = false;
    bool file_drop = true;  // files dropped from other programs become a file-drop window event
    Rgba background{0x1A, 0x1D, 0x23, 0xFF};
};

// One embedded asset, already decompressed.
struct Asset {
    std::string content_type;
    std::string bytes;
};
// Looks up an asset by its path ("/index.html"); none: 404.
using AssetProvider = std::function<std::optional<Asset>(std::string_view path)>;

// A command call from a page: the calling window's label, the command name and its arguments.
struct CommandCall {
    std::string window;
    std::string name;
    nlohmann::json args;
};
// A command's result as compact JSON text. The shell hands it to the page as it is, so that a
// large reply (a folder listing) is never parsed back into a tree and written out again.
struct JsonText {
    explicit JsonText(std::string t) : text(std::move(t)) {}
    // A tree is written out by its owner; a silent conversion would hide which writer it took.
    template <class J, std::enable_if_t<std::is_same_v<J, nlohmann::json>, int> = 0>
    JsonText(const J&) = delete;
    std::string text;
};
// Answers a command once, from any thread. An error becomes the page's rejection with the bare
// message text.
using CommandReply = std::function<void(Result<JsonText>)>;
using CommandHandler = std::function<void(CommandCall, CommandReply)>;

// A request to one of the application's own URL schemes (canvas-export).
struct SchemeRequest {
    std::string window;  // label of the window whose page made it
    std::string method;  // "GET", "POST", ...
    std::string uri;     // the whole URL
    std::string path;    // the URL's path, percent-decoded ("/<ticket>")
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // raw bytes
};
struct SchemeResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // Content-Type among them
    std::string body;
};
// Answers a scheme request once, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

// What happened to a window. `paths` is set for file_drop only.
struct WindowEvent {
    enum class Kind {
        close_requested,
        focused,
        unfocused,
        moved,
        resized,
        scale_changed,
        file_drop,
        paging_painted,
        destroyed
    };
    Kind kind;
    std::vector<std::string> paths;
    std::uint64_t serial = 0;  // paging_painted: the serial of the call that armed the picture
};
// Returns true to prevent the default action (for close_requested: the window stays).
using WindowEventHandler = std::function<bool(Window&, const WindowEvent&)>;

class AppShell;

struct ShellConfig {
    std::string product_name;  // "Vistelo": names the web view's data folder under $XDG_DATA_HOME
    std::string display_name;  // used in the build-failure message
    std::string version;       // the page's __VISTELO__.version
    std::string identifier;    // application id ("com.quorvant.app")
    std::string csp;           // Content-Security-Policy header of every embedded page
    std::string icon_png;      // default window icon as PNG bytes; empty: none
    std::vector<std::string> args;      // the process's arguments, the program path first
    std::vector<WindowRecord> windows;  // created, in order, before `setup` runs
    AssetProvider assets;
    // The folders the asset scheme judges local files by, asked at each request; none: only
    // picture files outside the system folders are served.
    std::function<shell::AssetRoots()> asset_roots;
    CommandHandler on_command;
    WindowEventHandler on_window_event;
    // Further URL schemes by name ("canvas-export"), answered for any window's page.
    std::map<std::string, SchemeHandler> schemes;
    // Runs once on the main thread after the windows exist and before the event loop; an error
    // fails the build.
    std::function<Result<void>(AppShell&)> setup;
    // Runs once on the main thread when the event loop has been running for `settled_delay_ms`
    // (work that should not compete with the first page); dropped when the loop ends first.
    std::function<void(AppShell&)> on_settled;
    unsigned settled_delay_ms = 1000;
    // Runs once on the main thread when the event loop has ended.
    std::function<void()> on_exit;
};

class AppShell : public MainThread, public EventSink, public Windows {
  public:
    // Creates a further window (main thread).
    virtual Result<Window*> create_window(const WindowRecord& record) = 0;
    // Ends the event loop; run_shell then returns `code`. Any thread.
    virtual void exit(int code) = 0;
};

// Builds the shell from `config`, runs its event loop on the calling (main) thread and returns the
// exit code given to AppShell::exit. When the shell cannot be built (no display, no window), it
// writes "error while building <display name>: <reason>" on one line to standard error and
// returns 101.
int run_shell(ShellConfig config);

}  // namespace vistelo
