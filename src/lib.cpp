// Building and running the application.
#include <cstdio>
#include <iostream>

#include "core/src/plugin_locations.h"
#include "src/app.h"

namespace vistelo {

// Ignores its arguments and prints the version, the installed state and the plugin folders to
// stdout, listing the root candidates in the order base_dir_candidates gives them.
int run(const std::vector<std::string>&) {
    auto loc = current_locations();
    std::cout << "秀览Vistelo " << VISTELO_VERSION << "\n";
    std::cout << "installed: " << (is_installed(loc) ? "yes" : "no") << "\n";
    for (auto& [label, dir] : base_dir_candidates(loc))
        std::cout << "plugin root (" << label << "): " << (dir / "plugin").string() << "\n";
    std::cout << "user plugin folder: " << user_plugin_dir(loc).string() << "\n";
    return 0;
}

// Performs no update; the message goes to stderr and the result is non-zero.
int apply_update_main(const std::vector<std::string>&) {
    std::fputs("the update helper mode is not available in this build\n", stderr);
    return 2;
}

}  // namespace vistelo
