// The page's call as the bridge receives it, read without a display so that it is tested alone.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace vistelo::shell {

// Deeper calls are refused before they become a tree: copying or writing out a tree recurses
// once per level, and a page could otherwise nest deep enough to overflow the stack.
inline constexpr std::size_t kMaxCallDepth = 64;

// The deepest nesting of arrays and objects in a JSON text, counted without recursion; brackets
// inside strings do not count. Stops counting (and returns limit + 1) once `limit` is passed.
std::size_t json_depth(std::string_view text, std::size_t limit);

// {kind, op, args}; `args` is null when absent.
struct BridgeCall {
    std::string kind;
    std::string op;
    nlohmann::json args;
};

// The call in `text`; "bridge: malformed call" unless it is an object with string `kind` and
// `op`, and the invalid-argument text when it nests deeper than kMaxCallDepth.
Result<BridgeCall> parse_bridge_call(std::string_view text);

}  // namespace vistelo::shell
