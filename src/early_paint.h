// The launch picture painted by the program's entry, before the rest of the program has loaded:
// the main window is built, placed where the shell keeps it and shown with the picture fitted
// where the viewer will show it; the shell takes the window over when it builds its main window.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace vistelo {

// True for the files the entry paints itself (JPEG and PNG, by their first bytes); the others
// wait for the display picture the program prepares.
bool paints_early(const std::string& path);

// Main thread, before the shell exists: start() reads the command line and the settings and begins
// the decode on a thread of its own; show() opens the display, builds and places the window and
// shows it with the picture. Nothing is shown when the command line names no picture the entry
// paints, when the viewer opens at 1:1, without a display, or when the decode is not done in time
// (the shell then paints the display picture it prepares, as it does for every other file).
// The rest of the program is loaded after show(), on the main thread: no thread loads libraries
// while the toolkit runs.
class EarlyPaint {
  public:
    void start(const std::vector<std::string>& args);
    void show();

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace vistelo
