// The launch intent: what a command line asks the viewer to open, and the slots that carry it
// (and the launch file's pre-render) between start-up, second launches and the page.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo {

// A path argument made absolute against the launching process's working folder. Absolute
// arguments, the empty text and anything given with an unknown folder stay as they are.
// "." components and doubled or trailing slashes of a joined path are dropped; ".." is kept,
// since folding it could name another file behind a symbolic link.
std::string absolute_launch_path(std::string_view arg, std::string_view cwd);

// Gives a path whose name is not valid UTF-8 a name the page can carry: an absolute UTF-8 path
// that leads to the same file or folder, or none.
using ShowableAlias = std::function<std::optional<std::string>(const std::string& path)>;

// The text the page shows when a launch path could only be opened under another name.
inline constexpr std::string_view kUnshowableNameText = "文件名含有无法显示的字符";

// The intent as compact JSON text {folder, mode, path, select}, or none when the command line
// names neither an image nor a folder. `args` starts with the program path. Path arguments are
// made absolute against `cwd` before anything looks at them. An argument that is not valid
// UTF-8 cannot travel to the page: an image or folder path goes under the name `alias` gives it
// (the intent then also carries `notice`, kUnshowableNameText), anything else is skipped.
std::optional<std::string> parse_launch_args(const std::vector<std::string>& args,
                                             std::string_view cwd,
                                             const ShowableAlias& alias = nullptr);

// The alias of this process for a path whose name is not UTF-8: a symbolic link in the private
// runtime folder, named like the original with each undecodable byte shown as U+FFFD, leading
// to the original. No copy is made; the link lives as long as this process (the folders of
// processes that are gone are removed when the next alias is made). None when `path` is not
// absolute or the link cannot be made.
std::optional<std::string> make_showable_alias(const std::string& path);

// The most recent intent until the page takes it. A new intent replaces one not yet taken.
class LaunchIntentSlot {
  public:
    void put(std::string intent);
    std::optional<std::string> take();

  private:
    std::mutex mutex_;
    std::optional<std::string> text_;
};

LaunchIntentSlot& launch_intent_slot();

// The launch file whose display image is being prepared at start-up, so that a display request
// for the same file and bound waits for it instead of converting the same file twice.
class PrerenderSlot {
  public:
    static constexpr std::uint32_t kLongEdge = 6000;

    // Claims the slot for `path` rendered for `long_edge`; false while another pre-render
    // holds it.
    bool begin(const std::string& path, std::uint32_t long_edge = kLongEdge);
    void end();
    // True while a pre-render of exactly this path and bound runs.
    bool holds(std::string_view path, std::uint32_t long_edge);
    // Polls every 20 ms until the slot no longer holds this path and bound, at most until
    // `deadline`. True when it was released (or never held).
    bool wait_released(std::string_view path, std::uint32_t long_edge,
                       std::chrono::steady_clock::time_point deadline);
    // The bound a request for `path` is best answered with: one this slot was claimed for, when
    // it is at most a fifth below `wanted` and a tenth above, otherwise `wanted`. The page's
    // first requests measure its box before the bars around it are laid out; the program
    // measured it from the frame the page last reported, and the page asks again for a larger
    // picture should its box really have grown.
    std::uint32_t matching_bound(std::string_view path, std::uint32_t wanted);

  private:
    std::mutex mutex_;
    std::optional<std::string> path_;
    std::uint32_t long_edge_ = kLongEdge;
    // The files pre-rendered so far and their bounds: the launch file and its neighbours.
    std::vector<std::pair<std::string, std::uint32_t>> made_;
};

PrerenderSlot& prerender_slot();

// Start-up: the process's own command line, resolved against its working folder, stored in
// the slot for the page. Answers the intent's image path, for the pre-render.
std::optional<std::string> store_startup_intent(const std::vector<std::string>& args);

// The working folder of this process, empty when it cannot be had (removed, not UTF-8).
std::string current_working_folder();

class Context;

// What a second launch needs of the window side, registered in the Context by the shell
// wiring. Unset members count as false / do nothing.
struct LaunchHooks {
    std::function<bool()> first_frame_shown;
    std::function<bool()> capture_pending;
    std::function<void()> restore_main_window;
};

// Stores the intent (replacing one not yet taken) and tells the page of window "main", when it
// exists, with the event `cli-open`. Main thread.
void emit_cli_open(Context& ctx, std::string intent);

// A later launch, forwarded by the single instance. Main thread. The window comes forward
// unless it has not painted its first frame yet or a capture overlay is open; the intent
// reaches the page in every case, its paths resolved against the second launch's folder.
void on_second_instance(Context& ctx, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace vistelo
