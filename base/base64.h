// Base64 (RFC 4648, the standard alphabet with padding): how byte bodies travel as text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo {

std::string encode_base64(std::string_view bytes);

// None for a character outside the alphabet, a length that is not a multiple of four or
// padding anywhere but at the end.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

}  // namespace vistelo
