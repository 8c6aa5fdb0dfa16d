// The folder tree of the browser's sidebar and the search for the next folder with images.
#include <dirent.h>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <string>

#include "base/text.h"
#include "core/src/file_scanner.h"

namespace vistelo {

namespace {

// Writes one code point as UTF-8, picking one to four bytes by its size. U+00E9 falls in the
// two-byte range: 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The Unicode case tables of the C.UTF-8 locale, without touching the process's own locale.
locale_t unicode_ctype() {
    // Created once on the first call and kept for the life of the process. newlocale returns null
    // where the locale is not available; unicode_lower then leaves non-ASCII letters unchanged.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return loc;
}

// Full lower-casing of valid UTF-8 text: the locale's simple mapping plus the one letter whose
// full mapping is longer (capital I with dot above becomes i and a combining dot).
std::string unicode_lower(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    locale_t loc = unicode_ctype();
    for (std::size_t i = 0; i < s.size();) {
        auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            ++i;
            continue;
        }
        // The lead byte alone decides the length, which is why callers must pass valid UTF-8. The
        // shift below leaves just the payload bits of that byte: 0x1F for two bytes, 0x0F for
        // three, 0x07 for four.
        std::size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        char32_t cp = c & (0x7F >> len);
        for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        i += len;
        if (cp == 0x130) {
            out += "i\xCC\x87";
            continue;
        }
        append_utf8(out,
                    loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp);
    }
    return out;
}

// A name that is not valid UTF-8 gets the empty key, so it sorts before the readable names.
std::string lowered_name(std::string_view path) {
    auto name = last_component(path);
    if (!is_valid_utf8(name)) return {};
    return unicode_lower(name);
}

// Sub-folders of `folder` in folder name order, and the number of images directly in it, from
// one pass over its entries.
struct FolderScan {
    std::vector<std::string> subfolders;
    std::uint64_t image_count = 0;
};

// A folder that is empty, missing or cannot be opened gives the same blank result, so callers
// cannot tell these cases apart.
FolderScan scan(std::string_view folder, bool want_subfolders) {
    FolderScan out;
    if (folder.empty()) return out;
    int fd = ::open(std::string(folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return out;
    // On success the stream owns fd, and closedir releases both; only the failure path closes fd
    // itself.
    DIR* d = fdopendir(fd);
    if (!d) {
        ::close(fd);
        return out;
    }
    while (dirent* e = readdir(d)) {
        const char* name = e->d_name;
        // Following "." or ".." would send the recursion of folder_tree back into the same folder
        // or up to its parent.
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        std::string_view n(name);
        if (!is_valid_utf8(n)) continue;
        bool image_name = e->d_type != DT_DIR && is_supported_image(n);
        bool may_be_dir = want_subfolders &&
                          (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN);
        if (!image_name && !may_be_dir) continue;
        unsigned type = e->d_type;
        // The entry type does not settle these two cases, so they cost a metadata query. It
        // follows links: a link to a folder counts as a folder, and a broken link is skipped.
        if (type == DT_LNK || type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd, name, &st, 0) != 0) continue;
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR && want_subfolders)
            out.subfolders.push_back(join_path(folder, n));
        else if (type == DT_REG && image_name)
            ++out.image_count;
    }
    closedir(d);
    if (want_subfolders) {
        std::vector<std::pair<std::string, std::string>> keyed;
        keyed.reserve(out.subfolders.size());
        // The key is computed once per folder, not at each comparison. std::move is only a cast
        // here, so p is still intact while lowered_name reads it. The stable sort leaves "Foo" and
        // "foo" in enumeration order.
        for (auto& p : out.subfolders) keyed.emplace_back(lowered_name(p), std::move(p));
        std::stable_sort(keyed.begin(), keyed.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (std::size_t i = 0; i < keyed.size(); ++i)
            out.subfolders[i] = std::move(keyed[i].second);
    }
    return out;
}

}  // namespace

bool folder_name_less(std::string_view a, std::string_view b) {
    return lowered_name(a) < lowered_name(b);
}

// Depth is the number of levels to open below this folder. At 0 the scan returns no sub-folders,
// so the loop does not run and depth - 1 cannot wrap. The limit also ends the recursion when links
// form a cycle.
FolderNode folder_tree(std::string_view folder, unsigned depth) {
    FolderNode node;
    node.path = std::string(folder);
    auto name = last_component(folder);
    if (is_valid_utf8(name)) node.name = std::string(name);
    FolderScan s = scan(folder, depth > 0);
    node.image_count = s.image_count;
    for (const auto& sub : s.subfolders) {
        FolderNode child = folder_tree(sub, depth - 1);
        // Branches without images are pruned from the bottom up, while the starting folder itself
        // is returned even when empty. A folder at the depth limit is judged by its direct images
        // alone.
        if (child.image_count > 0 || !child.children.empty())
            node.children.push_back(std::move(child));
    }
    return node;
}

std::optional<std::string> next_image_folder(std::string_view folder) {
    auto parent = parent_path(folder);
    if (!parent) return std::nullopt;
    FolderScan siblings = scan(*parent, true);
    bool met = false;
    for (const auto& sibling : siblings.subfolders) {
        // Siblings up to and including the given folder are passed over. With a, b, c, d and b
        // given, b sets met, c is skipped if it holds no images, and d is returned. A folder that
        // is not found among them gives no result.
        if (!met) {
            met = same_path(sibling, folder);
            continue;
        }
        if (count_images(sibling) > 0) return sibling;
    }
    return std::nullopt;
}

}  // namespace vistelo
