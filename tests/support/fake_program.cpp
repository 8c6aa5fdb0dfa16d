/*
 * Writes shell scripts that stand in for outside programs and swaps PATH for a scope, so that a
 * lookup can find them.
 */
#include "tests/support/fake_program.h"

#include <cstdlib>

#include "tests/support/test_env.h"

namespace vistelo::testing {

void write_script(const std::filesystem::path& path, const std::string& body) {
    write_file(path, "#!/bin/sh\n" + body + "\n");
    std::filesystem::permissions(path, std::filesystem::perms::owner_all |
                                           std::filesystem::perms::group_read |
                                           std::filesystem::perms::group_exec);
}

ScopedPath::ScopedPath(const std::string& value) {
    if (const char* v = std::getenv("PATH")) saved_ = v;
    setenv("PATH", value.c_str(), 1);
}

ScopedPath::~ScopedPath() {
    // No saved value means PATH was unset before, which is not the same as set to nothing.
    if (saved_)
        setenv("PATH", saved_->c_str(), 1);
    else
        unsetenv("PATH");
}

}  // namespace vistelo::testing
