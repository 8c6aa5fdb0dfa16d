/*
 * Checks recognition without a real engine: tables of cases cover text joining, cropping, blending
 * and language choice, and whole runs go through a fake recogniser that returns lines chosen by
 * the test and records what it was asked. The OcrRuns fixture supplies a temporary home, a Chinese
 * locale, a blank picture and a dispatcher. A test first sets up the fake and the settings, then
 * calls run_ocr directly or by way of a command. A successful run also fills a shared cache, which
 * is read through with_ocr_cache and matched to the result by its token.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/src/encode_image.h"
#include "core/src/image_loader/components.h"
#include "src/commands/commands.h"
#include "src/ocr.h"
#include "src/ocr_system.h"
#include "src/settings/store.h"
#include "tests/fakes/fake_text_recognizer.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using testing::TempHome;
using testing::write_file;

// Sets or clears one environment variable for the lifetime of the object.
class ScopedEnv {
  public:
    // A null `value` clears the variable for the object's lifetime.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The old value is copied into a string, because the pointer from getenv may stop being
        // valid once the variable is changed.
        if (const char* old = std::getenv(name)) saved_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        // An empty `saved_` means that the variable did not exist before, so it is removed again
        // and not left behind as an empty one.
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    // Just the pointer is kept, so the name must outlive the object; the string literals used here
    // do.
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(OcrText, JoinDropsOnlySpacesBetweenCjkCharacters) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"中 文", "中文"},
        {"中 A", "中 A"},
        {"A 中", "A 中"},
        {" 中 文 ", "中文"},
        {"中  文", "中  文"},          // each space judged by its own neighbours
        {"中\t文\u00A0字", "中文字"},  // tab and no-break space count as gaps
        {"Hello  World", "Hello  World"},
        {"，  ", "，"},
        {"\u3000中 文\n", "中文"},  // Unicode white space trimmed at the ends
        {"", ""},
    };
    // In the case with two spaces, each space has a CJK character on one side and a space on the
    // other, so neither is dropped. Joining therefore cannot be done by first collapsing runs of
    // spaces.
    for (auto& c : cases) EXPECT_EQ(join_ocr_words(c.in), c.out) << c.in;
}

TEST(OcrText, CjkRanges) {
    // Punctuation, kana and full-width Latin letters count as CJK along with the ideographs, so
    // spaces next to them can be dropped too. Hangul does not count, which keeps the spaces
    // between Korean words.
    for (char32_t c : {U'中', U'、', U'あ', U'カ', U'㐀', U'豈', U'，', U'Ａ'})
        EXPECT_TRUE(is_cjk(c)) << std::uint32_t(c);
    for (char32_t c : {U'A', U' ', U'é', U'한', U'\u2014'})
        EXPECT_FALSE(is_cjk(c)) << std::uint32_t(c);
}

TEST(OcrCrop, RegionsBecomePixelRectanglesOfAtLeastEight) {
    struct Case {
        std::uint32_t W, H;
        OcrRegion r;
        CropRect want;
    } cases[] = {
        {100, 80, {0.5, 0.5, 0.2, 0.25}, {50, 40, 20, 20}},
        {100, 80, {-1, -1, 2, 2}, {0, 0, 100, 80}},           // clamped into the picture
        {100, 80, {0.1, 0.1, 0.01, 0.0}, {10, 8, 8, 8}},      // at least 8 x 8
        {100, 80, {0.98, 0.99, 0.01, 0.01}, {92, 72, 8, 8}},  // moved in at the far edges
        {100, 80, {1, 1, 0, 0}, {92, 72, 8, 8}},
        {5, 3, {0.5, 0.5, 0.2, 0.2}, {0, 0, 5, 3}},                 // smaller than 8: all of it
        {1000, 10, {0.4444, 0.5, 0.12345, 0.5}, {444, 2, 123, 8}},  // halves round away from zero
    };
    for (auto& c : cases) {
        // In the last case half of 10 rows gives 5, raised to the minimum of 8, and the top moves
        // from 5 up to 2 so that the rectangle still ends at row 10. Growing alone would run past
        // the edge.
        auto got = ocr_crop_rect(c.W, c.H, c.r);
        EXPECT_EQ(got, c.want) << c.W << "x" << c.H << " at " << c.r.x << "," << c.r.y << ": "
                               << got.left << "," << got.top << " " << got.width << "x"
                               << got.height;
    }
}

TEST(OcrSystem, TransparentPixelsReachTheEngineOverWhite) {
    auto buf = *ImageBuffer::create(ColorType::Rgba8, 3, 1);
    // Black at alpha 128 lets 127 parts of white through and becomes 127. At alpha 0 the stored
    // colour must vanish entirely, and at 255 it must stay exact.
    const std::uint8_t px[] = {0, 0, 0, 128, 10, 20, 30, 0, 10, 20, 30, 255};
    std::memcpy(buf->data(), px, sizeof px);
    auto rgb = rgba_over_white(buf);
    EXPECT_EQ(rgb, (std::vector<std::uint8_t>{127, 127, 127, 255, 255, 255, 10, 20, 30}));
}

TEST(OcrSystem, LanguageTagsAndLocalesChooseTheData) {
    const std::vector<std::string> both{"chi_sim", "eng"};
    struct Case {
        const char* tag;  // null: none set
        const char* language_env;
        const char* lang_env;
        // The installed data shapes the answer as much as the tag does: Chinese asks for
        // "chi_sim+eng" when both are present, but for "chi_sim" alone when English is absent.
        std::vector<std::string> installed;
        const char* languages;  // null: no engine
        const char* result_tag;
    } cases[] = {
        {"zh-Hans-CN", nullptr, "en_US.UTF-8", both, "chi_sim+eng", "zh-Hans-CN"},
        {"zh-CN", nullptr, "en_US.UTF-8", both, "chi_sim+eng", "zh-Hans-CN"},
        {"en-US", nullptr, "zh_CN.UTF-8", both, "eng", "en-US"},
        {"ja-JP", nullptr, "en_US.UTF-8", both, "eng", "en-US"},  // not installed: the locale
        {nullptr, nullptr, "zh_CN.UTF-8", both, "chi_sim+eng", "zh-Hans-CN"},
        {nullptr, nullptr, "zh_TW.UTF-8", both, "eng", "en-US"},
        {nullptr, "fr:zh_CN", "en_US.UTF-8", both, "chi_sim+eng", "zh-Hans-CN"},
        {nullptr, nullptr, "C", {"chi_sim"}, "chi_sim", "zh-Hans-CN"},  // whatever is installed
        {"xx-YY", nullptr, "de_DE.UTF-8", {"deu", "vie"}, "deu", "de-DE"},
        {"", nullptr, "zh_CN.UTF-8", {"chi_sim"}, "chi_sim", "zh-Hans-CN"},
        {nullptr, nullptr, "de_DE.UTF-8", {}, nullptr, nullptr},
    };
    // The order of choice is the tag, then the locale, then whatever is installed. A choice
    // without data is passed over: "ja-JP" falls to the locale's English, and in "fr:zh_CN" French
    // gives way to Chinese. The zh_TW locale does not settle for the simplified data and ends at
    // English.
    for (auto& c : cases) {
        ScopedEnv language("LANGUAGE", c.language_env);
        // Both of these outrank LANG in a POSIX locale lookup, so a value inherited from the
        // machine running the tests would override the case.
        ScopedEnv all("LC_ALL", nullptr), messages("LC_MESSAGES", nullptr);
        ScopedEnv lang("LANG", c.lang_env);
        auto tag = c.tag ? std::optional<std::string>(c.tag) : std::nullopt;
        auto engine = create_system_ocr_engine(tag, c.installed);
        if (!c.languages) {
            EXPECT_FALSE(engine) << (c.tag ? c.tag : "-") << " " << c.lang_env;
            // With no engine expected there is nothing to dereference, so the checks below must be
            // skipped.
            continue;
        }
        ASSERT_TRUE(engine) << (c.tag ? c.tag : "-") << " " << c.lang_env;
        EXPECT_EQ(engine->languages, c.languages) << (c.tag ? c.tag : "-") << " " << c.lang_env;
        EXPECT_EQ(engine->language.tag, c.result_tag);
    }
}

class OcrRuns : public ::testing::Test {
  protected:
    void SetUp() override {
        exe_dir = home.root() / "app";
        fs::create_directories(exe_dir);
        // The lambda holds `this` and reads the fixture's folders on each call. TearDown has to
        // remove it, or later lookups would reach into a destroyed fixture.
        set_component_locations_provider([this] {
            return Locations{exe_dir, home.config(), home.data()};
        });
        // Stored under the interface type and shared with the fixture, so changes a test makes to
        // `engine` also reach the commands.
        ctx.put<TextRecognizer>(engine);
        register_all_commands(d);
        picture = home.root() / "page.png";
        auto buf = *ImageBuffer::create(ColorType::Rgba8, 200, 100);
        // Filling every byte with 255 makes an opaque white page; what is "recognised" comes from
        // the fake, not from the pixels.
        std::memset(buf->data(), 255, buf->size_bytes());
        ASSERT_TRUE(encode_image(buf, picture.string(), 90));
    }
    void TearDown() override { set_component_locations_provider(nullptr); }

    // Saves the change to the settings in the temporary home, so it shows up in later
    // load_settings() calls and commands. Settings that were loaded earlier keep their old values.
    void settings(std::function<void(AppSettings&)> change) {
        ASSERT_TRUE(modify_settings([&](AppSettings& s) -> Result<void> {
            change(s);
            return ok();
        }));
    }

    testing::Reply call(const std::string& name, json args) {
        return testing::call_command(d, name, std::move(args));
    }

    TempHome home;
    // Fixes the default language at simplified Chinese. LANGUAGE is cleared as well, because it
    // takes precedence over LANG.
    ScopedEnv lang{"LANG", "zh_CN.UTF-8"};
    ScopedEnv language{"LANGUAGE", nullptr};
    fs::path exe_dir, picture;
    std::shared_ptr<fakes::FakeTextRecognizer> engine =
        std::make_shared<fakes::FakeTextRecognizer>();
    // Must be declared before `d`, which is built from it; members are initialised in the order of
    // declaration.
    Context ctx;
    Dispatcher d{ctx};
};

TEST_F(OcrRuns, WordsAndLinesComeBackInWholeImagePixels) {
    // Without enhancement the small crop is neither turned nor scaled, so the coordinates below
    // differ from the fake's by the region offset alone.
    settings([](AppSettings& s) { s.ocr_enhance = false; });
    engine->lines = {
        {"中 文 ABC", {{"中", 10, 20, 30, 10}, {"文", 40, 22, 10, 10}, {"ABC", 60, 18, 20, 12}}},
        {"", {}},  // an empty line is kept, with an empty box
    };
    auto result =
        run_ocr(picture.string(), OcrRegion{0.5, 0.5, 0.5, 0.5}, load_settings(), *engine);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(engine->asked_languages.back(), "chi_sim+eng");
    EXPECT_EQ(engine->last_width, 100u);  // only the region went to the engine
    EXPECT_EQ(engine->last_height, 50u);
    EXPECT_EQ(result->engine, "system");
    EXPECT_EQ(result->lang, "zh-Hans-CN");
    EXPECT_EQ(result->width, 200u);
    EXPECT_EQ(result->height, 100u);
    EXPECT_FALSE(result->prep);
    ASSERT_EQ(result->lines.size(), 2u);
    const auto& line = result->lines[0];
    // The space between the two Chinese characters goes, while the one before "ABC" stays because
    // it has a CJK neighbour on one side only.
    EXPECT_EQ(line.text, "中文 ABC");
    EXPECT_EQ(line.words[0].text, "中");
    EXPECT_DOUBLE_EQ(line.words[0].x, 110);  // region offset (100, 50) added
    EXPECT_DOUBLE_EQ(line.words[0].y, 70);
    // The line box is the union of its word boxes. They span 10 to 80 across and 18 to 32 down,
    // which gives 70 x 14, and the offset moves the corner to (110, 68).
    EXPECT_DOUBLE_EQ(line.x, 110);
    EXPECT_DOUBLE_EQ(line.y, 68);
    EXPECT_DOUBLE_EQ(line.w, 70);
    EXPECT_DOUBLE_EQ(line.h, 14);  // from top 18 to bottom 32
    EXPECT_FALSE(line.score);
    EXPECT_EQ(result->lines[1].w, 0);

    with_ocr_cache([&](const std::optional<OcrCacheContent>& c) {
        ASSERT_TRUE(c);
        // The token ties the cached boxes to the result they came from.
        EXPECT_EQ(c->token, result->table_token);
        // The gap before "ABC" is wider than the words are high: two table boxes.
        ASSERT_EQ(c->boxes.size(), 2u);
        // The first word ends at 40, exactly where the second begins, so they merge. "ABC" starts
        // at 60, 10 pixels after the second ends, and gets its own box. The empty line adds none.
        EXPECT_EQ(c->boxes[0].text, "中文");
        EXPECT_EQ(c->boxes[1].text, "ABC");
        EXPECT_DOUBLE_EQ(c->boxes[0].x, 10);  // prepared pixels: the crop's own
        auto back = c->to_original({c->boxes[0].x, c->boxes[0].y});
        EXPECT_DOUBLE_EQ(back.x, 110);
        EXPECT_DOUBLE_EQ(back.y, 70);  // the top of "中文" alone
    });
}

TEST_F(OcrRuns, TokensCountSuccessfulRunsOnly) {
    auto first = run_ocr(picture.string(), std::nullopt, load_settings(), *engine);
    ASSERT_TRUE(first);
    engine->error = "识别失败: 引擎出错";
    auto failed = run_ocr(picture.string(), std::nullopt, load_settings(), *engine);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error(), "识别失败: 引擎出错");
    // The failed run must leave the earlier content in place, so the token of the last good result
    // still matches the cache.
    with_ocr_cache(
        [&](const std::optional<OcrCacheContent>& c) { EXPECT_EQ(c->token, first->table_token); });
    engine->error.reset();
    auto second = run_ocr(picture.string(), std::nullopt, load_settings(), *engine);
    ASSERT_TRUE(second);
    // Compared with the first token and not with a fixed number, so runs made earlier in the
    // process do not matter. A difference of 1 shows that the failure used up no token.
    EXPECT_EQ(second->table_token, first->table_token + 1);
}

TEST_F(OcrRuns, FailuresNameTheirCause) {
    write_file(home.root() / "broken.png", "not a picture");
    auto broken =
        run_ocr((home.root() / "broken.png").string(), std::nullopt, load_settings(), *engine);
    ASSERT_FALSE(broken);
    // Just the prefix is compared, because what follows it comes from the decoder.
    EXPECT_EQ(broken.error().rfind("打开图片失败: ", 0), 0u) << broken.error();

    // With no language data the run fails, and the two commands still answer normally: "false" and
    // an empty list, not an error.
    engine->installed.clear();
    auto none = run_ocr(picture.string(), std::nullopt, load_settings(), *engine);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), kNoSystemOcrText);
    EXPECT_EQ(call("ocr_available_cmd", json::object()).text, "false");
    EXPECT_EQ(call("ocr_languages_cmd", json::object()).text, "[]");
}

TEST_F(OcrRuns, ImageCommandReadsRegionsAndLeavesOptionalKeysOut) {
    engine->lines = {{"Hi", {{"Hi", 1, 2, 3, 4}}}};
    auto whole = call("ocr_image_cmd", {{"path", picture.string()}});
    // A null region must behave like an absent one. This is the later of the two calls, so the
    // width of 200 checked below belongs to it.
    auto null_region = call("ocr_image_cmd", {{"path", picture.string()}, {"region", nullptr}});
    ASSERT_TRUE(whole.ok) << whole.text;
    ASSERT_TRUE(null_region.ok) << null_region.text;
    EXPECT_EQ(engine->last_width, 200u);
    auto reply = json::parse(whole.text);
    // Unset optional values are left out of the reply altogether and are not sent as null.
    for (auto key : {"fallback", "prep", "tables"}) EXPECT_FALSE(reply.contains(key)) << key;
    EXPECT_FALSE(reply["lines"][0].contains("score"));
    // Comparing the raw text also fixes the order of the keys, which would be lost after parsing.
    EXPECT_EQ(whole.text.rfind(
                  R"({"lang":"zh-Hans-CN","engine":"system","width":200,"height":100,"lines":)", 0),
              0u)
        << whole.text;

    auto as_object =
        call("ocr_image_cmd",
             {{"path", picture.string()}, {"region", {{"x", 0}, {"y", 0}, {"w", 0.5}, {"h", 1}}}});
    ASSERT_TRUE(as_object.ok) << as_object.text;
    EXPECT_EQ(engine->last_width, 100u);

    struct Bad {
        json region;
        const char* reason;
    } bad[] = {
        {json::array({0, 0, 1}), "invalid length 3, expected struct OcrRegion with 4 elements"},
        {json{{"x", 0}, {"y", 0}, {"w", 1}}, "missing field `h`"},
        {json::array({0, "a", 1, 1}), "invalid type: string \"a\", expected f64"},
        {json("all"), "invalid type: string \"all\", expected struct OcrRegion"},
    };
    // A region may be an array of four numbers or an object with named fields. Each bad value must
    // fail with the argument and command named first, followed by the precise reason.
    for (auto& b : bad) {
        auto r = call("ocr_image_cmd", {{"path", picture.string()}, {"region", b.region}});
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text,
                  std::string("invalid args `region` for command `ocr_image_cmd`: ") + b.reason);
    }
}

TEST_F(OcrRuns, LanguagesMarkTheLocaleDefault) {
    auto r = call("ocr_languages_cmd", json::object());
    ASSERT_TRUE(r.ok);
    const char* want = R"j([{"tag":"zh-Hans-CN","name":"中文(简体)","default":true},)j"
                       R"j({"tag":"en-US","name":"英语","default":false}])j";
    // Both sides are parsed, so key order does not count here, but the order of the languages
    // does.
    EXPECT_EQ(json::parse(r.text), json::parse(want));
}

TEST_F(OcrRuns, EngineListShowsSystemPluginsAndAMissingSelection) {
    auto plain = json::parse(call("ocr_engines_cmd", json::object()).text);
    EXPECT_TRUE(plain["lang"].is_null());
    EXPECT_EQ(plain["enhance"], true);
    ASSERT_EQ(plain["engines"].size(), 1u);
    EXPECT_EQ(plain["engines"][0]["id"], "system");
    EXPECT_EQ(plain["engines"][0]["current"], true);
    EXPECT_EQ(plain["engines"][0]["installed"], true);
    EXPECT_TRUE(plain["engines"][0]["dir"].is_null());

    auto folder = exe_dir / "plugin" / "fast";
    // Only the manifest is written. The program "run" that it names does not exist, so the plugin
    // is listed but not as installed.
    write_file(folder / "plugin.json",
               R"({"type":"ocr","id":"fast","engine":{"exe":"run","languages":["ch","en"]}})");
    settings([](AppSettings& s) {
        // No folder has this id. The selection must still appear, as an extra entry after the
        // system engine and the found plugins, so that the user can see what is chosen.
        s.ocr_engine = "gone";
        s.ocr_lang = "en-US";
        s.ocr_enhance = false;
    });
    auto list = json::parse(call("ocr_engines_cmd", json::object()).text);
    EXPECT_EQ(list["lang"], "en-US");
    EXPECT_EQ(list["enhance"], false);
    ASSERT_EQ(list["engines"].size(), 3u);
    auto fast = list["engines"][1];
    EXPECT_EQ(fast["name"], "fast");  // no name: the id
    EXPECT_EQ(fast["desc"], "");
    EXPECT_EQ(fast["installed"], false);  // its program is missing
    EXPECT_EQ(fast["languages"], json::array({"ch", "en"}));
    EXPECT_EQ(fast["dir"], folder.string());
    auto gone = list["engines"][2];
    EXPECT_EQ(gone["id"], "gone");
    EXPECT_EQ(gone["current"], true);
    EXPECT_EQ(gone["installed"], false);
    EXPECT_EQ(gone["desc"], "所选引擎的插件未安装（放回 plugin 目录即可恢复）");
    EXPECT_EQ(gone["dir"], (exe_dir / "plugin" / "gone").string());
    // "current" follows the saved selection, not the engine that will do the work: the system
    // engine is unmarked here although the run below falls back to it.
    EXPECT_EQ(list["engines"][0]["current"], false);

    // The run still succeeds, with the system engine and a note.
    auto run = json::parse(call("ocr_image_cmd", {{"path", picture.string()}}).text);
    EXPECT_EQ(run["engine"], "system");
    EXPECT_EQ(run["lang"], "en-US");
    EXPECT_EQ(run["fallback"], "所选识别引擎 gone 未安装，已回退系统 OCR（可在设置-插件中放置）");
}

}  // namespace
}  // namespace vistelo
