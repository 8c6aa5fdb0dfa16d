// Start-up timing for profiling: with VISTELO_STARTUP_TRACE set in the environment, each mark
// writes "startup +12.3 ms <what>" to standard error, counted from the process's start.
#pragma once

#include <string_view>

namespace vistelo {

bool startup_trace_on();
void startup_mark(std::string_view what);

}  // namespace vistelo
