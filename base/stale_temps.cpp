/*
 * Deletes the leftovers of interrupted writes, recognized by name, file type and age. Both sweeps
 * read the clock once at the start and skip an entry whose age cannot be read. The file sweep
 * deletes as it goes, while the folder sweep looks one level into each candidate, collects those
 * whose whole content matches, and deletes them afterwards.
 */
#include "base/stale_temps.h"

#include <system_error>
#include <vector>

namespace vistelo {

namespace fs = std::filesystem;

namespace {

// Unlike std::isalnum, this does not depend on the locale.
bool is_alnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// True when the entry is a regular file (or folder) untouched for `grace`.
bool old_enough(const fs::path& p, fs::file_time_type now, std::chrono::seconds grace) {
    std::error_code ec;
    const auto t = fs::last_write_time(p, ec);
    return !ec && now - t >= grace;
}

}  // namespace

// ".tmpAb12Cd" passes either way and ".tmpAb12Cd.png" only with `extension`; ".tmpAb12Cd." fails,
// since nothing follows the dot.
bool is_staging_temp_name(std::string_view name, bool extension) {
    constexpr std::string_view prefix = ".tmp";
    constexpr std::size_t random_chars = 6;
    if (!name.starts_with(prefix) || name.size() < prefix.size() + random_chars) return false;
    for (std::size_t i = prefix.size(); i < prefix.size() + random_chars; ++i)
        if (!is_alnum(name[i])) return false;
    std::string_view rest = name.substr(prefix.size() + random_chars);
    if (rest.empty()) return true;
    return extension && rest.size() > 1 && rest.front() == '.' &&
           rest.find('/') == std::string_view::npos;
}

void sweep_stale_temp_files(const fs::path& folder, std::chrono::seconds grace) {
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    // A missing or unreadable folder sets ec and ends the loop instead of throwing.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so that trouble with one entry does not end the walk.
        std::error_code sec;
        // is_regular_file follows links, so a link to a file has to be ruled out separately.
        if (!it->is_regular_file(sec) || it->is_symlink(sec)) continue;
        const fs::path& p = it->path();
        if (!is_staging_temp_name(p.filename().native(), false) || !old_enough(p, now, grace))
            continue;
        fs::remove(p, sec);
    }
}

void sweep_stale_staging_folders(const fs::path& folder, std::chrono::seconds grace) {
    const auto now = fs::file_time_type::clock::now();
    std::error_code ec;
    std::vector<fs::path> stale;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        const fs::path& dir = it->path();
        if (it->is_symlink(sec) || !it->is_directory(sec) ||
            !is_staging_temp_name(dir.filename().native(), false) || !old_enough(dir, now, grace))
            continue;
        // An empty folder stays "ours" and is removed as well once it is old enough.
        bool ours = true;
        for (fs::directory_iterator in(dir, sec), in_end; ours && !sec && in != in_end;
             in.increment(sec)) {
            std::error_code fec;
            ours = !in->is_symlink(fec) && in->is_regular_file(fec) &&
                   is_staging_temp_name(in->path().filename().native(), true) &&
                   old_enough(in->path(), now, grace);
        }
        // An error in sec means the content was not read to its end, so the folder is kept.
        if (ours && !sec) stale.push_back(dir);
    }
    // Deleting only now leaves the parent folder unchanged while it is being walked.
    for (const auto& dir : stale) {
        std::error_code rec;
        fs::remove_all(dir, rec);
    }
}

}  // namespace vistelo
