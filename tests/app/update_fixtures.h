// Update packages made by the tests: ZIP archives written with libzip, headers patched to lie,
// and executables that pass the ELF check.
#pragma once

#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace vistelo::testing {

struct ZipEntry {
    std::string name;
    std::string bytes;
    std::uint32_t unix_mode = 0100644;
    bool store = false;  // stored instead of deflated
};

// Writes the entries in order; folders are entries whose name ends in "/".
inline bool write_zip(const std::filesystem::path& path, const std::vector<ZipEntry>& entries) {
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) return false;
    for (const auto& e : entries) {
        zip_int64_t index;
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(z, e.name.c_str(), ZIP_FL_ENC_RAW);
        } else {
            zip_source_t* src = zip_source_buffer(z, e.bytes.data(), e.bytes.size(), 0);
            index = zip_file_add(z, e.name.c_str(), src, ZIP_FL_ENC_RAW | ZIP_FL_OVERWRITE);
            if (index < 0) zip_source_free(src);
        }
        if (index < 0) {
            zip_discard(z);
            return false;
        }
        zip_set_file_compression(z, index, e.store ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
        zip_file_set_external_attributes(z, index, 0, ZIP_OPSYS_UNIX, e.unix_mode << 16);
    }
    return zip_close(z) == 0;
}

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void put_le(std::string& bytes, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Rewrites a field of the local and the central header of the entry `name`: offsets of the
// field in the local header and in the central header, and its width.
inline void patch_zip_headers(const std::filesystem::path& path, const std::string& name,
                              std::size_t local_at, std::size_t central_at, int width,
                              std::uint64_t value) {
    std::string b = slurp(path);
    for (std::size_t i = 0; i + 46 < b.size(); ++i) {
        if (b.compare(i, 4, "PK\x03\x04", 4) == 0) {
            const std::size_t len =
                static_cast<unsigned char>(b[i + 26]) | static_cast<unsigned char>(b[i + 27]) << 8;
            if (b.compare(i + 30, len, name) == 0 && len == name.size())
                put_le(b, i + local_at, value, width);
        } else if (b.compare(i, 4, "PK\x01\x02", 4) == 0) {
            const std::size_t len =
                static_cast<unsigned char>(b[i + 28]) | static_cast<unsigned char>(b[i + 29]) << 8;
            if (b.compare(i + 46, len, name) == 0 && len == name.size())
                put_le(b, i + central_at, value, width);
        }
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << b;
}

// At least 1 MiB that passes the ELF check for this machine: this test program's own header.
inline std::string elf_bytes(std::size_t size = 1 << 20, char fill = 'e') {
    std::string head = slurp("/proc/self/exe").substr(0, 64);
    return head + std::string(size - head.size(), fill);
}

}  // namespace vistelo::testing
