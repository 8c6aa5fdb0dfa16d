// What the image core needs from the system it runs on, handed in by the application at start-up
// (and by the tests): the folders it writes to and finds components in, and the program runner.
// The core never reads the environment or a known folder itself.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "base/child_process.h"
#include "core/src/plugin_locations.h"

namespace vistelo {

struct SystemHooks {
    // The conversion cache root, created with mode 0700; asked at each use, empty when there is
    // none (nothing is cached then).
    std::function<std::filesystem::path()> cache_root;
    // The installed or portable copy's folders, where optional components are looked for.
    std::function<Locations()> locations;
    // Runs the external decoders and probes.
    RunProcess run_process;
    // The first executable regular file of that name in the folders of PATH.
    std::function<std::optional<std::filesystem::path>(std::string_view name)> find_program;
};

void set_system_hooks(SystemHooks hooks);
// A copy of what was handed in; a member never handed in is empty.
SystemHooks system_hooks();

// The hooks' runner, or a failure naming `label` when none was handed in.
Result<ProcessOutput> run_program(const ProcessCommand& command, std::uint64_t timeout_seconds,
                                  std::string_view label);
// The hooks' PATH look-up; none when it was not handed in.
std::optional<std::filesystem::path> find_on_path(std::string_view name);

}  // namespace vistelo
