/*
 * Ties a source file's identity key to a small JSON file under the cache root that holds the
 * picture's width and height. Writing and reading derive the same file name from the file's
 * current key, so a source whose length or modification time has changed simply misses its former
 * record. The writer creates the meta folder on the way, whereas the reader only builds the path
 * and treats a failure as no record.
 */
#include "core/src/format_converter/cache_records.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "core/src/format_converter/cache_key.h"
#include "core/src/format_converter/temp_names.h"
#include "core/src/image_loader/codecs.h"
#include "core/src/system_hooks.h"

namespace vistelo {

namespace fs = std::filesystem;

fs::path cache_root_dir() {
    // An unset hook gives an empty path, which the callers here test before appending a name; a
    // name appended to an empty path would be relative to the working directory.
    auto root = system_hooks().cache_root;
    return root ? root() : fs::path();
}

fs::path cache_meta_dir() {
    fs::path root = cache_root_dir();
    if (root.empty()) return {};
    fs::path meta = join_path_owned(std::move(root), "meta");
    std::error_code ec;
    fs::create_directories(meta, ec);
    return meta;
}

fs::path join_path_owned(fs::path base, std::string text) {
    base /= std::move(text);
    return base;
}

std::string dims_record_text(std::uint32_t width, std::uint32_t height) {
    return "{\"w\":" + std::to_string(width) + ",\"h\":" + std::to_string(height) + "}";
}

std::optional<DimsRecord> parse_dims_record(std::string_view text) {
    // With exceptions turned off, malformed text gives a discarded value, which is not an object
    // and so fails the next test.
    const auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) return std::nullopt;
    auto side = [&](const char* key) -> std::optional<std::uint32_t> {
        const auto it = j.find(key);
        if (it == j.end() || !it->is_number_integer()) return std::nullopt;
        // The parser stores non-negative integers as unsigned, so 4294967296 is turned down here
        // and -1 by the signed branch below; 3.0 is a float and is refused above.
        if (it->is_number_unsigned()) {
            const auto v = it->get<std::uint64_t>();
            if (v > UINT32_MAX) return std::nullopt;
            return static_cast<std::uint32_t>(v);
        }
        const auto v = it->get<std::int64_t>();
        if (v < 0 || v > static_cast<std::int64_t>(UINT32_MAX)) return std::nullopt;
        return static_cast<std::uint32_t>(v);
    };
    const auto w = side("w"), h = side("h");
    if (!w || !h) return std::nullopt;
    return DimsRecord{*w, *h};
}

namespace {

fs::path dims_path(const fs::path& meta, const std::string& key) {
    return join_path_owned(meta, "dims_" + key + ".json");
}

}  // namespace

std::optional<DimsRecord> read_dims_cache(const fs::path& path) {
    const auto key = file_cache_key(path);
    if (!key) return std::nullopt;
    const fs::path root = cache_root_dir();
    if (root.empty()) return std::nullopt;
    auto text = codec::read_small_file(dims_path(root / "meta", *key).string(), kRecordMaxBytes);
    if (!text) return std::nullopt;
    return parse_dims_record(*text);
}

void write_dims_cache(const fs::path& path, std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) return;
    const auto key = file_cache_key(path);
    if (!key) return;
    const fs::path meta = cache_meta_dir();
    if (meta.empty()) return;
    // Written beside the record and renamed over it, so a reader never meets half a record.
    const fs::path target = dims_path(meta, *key);
    auto tmp = create_conversion_temp(meta, ".json");
    if (!tmp) return;
    const std::string text = dims_record_text(width, height);
    {
        std::ofstream out(*tmp, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a full disk shows in the stream state before the rename.
        out.close();
        if (!out) {
            std::error_code ec;
            fs::remove(*tmp, ec);
            return;
        }
    }
    std::error_code ec;
    fs::rename(*tmp, target, ec);
    if (ec) fs::remove(*tmp, ec);
}

}  // namespace vistelo
