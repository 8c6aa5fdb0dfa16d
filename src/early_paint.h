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

// Main thread, before the shell exists. Does nothing when the command line names no picture the
// entry paints, when the viewer opens at 1:1, or when there is no display; gives up when the
// picture is not decoded by the time `module_loaded` says the rest of the program is there (the
// shell then paints the prepared display picture, as it does for every other file).
class EarlyPaint {
  public:
    // Any thread: the module has loaded.
    void module_loaded();
    void run(const std::vector<std::string>& args);

  private:
    struct Shared;
    std::shared_ptr<Shared> shared_ = make_shared();
    static std::shared_ptr<Shared> make_shared();
};

}  // namespace vistelo
