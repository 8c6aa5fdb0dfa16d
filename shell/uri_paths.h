// URL handling shared by the shell's schemes and tested without a display.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vistelo::shell {

// Decodes %XX escapes; none for a malformed escape or a decoded NUL byte.
std::optional<std::string> percent_decode(std::string_view text);

// Encodes every byte outside A-Z a-z 0-9 - _ . ! ~ * ' ( ) as %XX, as the page's
// encodeURIComponent does (so "/", "?", "#" and "%" are encoded too).
std::string percent_encode(std::string_view text);

// The parts of a URL "scheme://host/path?query#fragment" that the schemes need.
struct UriParts {
    std::string scheme;
    std::string host;
    std::string path;  // still percent-encoded, from the "/" after the host; "/" when empty
};
std::optional<UriParts> split_uri(std::string_view uri);

// The local file an asset URL names: "asset://localhost/<percent-encoded absolute path>".
// None unless the host is localhost and the decoded path is absolute. A query or fragment is
// ignored.
std::optional<std::string> asset_file_path(std::string_view uri);

// Whether an asset URL names one version of its file: its query carries a non-empty "v"
// parameter (the viewer writes the file's modification time and size there).
bool asset_url_is_versioned(std::string_view uri);

// The media type served for a file, by its extension (case-insensitive);
// "application/octet-stream" when unknown.
std::string media_type_for(std::string_view path);

}  // namespace vistelo::shell
