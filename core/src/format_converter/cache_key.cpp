/*
 * Builds the names of cache entries from a file's path, its length and its modification time in
 * whole seconds. The path is first reduced to bytes that ignore spelling differences such as
 * doubled separators, then the numbers are added in a fixed order and width, and the resulting
 * 64-bit value is printed as text. A change in the file's length or time therefore leads to
 * another entry, and a change in the byte layout would orphan the entries already stored.
 */
#include "core/src/format_converter/cache_key.h"

#include <sys/stat.h>

#include <bit>
#include <cstring>

namespace vistelo {

namespace {

// The byte order is fixed by the shifts and not by the machine: 0x0102 in four bytes is 02 01 00
// 00.
void put_le(std::string& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

struct SipState {
    std::uint64_t v0 = 0x736f6d6570736575ull;
    std::uint64_t v1 = 0x646f72616e646f6dull;
    std::uint64_t v2 = 0x6c7967656e657261ull;
    std::uint64_t v3 = 0x7465646279746573ull;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void compress(std::uint64_t m) {
        v3 ^= m;
        round();
        v0 ^= m;
    }
};

// Reads at most 8 bytes; with fewer, the upper bytes of the result stay 0, which leaves room for
// the length in the last block of siphash13.
std::uint64_t load_le64(const unsigned char* p, std::size_t n) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return v;
}

bool is_sep(char c, bool verbatim) { return c == '\\' || (!verbatim && c == '/'); }
bool is_any_sep(char c) { return c == '\\' || c == '/'; }

// Appends the pieces of `rest` and the closing count. `sep` decides what separates pieces;
// `skip_dots` drops a lone "." right after a separator.
template <class IsSep>
void append_pieces(std::string& out, std::string_view rest, IsSep sep, bool skip_dots) {
    std::uint64_t count = 0;
    std::size_t start = 0;
    auto piece = [&](std::size_t end) {
        // Doubled separators produce empty pieces, which add neither text nor count, so "a//b" and
        // "a/b" give the same bytes.
        if (end <= start) return;
        out.append(rest.substr(start, end - start));
        // The separators are not written out, so this count keeps the boundaries apart. "ab/c" and
        // "a/bc" both append "abc", but their counts end as 0x6000000000000000 and
        // 0x9000000000000000.
        count = std::rotr(count + (end - start), 2);
    };
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (!sep(rest[i])) continue;
        piece(i);
        start = i + 1;
        // In "a/./b" the start moves past the dot, so the next separator closes an empty piece. A
        // ".." is kept, and so is a "." at the very beginning, as no separator precedes it.
        if (skip_dots && start < rest.size() && rest[start] == '.' &&
            (start + 1 == rest.size() || sep(rest[start + 1])))
            start += 1;
    }
    if (start < rest.size()) piece(rest.size());
    put_le(out, count, 8);
}

// The length in front keeps server "ab" with share "c" distinct from server "a" with share "bc".
void append_text(std::string& out, std::string_view text) {
    put_le(out, text.size(), 8);
    out.append(text);
}

// The first component of `s`, ending at a separator (or the end), and what follows that
// separator.
std::pair<std::string_view, std::string_view> next_component(std::string_view s, bool verbatim) {
    for (std::size_t i = 0; i < s.size(); ++i)
        if (is_sep(s[i], verbatim)) return {s.substr(0, i), s.substr(i + 1)};
    return {s, {}};
}

bool is_drive(std::string_view s) {
    return s.size() >= 2 && s[1] == ':' &&
           ((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'));
}
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// These values are written into the key bytes as an 8-byte tag, so renumbering them would change
// the keys of prefixed paths.
enum PrefixKind : std::uint64_t {
    Verbatim = 0,
    VerbatimUnc = 1,
    VerbatimDisk = 2,
    DeviceNs = 3,
    Unc = 4,
    Disk = 5
};

}  // namespace

// SipHash with one round per 8-byte word and three closing rounds.
std::uint64_t siphash13(std::string_view bytes) {
    SipState s;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) s.compress(load_le64(p + i, 8));
    // The last block is added even when no bytes remain. It holds the 0 to 7 left over and the low
    // byte of the total length on top: for 11 bytes, three data bytes and 0x0b.
    s.compress(load_le64(p + i, n - i) | (static_cast<std::uint64_t>(n & 0xff) << 56));
    s.v2 ^= 0xff;
    s.round();
    s.round();
    s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string path_key_bytes(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 8);
    append_pieces(
        out, path, [](char c) { return c == '/'; }, true);
    return out;
}

// Writes a tag and the parts of a recognised Windows prefix, then hands what follows to
// append_pieces. Drive letters are upper-cased, so "c:\a" and "C:\a" match. After a verbatim
// prefix only the backslash separates, and "." pieces are kept as names.
std::string windows_path_key_bytes(std::string_view path) {
    std::string out;
    out.reserve(path.size() + 32);
    std::size_t prefix_len = 0;
    bool verbatim = false;
    if (path.size() >= 2 && is_any_sep(path[0]) && is_any_sep(path[1])) {
        const std::string_view after = path.substr(2);
        if (path.substr(0, 4) == "\\\\?\\") {
            verbatim = true;
            const std::string_view v = path.substr(4);
            if (v.substr(0, 4) == "UNC\\") {
                auto [server, rest] = next_component(v.substr(4), true);
                auto [share, tail] = next_component(rest, true);
                put_le(out, VerbatimUnc, 8);
                append_text(out, server);
                append_text(out, share);
                // Eight characters cover the verbatim mark and "UNC\"; the extra 1 is the
                // separator before a share, counted only if there is one.
                prefix_len = 8 + server.size() + (share.empty() ? 0 : 1 + share.size());
            } else if (is_drive(v) && (v.size() == 2 || v[2] == '\\')) {
                put_le(out, VerbatimDisk, 8);
                out.push_back(upper(v[0]));
                prefix_len = 6;
            } else {
                auto [name, rest] = next_component(v, true);
                put_le(out, Verbatim, 8);
                append_text(out, name);
                prefix_len = 4 + name.size();
            }
        } else if (after.size() >= 2 && after[0] == '.' && is_any_sep(after[1])) {
            auto [name, rest] = next_component(after.substr(2), false);
            put_le(out, DeviceNs, 8);
            append_text(out, name);
            prefix_len = 4 + name.size();
        } else {
            auto [server, rest] = next_component(after, false);
            auto [share, tail] = next_component(rest, false);
            // Without both a server and a share no tag is written, and the whole path goes through
            // as plain pieces.
            if (!server.empty() && !share.empty()) {
                put_le(out, Unc, 8);
                append_text(out, server);
                append_text(out, share);
                // For "\\srv\pics\a" this is 2 + 3 + 1 + 4 = 10, which leaves "\a" for the pieces.
                prefix_len = 2 + server.size() + 1 + share.size();
            }
        }
    } else if (is_drive(path)) {
        put_le(out, Disk, 8);
        out.push_back(upper(path[0]));
        prefix_len = 2;
    }
    // substr throws when its start lies past the end, so the length is capped.
    prefix_len = std::min(prefix_len, path.size());
    append_pieces(
        out, path.substr(prefix_len), [verbatim](char c) { return is_sep(c, verbatim); },
        !verbatim);
    return out;
}

CacheKeyHasher& CacheKeyHasher::add_u32(std::uint32_t v) {
    put_le(bytes_, v, 4);
    return *this;
}

CacheKeyHasher& CacheKeyHasher::add_u64(std::uint64_t v) {
    put_le(bytes_, v, 8);
    return *this;
}

std::string hex_key(std::uint64_t key) {
    static const char digits[] = "0123456789abcdef";
    std::string s(16, '0');
    // Fills from the right, so the text always has 16 digits with leading zeros: 0x1f ends in "1f"
    // after fourteen zeros.
    for (int i = 15; i >= 0; --i, key >>= 4) s[i] = digits[key & 0xf];
    return s;
}

std::optional<FileIdentity> file_identity(const std::filesystem::path& path) {
    // stat follows links, so a link is identified by the length and time of its target.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    FileIdentity id;
    id.length = static_cast<std::uint64_t>(st.st_size);
    // tv_sec already drops the fraction (it rounds towards the past), and anything before
    // 1970 counts as 0.
    id.modified_seconds = st.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(st.st_mtim.tv_sec) : 0;
    return id;
}

namespace {

// The shared beginning of all three key kinds; the callers append their own values after it.
CacheKeyHasher identity_hasher(std::string_view path, const FileIdentity& id) {
    CacheKeyHasher h;
    h.add_path(path).add_u64(id.length).add_u64(id.modified_seconds);
    return h;
}

}  // namespace

std::string file_cache_key(std::string_view path, const FileIdentity& id) {
    return hex_key(identity_hasher(path, id).finish());
}

std::string preview_cache_key(std::string_view path, const FileIdentity& id,
                              std::uint32_t long_side) {
    // Each long side gets its own entry. Raising kCacheVersion makes earlier previews and views
    // unreachable, while file_cache_key does not include it.
    return hex_key(identity_hasher(path, id).add_u32(long_side).add_u64(kCacheVersion).finish());
}

std::string view_cache_key(std::string_view path, const FileIdentity& id) {
    // Unlike the other two kinds, this key is printed in decimal and without padding.
    return std::to_string(identity_hasher(path, id).add_u64(kCacheVersion).finish());
}

std::optional<std::string> file_cache_key(const std::filesystem::path& path) {
    auto id = file_identity(path);
    if (!id) return std::nullopt;
    return file_cache_key(path.native(), *id);
}

std::optional<std::string> preview_cache_key(const std::filesystem::path& path,
                                             std::uint32_t long_side) {
    auto id = file_identity(path);
    if (!id) return std::nullopt;
    return preview_cache_key(path.native(), *id, long_side);
}

std::optional<std::string> view_cache_key(const std::filesystem::path& path) {
    auto id = file_identity(path);
    if (!id) return std::nullopt;
    return view_cache_key(path.native(), *id);
}

}  // namespace vistelo
