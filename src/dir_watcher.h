// Watching the one folder the user looks at, with change reports coalesced into one
// notification per half second.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/result.h"

namespace vistelo {

// One inotify watch on a folder (or a file) with its debounce thread. Changes directly in the
// folder count, changes inside its sub-folders do not. The first report of a burst opens a
// window; when the window has passed, `notify` runs once and the next report opens the next.
// Destroying the watcher ends its thread and closes its descriptors before it returns.
class DirWatcher {
  public:
    static constexpr std::chrono::milliseconds kWindow{500};

    static Result<std::unique_ptr<DirWatcher>> start(const std::string& path,
                                                     std::function<void()> notify);
    ~DirWatcher();
    DirWatcher(const DirWatcher&) = delete;
    DirWatcher& operator=(const DirWatcher&) = delete;

    const std::string& path() const { return path_; }

  private:
    DirWatcher(std::string path, int inotify_fd, int stop_fd, std::function<void()> notify);
    void run();

    std::string path_;
    int inotify_fd_;
    int stop_fd_;
    std::function<void()> notify_;
    std::thread thread_;
};

// The watcher of the folder watched last; a later successful start replaces it.
struct WatcherState {
    std::mutex mutex;
    std::unique_ptr<DirWatcher> watcher;
};

class Context;

// Starts watching `folder`, sending `dir-changed` to the main window through the context's
// event sink. On failure the held watcher stays and the message says why.
Result<void> start_dir_watcher(Context& ctx, WatcherState& state, const std::string& folder);

}  // namespace vistelo
