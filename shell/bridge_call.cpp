#include "shell/bridge_call.h"

#include "base/text.h"

namespace vistelo::shell {

std::size_t json_depth(std::string_view text, std::size_t limit) {
    std::size_t depth = 0, deepest = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;  // the escaped character, a quote among them, is part of the string
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > deepest) deepest = depth;
            if (deepest > limit) return limit + 1;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

namespace {

// The op's name for the refusal, when the text gives it as a plain string near its start.
std::string op_of(const nlohmann::json& call) {
    auto it = call.find("op");
    return it != call.end() && it->is_string() ? it->get<std::string>() : std::string("?");
}

}  // namespace

Result<BridgeCall> parse_bridge_call(std::string_view text) {
    if (json_depth(text, kMaxCallDepth) > kMaxCallDepth) {
        // Only the op is wanted for the message: the values at depth one, read with everything
        // below them discarded, so the refused tree is never built.
        nlohmann::json head = nlohmann::json::parse(
            text,
            [](int depth, nlohmann::json::parse_event_t, nlohmann::json&) { return depth <= 1; },
            false);
        return fail(
            format_text("invalid args `args` for command `{}`: nested deeper than {} levels",
                        op_of(head), kMaxCallDepth));
    }
    nlohmann::json call = nlohmann::json::parse(text, nullptr, false);
    if (!call.is_object()) return fail("bridge: malformed call");
    auto kind = call.find("kind");
    auto op = call.find("op");
    if (kind == call.end() || !kind->is_string() || op == call.end() || !op->is_string())
        return fail("bridge: malformed call");
    BridgeCall out{kind->get<std::string>(), op->get<std::string>(), nullptr};
    // Moved, not copied: a large byte argument is held once.
    if (auto args = call.find("args"); args != call.end()) out.args = std::move(*args);
    return out;
}

}  // namespace vistelo::shell
