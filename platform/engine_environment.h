// Variables this program sets for itself and for the web engine's processes it starts, which the
// programs it starts for the user must not inherit: they get the values the user had.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vistelo::platform {

// Sets `name` for this process and the engine's, unless the user has set it: a value the user
// chose wins. True when it was set here. Call on the main thread, before other threads start
// programs.
bool set_for_engine(const std::string& name, const std::string& value);

// Puts `entry` first in the list of folders `name` (entries separated by ':') for this process and
// the engine's, before what the user has there; set again, `entry` replaces the one put there
// before. Programs started for the user get the user's list as it was. The dynamic loader of this
// process has read its variables at its start: only processes started from now on see the change.
void prepend_for_engine(const std::string& name, const std::string& entry);

// Takes back what set_for_engine or prepend_for_engine set, here and for the engine's processes
// started from now on: the user's value comes back, or none.
void give_back_from_engine(const std::string& name);

// The names set or prepended for the engine, in order.
std::vector<std::string> engine_variables();

// What the user had in `name`, one of engine_variables(): absent when they had it unset.
std::optional<std::string> users_value(const std::string& name);

// The environment, as NAME=value entries, for a program started for the user: ours with the
// user's values in place of the engine's variables, then `overrides` in place of variables of
// their names.
std::vector<std::string> program_environment(
    const std::vector<std::pair<std::string, std::string>>& overrides = {});

}  // namespace vistelo::platform
