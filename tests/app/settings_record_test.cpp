/*
 * Fixes the exact text of the settings record and the rules its readers keep. One AppSettings
 * value can leave as indented file text, compact text, a JSON value or a stream of pieces, and it
 * returns through deserialize_settings or deserialize_settings_value; the tests check both
 * directions. Accepted inputs are compared as whole records, so an unexpected change in another
 * field shows too, while rejected ones must give a message naming the fault. No test here touches
 * the disk. Adding a field means changing the default text, the positional rows and full_record
 * together.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "src/settings/record.h"

namespace vistelo {
namespace {

using json = nlohmann::json;

// The file of a first start, byte for byte.
const char* const kDefaultFile =
    "{\n"
    "  \"last_dir\": null,\n"
    "  \"window_width\": null,\n"
    "  \"window_height\": null,\n"
    "  \"window_x\": null,\n"
    "  \"window_y\": null,\n"
    "  \"window_maximized\": null,\n"
    "  \"background\": \"dark\",\n"
    "  \"recent_dirs\": [],\n"
    "  \"_custom_orders\": {},\n"
    "  \"_filter_states\": {},\n"
    "  \"slideshow_ms\": null,\n"
    "  \"default_zoom\": null,\n"
    "  \"browser_view_mode\": null,\n"
    "  \"first_run_done\": null,\n"
    "  \"ocr_engine\": null,\n"
    "  \"ocr_lang\": null,\n"
    "  \"ocr_enhance\": null,\n"
    "  \"capture_enabled\": null,\n"
    "  \"capture_full\": null,\n"
    "  \"capture_region\": null,\n"
    "  \"capture_window\": null,\n"
    "  \"capture_full_edit\": null,\n"
    "  \"capture_region_edit\": null,\n"
    "  \"capture_window_edit\": null,\n"
    "  \"capture_ocr\": null,\n"
    "  \"capture_dir\": null,\n"
    "  \"capture_format\": null,\n"
    "  \"ui_bg_color\": null,\n"
    "  \"logging_enabled\": null,\n"
    "  \"tray_on_close\": null,\n"
    "  \"open_keys_enabled\": null\n"
    "}";

TEST(SettingsRecord, DefaultFileLayoutAndRoundTrip) {
    // Every field is written, null when unset, so both the order and the names of the keys are
    // part of the layout.
    EXPECT_EQ(settings_file_text(app_settings_default()), kDefaultFile);
    auto back = deserialize_settings(kDefaultFile);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, app_settings_default());

    // The expected compact text is derived from the file text, so the two forms can't drift apart:
    // the newlines go first, then the indentation.
    std::string compact;
    for (char c : std::string(kDefaultFile))
        if (c != '\n') compact += c;
    // The compact form drops every blank between tokens, including the one after each colon.
    std::string expected;
    for (std::size_t i = 0; i < compact.size(); ++i) {
        // A blank goes when it stands at the start or follows another blank, a colon, an opening
        // brace or a comma, so `{  "last_dir": null,  "window_width"` becomes
        // `{"last_dir":null,"window_width"`. This is enough only while the default record has no
        // blanks inside strings and no filled lists or maps, whose brackets would need rules of
        // their own.
        if (compact[i] == ' ' && (i == 0 || compact[i - 1] == ' ' || compact[i - 1] == ':' ||
                                  compact[i - 1] == '{' || compact[i - 1] == ','))
            continue;
        expected += compact[i];
    }
    EXPECT_EQ(serialize_settings(app_settings_default()), expected);
}

// Starts from an empty record, in which background is unset, and not from app_settings_default,
// where it is "dark". The change therefore lists everything that the text is expected to set.
AppSettings with(std::function<void(AppSettings&)> f) {
    AppSettings s;
    f(s);
    return s;
}

// Sets the two fields a filter must have; the other six stay unset.
FilterState filter(bool enabled, std::vector<std::string> formats) {
    FilterState f;
    f.enabled = enabled;
    f.formats = std::move(formats);
    return f;
}

struct GoodCase {
    const char* name;
    std::string text;
    AppSettings expected;
};

TEST(SettingsRecord, ReadsGoodTexts) {
    // Two kinds of repetition are treated differently. A repeated key inside a map is data and the
    // later entry wins, while a repeated field of the record or of a filter is an error, as
    // RejectsBadTexts shows. Unknown keys are skipped with all their contents.
    const GoodCase cases[] = {
        {"empty object: all unset, background too", "{}", AppSettings{}},
        {"surrounding whitespace", " \n\t{}\r\n ", AppSettings{}},
        {"integer width reads as a float", R"({"window_width": 1200, "window_height": 800.5})",
         with([](AppSettings& s) {
             // Written without a fraction in the text, yet stored as a double; the signed integer
             // fields don't allow the reverse.
             s.window_width = 1200.0;
             s.window_height = 800.5;
         })},
        {"negative position", R"({"window_x": -32, "window_y": -2147483648})",
         with([](AppSettings& s) {
             s.window_x = -32;
             // The lowest value that fits; the row for 2147483648 in the rejected texts covers the
             // other end.
             s.window_y = std::numeric_limits<std::int32_t>::min();
         })},
        {"nulls are unset", R"({"background": null, "slideshow_ms": null, "tray_on_close": null})",
         AppSettings{}},
        {"unknown keys skipped, duplicates inside them too",
         R"({"theme": "x", "other": {"a": 1, "a": [2, {"b": null}]}, "ocr_lang": "zh"})",
         with([](AppSettings& s) { s.ocr_lang = "zh"; })},
        {"keys compared exactly", R"({"Tray_On_Close": true})", AppSettings{}},
        {"a map key repeated: the later entry wins",
         R"({"_custom_orders": {"k": ["a"], "k": ["b", "c"]},
             "_filter_states": {"f": {"enabled": false, "formats": []}, "f": {"enabled": true, "formats": ["png"]}}})",
         with([](AppSettings& s) {
             // The later entry replaces the earlier one whole: "a" is gone, not joined with "b"
             // and "c".
             s._custom_orders["k"] = {"b", "c"};
             s._filter_states["f"] = filter(true, {"png"});
         })},
        {"filter with only the required fields",
         R"({"_filter_states": {"filter:/p": {"formats": ["jpg"], "enabled": true}}})",
         with([](AppSettings& s) { s._filter_states["filter:/p"] = filter(true, {"jpg"}); })},
        {"filter by position, all eight",
         R"({"_filter_states": {"f": [true, 1, 18446744073709551615, "a", null, [], 0, 4294967295]}})",
         with([](AppSettings& s) {
             // The array follows the field order: enabled, size_min, size_max, date_from, date_to,
             // formats, res_min, res_max. The null in fifth place leaves date_to unset, and the
             // last two numbers are the resolution bounds, of which 4294967295 is the largest that
             // fits 32 bits.
             FilterState f = filter(true, {});
             f.size_min = 1;
             f.size_max = std::numeric_limits<std::uint64_t>::max();
             f.date_from = "a";
             f.res_min = 0;
             f.res_max = 4294967295u;
             s._filter_states["f"] = f;
         })},
        {"record by position, seven values", R"(["/d", 10, 20.5, 1, 2, true, "light"])",
         with([](AppSettings& s) {
             // Seven values, up to and including background, are the shortest array accepted; six
             // are rejected below. The fields after them stay empty or unset.
             s.last_dir = "/d";
             s.window_width = 10;
             s.window_height = 20.5;
             s.window_x = 1;
             s.window_y = 2;
             s.window_maximized = true;
             s.background = "light";
         })},
        {"record by position, all 31",
         R"([null,null,null,null,null,null,null,[],{},{},5,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,null,true])",
         with([](AppSettings& s) {
             // The eleventh value, after the list and the two maps, is slideshow_ms, and the 31st
             // is open_keys_enabled. A field inserted in the middle would shift all positions
             // after it.
             s.slideshow_ms = 5;
             s.open_keys_enabled = true;
         })},
        {"non-ASCII and escapes",
         R"({"last_dir": "/照片/\u00e9\n", "recent_dirs": ["\ud83d\ude00"]})",
         with([](AppSettings& s) {
             s.last_dir = "/照片/é\n";
             s.recent_dirs = {"😀"};
         })},
    };
    for (auto& c : cases) {
        auto r = deserialize_settings(c.text);
        ASSERT_TRUE(r) << c.name << ": " << r.error();
        // Comparing the whole record also proves that nothing else was set.
        EXPECT_EQ(*r, c.expected) << c.name;
    }
}

struct BadCase {
    const char* name;
    std::string text;
    const char* message_part;  // the reader's message names the fault
};

TEST(SettingsRecord, RejectsBadTexts) {
    // The first ten values have the right types, with the list and the two maps in their places,
    // so the count is the only fault. The loop then adds 22 nulls, for 10 to 31, which makes 32
    // values: one more than the record has fields.
    std::string array32 = "[null,null,null,null,null,null,null,[],{},{}";
    for (int i = 10; i < 32; ++i) array32 += ",null";
    array32 += "]";
    // Numbers are never bent to fit: 10.0 and 1e2 are rejected for a signed integer although their
    // values are whole, and 2147483648 and 4294967296 each lie one past the range of their type.
    // Null is accepted only where a field can be unset, so a list, a map or a filter's enabled
    // rejects it. A field named twice fails even when both values agree.
    const BadCase cases[] = {
        {"not JSON", "hello", "syntax error"},
        {"empty", "", "syntax error"},
        {"byte-order mark", "\xEF\xBB\xBF{}", "expected value"},
        {"trailing text", "{} x", "end of input"},
        {"two values", "{}{}", "end of input"},
        {"field named twice, same value", R"({"tray_on_close": true, "tray_on_close": true})",
         "duplicate field `tray_on_close`"},
        {"map field named twice", R"({"_filter_states": {}, "_filter_states": {}})",
         "duplicate field `_filter_states`"},
        {"filter field named twice",
         R"({"_filter_states": {"f": {"enabled": true, "formats": [], "enabled": false}}})",
         "duplicate field `enabled`"},
        {"filter field twice, record by position",
         R"([null, null, null, null, null, null, null, [], {}, {"f": {"formats": [], "enabled": true, "formats": []}}])",
         "duplicate field `formats`"},
        {"fraction for a signed integer", R"({"window_x": 10.5})", "invalid type: floating point"},
        {"10.0 for a signed integer", R"({"window_x": 10.0})", "expected i32"},
        {"exponent for a signed integer", R"({"window_y": 1e2})", "expected i32"},
        {"signed integer out of range", R"({"window_x": 2147483648})",
         "invalid value: integer `2147483648`"},
        {"negative unsigned", R"({"slideshow_ms": -1})",
         "invalid value: integer `-1`, expected u64"},
        {"unsigned 32 out of range",
         R"({"_filter_states": {"f": {"enabled": true, "formats": [], "res_min": 4294967296}}})",
         "expected u32"},
        {"fraction for an unsigned",
         R"({"_filter_states": {"f": {"enabled": true, "formats": [], "size_max": 1.5}}})",
         "expected u64"},
        {"string for a boolean", R"({"logging_enabled": "yes"})",
         "invalid type: string \"yes\", expected a boolean"},
        {"number for a string", R"({"ocr_lang": 5})", "expected a string"},
        {"string for a float", R"({"window_width": "1200"})", "expected f64"},
        {"null list", R"({"recent_dirs": null})", "invalid type: null, expected a sequence"},
        {"list of numbers", R"({"recent_dirs": [1]})", "expected a string"},
        {"null map", R"({"_custom_orders": null})", "invalid type: null, expected a map"},
        {"array for a map", R"({"_filter_states": []})", "expected a map"},
        {"null order entry", R"({"_custom_orders": {"k": null}})", "expected a sequence"},
        {"filter without formats", R"({"_filter_states": {"f": {"enabled": true}}})",
         "missing field `formats`"},
        {"filter without enabled", R"({"_filter_states": {"f": {"formats": []}}})",
         "missing field `enabled`"},
        {"null enabled", R"({"_filter_states": {"f": {"enabled": null, "formats": []}}})",
         "expected a boolean"},
        {"filter by position, seven",
         R"({"_filter_states": {"f": [true, null, null, null, null, [], null]}})",
         "invalid length 7, expected struct FilterState with 8 elements"},
        {"record by position, six", R"([null, null, null, null, null, null])",
         "invalid length 6, expected struct AppSettings with 31 elements"},
        {"record by position, 32", array32, "invalid length 32"},
        {"a string at the top", R"("x")", "expected struct AppSettings"},
        {"a number at the top", "5", "expected struct AppSettings"},
        {"null at the top", "null", "expected struct AppSettings"},
        {"invalid UTF-8 in a string", "{\"last_dir\": \"\xFF\"}", "UTF-8"},
        {"truncated UTF-8 in a key", "{\"\xE4\xB8\": 1}", "UTF-8"},
        {"a comment", "{/* x */}", "syntax error"},
    };
    for (auto& c : cases) {
        auto r = deserialize_settings(c.text);
        ASSERT_FALSE(r) << c.name;
        // Only part of the message is compared, so added details such as a position in the text
        // don't break a row.
        EXPECT_NE(r.error().find(c.message_part), std::string::npos) << c.name << ": " << r.error();
    }
}

