// Stand-ins for outside programs (FFmpeg, the RAW decoder) written by the tests themselves.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace vistelo::testing {

// Writes an executable shell script (`body` follows a "#!/bin/sh" line).
void write_script(const std::filesystem::path& path, const std::string& body);

// Sets PATH for the lifetime of the object.
class ScopedPath {
  public:
    explicit ScopedPath(const std::string& value);
    ~ScopedPath();
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

  private:
    std::optional<std::string> saved_;
};

}  // namespace vistelo::testing
