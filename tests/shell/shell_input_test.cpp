#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/asset_access.h"
#include "shell/bridge_call.h"

namespace vistelo::shell {
namespace {

std::string nested(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(BridgeCall, DepthIsCountedOutsideStrings) {
    struct Case {
        std::string text;
        std::size_t depth;
    };
    const Case cases[] = {
        {"1", 0},
        {"[]", 1},
        {"{\"a\":[{\"b\":[]}]}", 4},
        {"[[],[[]],[]]", 3},
        {"[\"[[[[\"]", 1},        // brackets inside a string
        {"[\"a\\\"[[[\"]", 1},    // an escaped quote does not end the string
        {"[\"a\\\\\",[[]]]", 3},  // an escaped backslash does
        {nested(64), 64},
    };
    for (const auto& c : cases) EXPECT_EQ(json_depth(c.text, 100), c.depth) << c.text;
    EXPECT_EQ(json_depth(nested(100000), 64), 65u);  // stops once past the limit
}

TEST(BridgeCall, ReadsAWellFormedCallAndRefusesTheRest) {
    auto call = parse_bridge_call(R"({"kind":"invoke","op":"echo","args":{"a":[1,2]}})");
    ASSERT_TRUE(call) << call.error();
    EXPECT_EQ(call->kind, "invoke");
    EXPECT_EQ(call->op, "echo");
    EXPECT_EQ(call->args.dump(), R"({"a":[1,2]})");
    auto bare = parse_bridge_call(R"({"kind":"window","op":"close"})");
    ASSERT_TRUE(bare);
    EXPECT_TRUE(bare->args.is_null());

    for (const char* bad : {"", "not json", "[]", R"({"kind":"invoke"})",
                            R"({"kind":1,"op":"echo"})", R"({"kind":"invoke","op":null})"}) {
        auto r = parse_bridge_call(bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error(), "bridge: malformed call") << bad;
    }
}

TEST(BridgeCall, DeepCallIsRefusedWithTheInvalidArgumentText) {
    const std::string refusal =
        "invalid args `args` for command `echo`: nested deeper than 64 levels";
    // The call object itself is one level: 63 levels of arguments still pass.
    auto edge = parse_bridge_call(R"({"kind":"invoke","op":"echo","args":)" + nested(63) + "}");
    ASSERT_TRUE(edge) << edge.error();
    auto over = parse_bridge_call(R"({"kind":"invoke","op":"echo","args":)" + nested(64) + "}");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), refusal);
    // A hundred thousand levels: refused, not a stack overflow.
    auto deep = parse_bridge_call(R"({"kind":"invoke","op":"echo","args":)" + nested(100000) + "}");
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error(), refusal);
    auto unclosed = parse_bridge_call(R"({"op":"echo","args":)" + std::string(100000, '{'));
    ASSERT_FALSE(unclosed);
    EXPECT_EQ(unclosed.error().find("invalid args `args`"), 0u) << unclosed.error();
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(AssetAccess, ServesPicturesAndOwnCacheOnly) {
    const AssetRoots roots{"/home/u/.cache/vistelo",
                           {"/home/u/.config/Vistelo", "/home/u/.local/share/Vistelo",
                            "/home/u/.cache/vistelo/webview"}};
    const auto png = bytes("\x89PNG\r\n\x1A\n\0\0\0\rIHDR");
    const auto jpeg = bytes("\xFF\xD8\xFF\xE0\0\x10JFIF");
    const auto text = bytes("root:x:0:0:root:/root:/bin/bash\n");
    struct Case {
        const char* path;
        std::vector<std::uint8_t> head;
        bool served;
    };
    const Case cases[] = {
        {"/home/u/Pictures/a.JPG", jpeg, true},
        {"/home/u/Pictures/a.png", text, true},        // by extension: the loader says if it is bad
        {"/home/u/Pictures/no-extension", png, true},  // by signature
        {"/home/u/Pictures/photo.heic", {}, true},     // a format the web view is given a copy of
        {"/home/u/.cache/vistelo/prev_1a2b.jpg", jpeg, true},
        {"/home/u/.cache/vistelo/thumbs/1a2b", text, true},  // anything of our cache
        {"/etc/passwd", text, false},
        {"/home/u/notes.txt", text, false},
        {"/home/u/.config/Vistelo/settings.json", text, false},
        {"/home/u/.config/Vistelo/background.png", png, false},  // private, even a picture
        {"/home/u/.local/share/Vistelo/webview/localstorage.png", png, false},
        {"/home/u/.cache/vistelo/webview/entry.jpg", jpeg, false},
        {"/home/u/.config/Vistelo-other/a.png", png, true},  // a sibling, not the folder
        {"/proc/self/environ", text, false},
        {"/proc/1234/root/a.png", png, false},
        {"/sys/class/x.png", png, false},
        {"/dev/zero", {}, false},
        {"/devices/a.png", png, true},  // "/devices" is not "/dev"
        {"relative/a.png", png, false},
        {"/home/u/../u/.config/Vistelo/a.png", png, false},  // not resolved: refused
    };
    for (const auto& c : cases)
        EXPECT_EQ(asset_may_serve(c.path, c.head, roots), c.served) << c.path;
    // Without a cache folder nothing is served for being in it.
    EXPECT_FALSE(asset_may_serve("/home/u/.cache/vistelo/thumbs/1a2b", text, AssetRoots{}));
}

}  // namespace
}  // namespace vistelo::shell
