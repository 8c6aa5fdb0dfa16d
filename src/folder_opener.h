// Showing a folder in the file manager, behind an interface so command bodies run with a fake.
#pragma once

#include <filesystem>

#include "base/result.h"
#include "src/context.h"

namespace vistelo {

class FolderOpener {
  public:
    virtual ~FolderOpener() = default;
    // Opens the folder without waiting; the error is the desktop's reason text.
    virtual Result<void> open_folder(const std::filesystem::path& folder) = 0;
};

// The context's FolderOpener when one is registered, else the desktop's default file manager.
Result<void> open_folder(Context& ctx, const std::filesystem::path& folder);

}  // namespace vistelo
