// The window background colour as the settings and the page write it.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/window.h"

namespace vistelo {

// Reads "RRGGBB" (any number of leading "#", digits of either case) or "rgb(r, g, b)" (decimal
// numbers, rounded and limited to 0…255; further parts ignored), after trimming white space.
// The colour is always opaque. Errors are the texts the page shows.
Result<Rgba> apply_window_bgcolor(std::string_view text);

// Six upper-case hexadecimal digits, red, green, blue, without "#" ("1A1D23").
std::string color_hex_text(Rgba c);

}  // namespace vistelo
