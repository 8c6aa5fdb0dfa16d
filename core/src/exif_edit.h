// Editing text fields in a JPEG's EXIF block through the EXIF library, which keeps the file's XMP
// packets and other application segments and reads the EXIF block wherever it sits among them.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vistelo {

// The EXIF library's key of an editable field ("artist" -> "Exif.Image.Artist"), by the
// lower-cased tag name; empty for any other tag.
std::string_view exif_edit_key(std::string_view lower_tag);

// Sets the field `key` of the JPEG at `path` to `value`, replacing every earlier entry of it; an
// empty value removes the field. The byte order of an existing block is kept, a new block is
// little-endian. Refuses a block that would not fit in one APP1 segment. Errors are the library's
// text or the refusal; the file is rewritten in place, so callers work on a staged copy.
Result<void> set_exif_text(const std::string& path, std::string_view key, std::string_view value);

}  // namespace vistelo
