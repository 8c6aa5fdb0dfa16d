// A private home for one test: HOME and the XDG folders point into a fresh temporary folder.
#pragma once

#include <filesystem>
#include <string>

namespace vistelo::testing {

class TempHome {
  public:
    TempHome();
    ~TempHome();
    TempHome(const TempHome&) = delete;
    TempHome& operator=(const TempHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path config() const { return root_ / "config"; }
    std::filesystem::path data() const { return root_ / "data"; }
    std::filesystem::path cache() const { return root_ / "cache"; }
    std::filesystem::path runtime() const { return root_ / "runtime"; }

  private:
    std::filesystem::path root_;
    std::string saved_[5];
    bool had_[5] = {};
};

// Writes `bytes` to `path`, creating parent folders.
void write_file(const std::filesystem::path& path, const std::string& bytes);
std::string read_file(const std::filesystem::path& path);

}  // namespace vistelo::testing
