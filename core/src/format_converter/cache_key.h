// Keys that name cached conversions after the source file's identity: a 64-bit SipHash-1-3
// with both keys zero over a byte sequence built from the file's path, length and
// modification time (and, for some keys, a size and the cache version).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vistelo {

// Bumped when the layout or meaning of cached files changes; part of the preview and view keys.
// 5: 16-bit samples in the right byte order.
inline constexpr std::uint64_t kCacheVersion = 5;

// SipHash-1-3 with k0 = k1 = 0 over `bytes`.
std::uint64_t siphash13(std::string_view bytes);

// The bytes a path contributes to a key. Pieces between separators are appended as they are, a
// "." piece right after a separator is skipped, and a running length count closes the sequence,
// so the same file spelt with doubled separators or "./" pieces gets the same bytes.
// Linux: "/" is the only separator and there is no prefix; a backslash is part of a name.
std::string path_key_bytes(std::string_view path);
// The same feeding under the other desktop system's path rules: drive, UNC, device and
// verbatim prefixes, both separators outside verbatim paths, drive letters upper-cased.
std::string windows_path_key_bytes(std::string_view path);

// Builds a key's byte sequence; numbers are appended little-endian.
class CacheKeyHasher {
  public:
    CacheKeyHasher& add_bytes(std::string_view b) {
        bytes_.append(b);
        return *this;
    }
    CacheKeyHasher& add_path(std::string_view p) { return add_bytes(path_key_bytes(p)); }
    CacheKeyHasher& add_u8(std::uint8_t v) {
        bytes_.push_back(static_cast<char>(v));
        return *this;
    }
    CacheKeyHasher& add_u32(std::uint32_t v);
    CacheKeyHasher& add_u64(std::uint64_t v);
    std::uint64_t finish() const { return siphash13(bytes_); }
    const std::string& bytes() const { return bytes_; }

  private:
    std::string bytes_;
};

// 16 lower-case hexadecimal digits, zero-padded.
std::string hex_key(std::uint64_t key);

// What a key knows of a file: its length and whole seconds since 1970 of its last write
// (earlier times count as 0), both read with links followed.
struct FileIdentity {
    std::uint64_t length = 0;
    std::uint64_t modified_seconds = 0;
};
std::optional<FileIdentity> file_identity(const std::filesystem::path& path);

// The keys over an identity already read.
std::string file_cache_key(std::string_view path, const FileIdentity& id);
std::string preview_cache_key(std::string_view path, const FileIdentity& id,
                              std::uint32_t long_side);
std::string view_cache_key(std::string_view path, const FileIdentity& id);

// The same, reading the file's metadata; none when it cannot be read.
std::optional<std::string> file_cache_key(const std::filesystem::path& path);  // display key
std::optional<std::string> preview_cache_key(const std::filesystem::path& path,
                                             std::uint32_t long_side);
std::optional<std::string> view_cache_key(const std::filesystem::path& path);  // decimal

}  // namespace vistelo
