// Putting an existing file into a folder without ever replacing what is there: the names tried,
// the exclusive claim of a name, the copy, and the rename that refuses a taken name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace vistelo {

// Renames `from` to `to` unless `to` exists, atomically: renameat2 with RENAME_NOREPLACE, or a
// hard link and an unlink where the file system does not know that flag. Answers 0, EEXIST when
// the name is taken, or the errno of the failure (EXDEV: another file system).
int rename_no_replace(const std::string& from, const std::string& to);

// The renameat2 the placements call (-1 and errno on failure); tests put a stand-in there to play
// a file system without RENAME_NOREPLACE or a second device. Null gives the system's back.
using RenameSyscall = int (*)(const char* from, const char* to, unsigned int flags);
void set_rename_syscall(RenameSyscall fn);

// Seconds since 1970 by the system clock; 0 when the clock reads earlier.
std::uint64_t unix_seconds_now();

// The 51 names a file placed into `folder` may take, in the order they are tried: the source's
// own name, then "{stem}_{secs}.{ext}", then "{stem}_{secs}_{n}.{ext}" for n = 2..50 (no ".ext"
// when the source has no extension; "image" for a source path without a last component).
std::vector<std::string> candidate_names(const std::string& folder, const std::string& source,
                                         std::uint64_t secs);

// Copies the whole of the open `in` to the open `out` from their current offsets: copy_file_range
// where the kernel can, else read and write through a large buffer. 0 or the errno.
int copy_file_data(int in, int out);

// Copies `source` into `folder` under the first free candidate name, claimed by exclusive
// creation, so concurrent placements never share or replace a name. The copy gets the source's
// modification time and the mode the user's umask gives a new file; a copy that fails midway is
// removed. Answers the new path.
Result<std::string> copy_to_unique(const std::string& source, const std::string& folder);

// Moves `source` into `folder` under the first free candidate name by a rename that refuses a
// taken name; where no such rename can be made (another file system, or none that the file
// system offers) copies with copy_to_unique and then deletes the source.
Result<std::string> move_to_unique(const std::string& source, const std::string& folder);

}  // namespace vistelo
