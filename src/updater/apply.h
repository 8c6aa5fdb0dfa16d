// Handing a staged update to the update helper, a copy of the program started detached.
#pragma once

#include <filesystem>

#include "base/result.h"

namespace vistelo {

class Context;

// The program's folder must take a new file (a probe is created and removed).
Result<void> probe_exe_dir_writable(const std::filesystem::path& program);

// Refuses a program run from the temporary folder (`temp_dir`) or from inside a ZIP.
Result<void> refuse_portable_zip_run(const std::filesystem::path& program,
                                     const std::filesystem::path& temp_dir);

// The command: checks, the window's placement, the helper's copy and start, and the wait until
// the helper reports that it has taken over.
Result<void> apply_update(Context& ctx);

}  // namespace vistelo
