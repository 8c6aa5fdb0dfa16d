#include "src/paths.h"

namespace vistelo {

std::string normalize_drive_path(std::string_view path) {
    if (path.size() > 2 && path[1] == ':' && path[2] != '/' && path[2] != '\\') {
        std::string out(path.substr(0, 2));
        out += '\\';
        out += path.substr(2);
        return out;
    }
    return std::string(path);
}

std::string normalize_path_arg(std::string_view path) { return std::string(path); }

}  // namespace vistelo
