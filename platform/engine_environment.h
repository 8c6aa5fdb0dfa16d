// Variables this program sets for itself and for the web engine's processes it starts, which the
// programs it starts for the user must not inherit: they get the values the user had.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vistelo::platform {

// Sets `name` for this process and the engine's, unless the user has set it: a value the user
// chose wins. True when it was set here. Call on the main thread, before other threads start
// programs.
bool set_for_engine(const std::string& name, const std::string& value);

// Takes back what set_for_engine set, here and for the engine's processes started from now on.
void give_back_from_engine(const std::string& name);

// The names set_for_engine set, in order; the user had none of them set.
std::vector<std::string> engine_variables();

// The environment, as NAME=value entries, for a program started for the user: ours without the
// engine's variables, then `overrides` in place of variables of their names.
std::vector<std::string> program_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides = {});

}  // namespace vistelo::platform
