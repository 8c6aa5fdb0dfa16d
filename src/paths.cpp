/*
 * Small checks and repairs for path arguments; they keep no state, and only missing_file_text
 * touches the file system.
 */
#include "src/paths.h"

#include <sys/stat.h>

#include <cerrno>

#include <nlohmann/json.hpp>

#include "base/text.h"

namespace vistelo {

std::string normalize_drive_path(std::string_view path) {
    // "C:" alone and "C:\photos" pass through unchanged; only a name straight after the colon gets
    // a backslash.
    if (path.size() > 2 && path[1] == ':' && path[2] != '/' && path[2] != '\\') {
        std::string out(path.substr(0, 2));
        out += '\\';
        out += path.substr(2);
        return out;
    }
    return std::string(path);
}

std::string normalize_path_arg(std::string_view path) { return std::string(path); }

std::optional<std::string> path_arg_problem(std::string_view path) {
    const char* expected = nullptr;
    // Tested first, so a relative path holding a NUL is reported for the NUL.
    if (path.find('\0') != std::string_view::npos)
        expected = "a path without NUL characters";
    else if (path.empty() || path.front() != '/')
        expected = "an absolute path";
    if (!expected) return std::nullopt;
    // The value as the JSON text shows it, so that a NUL reads as \u0000.
    return "invalid value: string " +
           nlohmann::json(std::string(path))
               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) +
           ", expected " + expected;
}

std::optional<std::string> missing_file_text(const std::string& path) {
    struct stat st {};
    // Other errors, such as a folder that may not be searched, do not prove the file missing, so
    // they give none.
    if (::stat(path.c_str(), &st) == 0 || (errno != ENOENT && errno != ENOTDIR))
        return std::nullopt;
    return format_text("文件不存在: {}", path);
}

}  // namespace vistelo
