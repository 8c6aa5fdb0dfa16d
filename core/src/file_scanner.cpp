#include "core/src/file_scanner.h"

#include <algorithm>
#include <string>

#include "core/src/text.h"

namespace vistelo {

bool file_extension(std::string_view path, std::string_view& ext) {
    auto slash = path.find_last_of('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return false;
    ext = name.substr(dot + 1);
    return true;
}

std::string lower_extension(std::string_view path) {
    std::string_view ext;
    if (!file_extension(path, ext) || !is_valid_utf8(ext)) return {};
    std::string out;
    out.reserve(ext.size());
    for (size_t i = 0; i < ext.size(); ++i) {
        // KELVIN SIGN lower-cases to "k" under full Unicode case mapping; it is the only
        // non-ASCII character whose lower case lands in the extension tables.
        if (ext.compare(i, 3, "\xE2\x84\xAA") == 0) {
            out += 'k';
            i += 2;
            continue;
        }
        char c = ext[i];
        out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return out;
}

bool is_raw_extension(std::string_view lower_ext) {
    return std::find(kRawImageExts.begin(), kRawImageExts.end(), lower_ext) != kRawImageExts.end();
}

bool is_supported_image(std::string_view path) {
    std::string_view raw_ext;
    if (!file_extension(path, raw_ext) || raw_ext.empty()) return false;
    auto ext = lower_extension(path);
    if (ext.empty()) return false;
    return std::find(kCommonImageExts.begin(), kCommonImageExts.end(), ext) !=
               kCommonImageExts.end() ||
           is_raw_extension(ext);
}

}  // namespace vistelo
