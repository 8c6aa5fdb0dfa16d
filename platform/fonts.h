// Finding a system font through fontconfig.
#pragma once

#include <optional>
#include <string>

namespace vistelo {

struct FontFile {
    std::string path;
    int face_index = 0;  // the face within a collection (.ttc)
};

// The outline font fontconfig matches for Chinese sans-serif text, so Chinese marks use Chinese
// glyph forms; none when fontconfig has no scalable font at all.
std::optional<FontFile> find_cjk_font();

}  // namespace vistelo
