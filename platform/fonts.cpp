/*
 * Asks fontconfig for a scalable sans-serif font for zh-cn, using a configuration loaded for this
 * call alone, and returns the matched file and face.
 */
#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

namespace vistelo {

std::optional<FontFile> find_cjk_font() {
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config) return std::nullopt;
    std::optional<FontFile> found;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn"));
    if (pattern) {
        FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
        // Both substitutions have to be done before FcFontMatch, which expects a completed
        // pattern.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result = FcResultNoMatch;
        if (FcPattern* match = FcFontMatch(config, pattern, &result)) {
            FcChar8* file = nullptr;
            int index = 0;
            FcBool scalable = FcFalse;
            // A match is the nearest font, not one that meets every wish, so scalability is tested
            // again.
            if (FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch && file &&
                FcPatternGetBool(match, FC_SCALABLE, 0, &scalable) == FcResultMatch && scalable) {
                if (FcPatternGetInteger(match, FC_INDEX, 0, &index) != FcResultMatch) index = 0;
                // The file name belongs to match, so it is copied before match is destroyed.
                found = FontFile{reinterpret_cast<const char*>(file), index};
            }
            FcPatternDestroy(match);
        }
        FcPatternDestroy(pattern);
    }
    FcConfigDestroy(config);
    return found;
}

}  // namespace vistelo
