// Moving a file to a name only when nothing holds that name yet.
#pragma once

#include <string>

namespace vistelo {

// Renames `from` to `to` unless `to` exists, atomically: renameat2 with RENAME_NOREPLACE, or a
// hard link and an unlink where the file system does not know that flag. Answers 0, EEXIST when
// the name is taken, or the errno of the failure.
int rename_no_replace(const std::string& from, const std::string& to);

}  // namespace vistelo
