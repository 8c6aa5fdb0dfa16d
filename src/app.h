// Building and running the application.
#pragma once

#include <string>
#include <vector>

namespace vistelo {

// Builds the application and runs its event loop; the process ends inside, with the exit code.
int run(const std::vector<std::string>& args);

// The update helper mode, selected by "--apply-update"; returns the exit code (0, 1 or 2).
int apply_update_main(const std::vector<std::string>& args);

}  // namespace vistelo
