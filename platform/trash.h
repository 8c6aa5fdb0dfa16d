// The desktop's trash: files and folders moved there can be restored by the user.
#pragma once

#include <memory>
#include <string>

#include "base/result.h"

namespace vistelo {

class Trash {
  public:
    virtual ~Trash() = default;
    // Moves the file or folder at `path` itself (a link, not what it points to) into the trash.
    // Never deletes anything for good: where no trash can take it, this fails. The error is the
    // facility's own reason text.
    virtual Result<void> move_to_trash(const std::string& path) = 0;
};

namespace platform {

// The freedesktop trash of the user ($XDG_DATA_HOME/Trash, or the trash folder of the file's own
// volume), through GIO.
std::shared_ptr<Trash> make_desktop_trash();

}  // namespace platform

}  // namespace vistelo
