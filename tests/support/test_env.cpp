/*
 * Gives a test its own home by changing the environment of the whole process, and offers
 * whole-file reads and writes. `TempHome` saves five variables and points them into a new folder;
 * its destructor restores them and deletes the folder. Since the environment is shared,
 * overlapping objects must end in the reverse order of their making.
 */
#include "tests/support/test_env.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "src/system_hooks.h"

namespace vistelo::testing {

namespace {
// Every test binary gets the program's own folders and runner, as the process entry hands them in.
const bool kSystemHooksInstalled = (install_system_hooks(), true);
const char* const kVars[5] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME",
                              "XDG_RUNTIME_DIR"};
}  // namespace

TempHome::TempHome() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vistelo-test-XXXXXX").string();
    // `mkdtemp` replaces the six X in place, so `tmpl` then holds the real name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    root_ = tmpl;
    for (int i = 0; i < 5; ++i) {
        if (const char* v = std::getenv(kVars[i])) {
            had_[i] = true;
            saved_[i] = v;
        }
    }
    std::filesystem::create_directories(runtime());
    // The XDG rules ask for a runtime folder that its owner alone can enter.
    std::filesystem::permissions(runtime(), std::filesystem::perms::owner_all);
    setenv("HOME", root_.c_str(), 1);
    setenv("XDG_CONFIG_HOME", config().c_str(), 1);
    setenv("XDG_DATA_HOME", data().c_str(), 1);
    setenv("XDG_CACHE_HOME", cache().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", runtime().c_str(), 1);
}

TempHome::~TempHome() {
    for (int i = 0; i < 5; ++i) {
        if (had_[i])
            setenv(kVars[i], saved_[i].c_str(), 1);
        else
            unsetenv(kVars[i]);
    }
    // Keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened reads as empty.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace vistelo::testing