TEST(SettingsRecord, ValueReaderSharesTheRules) {
    // A parsed JSON object holds each key once, so the check for repeated fields can work only on
    // text; types, ranges and unknown keys follow the same rules in both readers.
    EXPECT_TRUE(deserialize_settings_value(json::object()));
    EXPECT_FALSE(deserialize_settings_value(json::parse(R"({"window_x": 10.5})")));
    EXPECT_FALSE(deserialize_settings_value(json::parse(R"({"recent_dirs": null})")));
    EXPECT_FALSE(deserialize_settings_value(json::array()));
    EXPECT_FALSE(deserialize_settings_value(json("dark")));
    auto r = deserialize_settings_value(json::parse(R"({"tray_on_close": true, "foo": 1})"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->tray_on_close, true);
}

// Gives each of the 31 fields a value, so a field that a writer or reader forgets fails the round
// trip. A new field has to be added here too, or its loss would go unnoticed.
AppSettings full_record() {
    AppSettings s;
    s.last_dir = "/home/u/照片";
    s.window_width = 1280.5;
    s.window_height = 720;
    s.window_x = -5;
    s.window_y = 12;
    // An explicit false must come back as false and not as unset, which is a different state.
    s.window_maximized = false;
    s.background = "dark";
    s.recent_dirs = {"/a", "/b \"quoted\""};
    s._custom_orders["customOrder:/a"] = {"/a/2.jpg", "/a/1.jpg"};
    // An order with no files is still an entry; a writer that dropped empty lists would lose its
    // key.
    s._custom_orders["customOrder:/b"] = {};
    FilterState f = filter(true, {"jpg", "png"});
    f.size_min = 10;
    // Too large for a double to hold exactly, so passing it through floating point would change
    // it.
    f.size_max = std::numeric_limits<std::uint64_t>::max();
    f.date_from = "2024-01-01T00:00:00.000Z";
    f.res_max = 4294967295u;
    s._filter_states["filter:/a"] = f;
    s._filter_states["filter:/b"] = filter(false, {});
    s.slideshow_ms = 3000;
    s.default_zoom = "fit";
    s.browser_view_mode = "list";
    s.first_run_done = true;
    s.ocr_engine = "system";
    s.ocr_lang = "zh-Hans-CN";
    s.ocr_enhance = false;
    s.capture_enabled = true;
    s.capture_full = "Ctrl+Alt+Digit1";
    s.capture_region = "Ctrl+Alt+Digit2";
    s.capture_window = "Ctrl+Alt+Digit3";
    s.capture_full_edit = "Ctrl+Shift+Digit1";
    s.capture_region_edit = "Ctrl+Shift+Digit2";
    s.capture_window_edit = "Ctrl+Shift+Digit3";
    s.capture_ocr = "Ctrl+Backquote";
    s.capture_dir = "/home/u/Captures";
    s.capture_format = "jpg";
    s.ui_bg_color = "1A1D23";
    s.logging_enabled = true;
    s.tray_on_close = false;
    s.open_keys_enabled = true;
    return s;
}

TEST(SettingsRecord, EveryFormRoundTripsEveryField) {
    AppSettings s = full_record();
    // The indented and the compact form must both lead back to the same record.
    for (const std::string& text : {settings_file_text(s), serialize_settings(s)}) {
        auto back = deserialize_settings(text);
        ASSERT_TRUE(back) << back.error();
        EXPECT_EQ(*back, s);
    }
    auto value = settings_to_value(s);
    ASSERT_TRUE(value);
    // One key for each field of the record, the same count the reader's length messages give.
    EXPECT_EQ(value->size(), 31u);
    auto from_value = deserialize_settings_value(*value);
    ASSERT_TRUE(from_value);
    EXPECT_EQ(*from_value, s);

    std::string written;
    // The writer hands the text over in pieces; their number and size are left open, and only
    // their sum is compared.
    ASSERT_TRUE(write_settings_json(s, [&](std::string_view piece) -> Result<void> {
        written += piece;
        return ok();
    }));
    EXPECT_EQ(written, settings_file_text(s));
    // An error from the receiver must reach the caller, or a half-written file would pass for a
    // complete one.
    EXPECT_FALSE(
        write_settings_json(s, [](std::string_view) -> Result<void> { return fail("disk full"); }));
}

TEST(SettingsRecord, NestedLayout) {
    AppSettings s;
    s.recent_dirs = {"/a"};
    s._custom_orders["k"] = {"x", "y"};
    std::string text = settings_file_text(s);
    // Each level indents by two blanks, so a list item in a field of the record stands at four.
    EXPECT_NE(text.find("  \"recent_dirs\": [\n    \"/a\"\n  ],\n"), std::string::npos) << text;
    EXPECT_NE(
        text.find(
            "  \"_custom_orders\": {\n    \"k\": [\n      \"x\",\n      \"y\"\n    ]\n  },\n"),
        std::string::npos)
        << text;
    s._custom_orders.clear();
    s._filter_states["f"] = filter(true, {"gif"});
    text = settings_file_text(s);
    // Unset filter fields are written as null, not left out, and stand in the order that the
    // positional form uses.
    EXPECT_NE(
        text.find(
            "  \"_filter_states\": {\n    \"f\": {\n      \"enabled\": true,\n      \"size_min\": "
            "null,\n"
            "      \"size_max\": null,\n      \"date_from\": null,\n      \"date_to\": null,\n"
            "      \"formats\": [\n        \"gif\"\n      ],\n      \"res_min\": null,\n"
            "      \"res_max\": null\n    }\n  },\n"),
        std::string::npos)
        << text;
    // The text ends at the closing brace, without a final newline.
    EXPECT_NE(text.back(), '\n');
}

TEST(SettingsRecord, ValueTexts) {
    struct Case {
        std::function<void(AppSettings&)> set;
        const char* expected;
    };
    // A whole double keeps its ".0", so 1200 is written as 1200.0. NaN and infinity have no JSON
    // form and become null. Control characters below 0x20 are escaped, but 0x7f and non-ASCII
    // letters stand as they are. The lowest window_x is written as a subtraction because
    // 2147483648 itself doesn't fit an int.
    const Case cases[] = {
        {[](AppSettings& s) { s.window_width = 1200; }, "\"window_width\":1200.0,"},
        {[](AppSettings& s) { s.window_width = 0.1; }, "\"window_width\":0.1,"},
        {[](AppSettings& s) { s.window_width = -0.0; }, "\"window_width\":-0.0,"},
        {[](AppSettings& s) { s.window_width = 1e21; }, "\"window_width\":1e+21,"},
        {[](AppSettings& s) { s.window_width = 1.5e-7; }, "\"window_width\":1.5e-07,"},
        {[](AppSettings& s) { s.window_width = std::nan(""); }, "\"window_width\":null,"},
        {[](AppSettings& s) { s.window_height = INFINITY; }, "\"window_height\":null,"},
        {[](AppSettings& s) { s.window_x = -2147483647 - 1; }, "\"window_x\":-2147483648,"},
        {[](AppSettings& s) { s.slideshow_ms = 18446744073709551615ull; },
         "\"slideshow_ms\":18446744073709551615,"},
        {[](AppSettings& s) { s.last_dir = "a\nb\"c\\d\x01\x1f\x7f/é中"; },
         "\"last_dir\":\"a\\nb\\\"c\\\\d\\u0001\\u001f\x7f/é中\","},
        {[](AppSettings& s) { s.last_dir = "\b\f\r\t"; }, "\"last_dir\":\"\\b\\f\\r\\t\","},
    };
    for (auto& c : cases) {
        AppSettings s;
        c.set(s);
        std::string text = serialize_settings(s);
        EXPECT_NE(text.find(c.expected), std::string::npos) << text;
        auto back = deserialize_settings(text);
        ASSERT_TRUE(back) << text;
        // NaN was written as null and comes back unset, so it is left out of this comparison. For
        // -0.0 only the text check above sees the sign, since -0.0 equals 0.0.
        if (s.window_width && std::isfinite(*s.window_width)) {
            EXPECT_EQ(back->window_width,
                      s.window_width);  // shortest text still reads back exactly
        }
    }
}

TEST(SettingsRecord, SwitchReaders) {
    AppSettings s;
    // An unset switch has no single meaning: ocr_enhance counts as on until it is set to false,
    // while is_on reads unset as off.
    EXPECT_TRUE(ocr_enhance_on(s));
    EXPECT_FALSE(is_on(s.tray_on_close));
    s.ocr_enhance = false;
    s.tray_on_close = true;
    EXPECT_FALSE(ocr_enhance_on(s));
    EXPECT_TRUE(is_on(s.tray_on_close));
}

}  // namespace
}  // namespace vistelo
