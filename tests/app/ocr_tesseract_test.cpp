// Recognition with the real system engine (Tesseract and its installed language data) on a
// picture the test renders itself with ImageMagick and a CJK font.
#include <gtest/gtest.h>

#include <thread>

#include "platform/process_runner.h"
#include "src/ocr.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

constexpr const char* kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Draws an English and a Chinese line into a PNG.
void draw_lines(const fs::path& picture) {
    // The two offsets place the start of each baseline, so both lines begin near x = 40 and the
    // Chinese one sits 110 pixels lower.
    platform::ProcessCommand convert{
        "convert",
        {"-size", "1000x260", "xc:white", "-font", kFont, "-pointsize", "44", "-fill", "black",
         "-annotate", "+40+90", "Recognition works 2026", "-annotate", "+40+200", "文字识别测试",
         picture.string()},
        {},
        {}};
    auto drawn = platform::run_process_with_timeout(convert, 60, "convert");
    // A fatal assertion leaves just this helper, so callers wrap the call in
    // ASSERT_NO_FATAL_FAILURE to stop the test as well.
    ASSERT_TRUE(drawn && drawn->exit_code == 0) << (drawn ? drawn->stderr_bytes : drawn.error());
}

TEST(OcrTesseract, RecognisesEnglishAndChineseLinesWithWordBoxesInside) {
    testing::TempHome home;
    auto picture = home.root() / "lines.png";
    ASSERT_NO_FATAL_FAILURE(draw_lines(picture));

    AppSettings settings;
    // This tag selects the English data along with the Chinese when both are installed, which lets
    // one run read both lines.
    settings.ocr_lang = "zh-Hans-CN";
    auto engine = platform::make_tesseract_recognizer();
    auto result = run_ocr(picture.string(), std::nullopt, settings, *engine);
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->lang, "zh-Hans-CN");
    EXPECT_EQ(result->width, 1000u);

    std::vector<std::string> texts;
    for (auto& line : result->lines) {
        texts.push_back(line.text);
        ASSERT_FALSE(line.words.empty()) << line.text;
        for (auto& w : line.words) {
            // Boxes are scaled back from the prepared picture, so the comparisons leave a little
            // room for floating-point rounding.
            EXPECT_GE(w.x, line.x - 1e-6) << w.text;
            EXPECT_GE(w.y, line.y - 1e-6) << w.text;
            EXPECT_LE(w.x + w.w, line.x + line.w + 1e-6) << w.text;
            EXPECT_LE(w.y + w.h, line.y + line.h + 1e-6) << w.text;
        }
        EXPECT_GE(line.x, 0);
        EXPECT_LE(line.x + line.w, 1000);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"Recognition works 2026", "文字识别测试"}));
    // The English line lies above the Chinese one, where it was drawn.
    ASSERT_EQ(result->lines.size(), 2u);
    EXPECT_LT(result->lines[0].y + result->lines[0].h, result->lines[1].y + 1);
    // The 8 pixels allow for the blank space before the first letter and for how tightly the
    // engine draws its boxes.
    EXPECT_NEAR(result->lines[0].x, 40, 8);
}

TEST(OcrTesseract, ConcurrentRunsEachGetAnEngine) {
    testing::TempHome home;
    auto picture = home.root() / "lines.png";
    ASSERT_NO_FATAL_FAILURE(draw_lines(picture));
    AppSettings settings;
    settings.ocr_lang = "en-US";
    auto engine = platform::make_tesseract_recognizer();
    std::vector<std::string> texts[3];
    std::vector<std::thread> runs;
    // `t` refers to an array element, so capturing it by reference stays valid after the loop step
    // ends. Each thread writes to its own vector, while the engine, settings and picture are
    // shared.
    for (auto& t : texts)
        runs.emplace_back([&] {
            auto r = run_ocr(picture.string(), std::nullopt, settings, *engine);
            // A failed run leaves its vector empty, and the comparisons after the joins then
            // report it from the main thread.
            if (r)
                for (auto& l : r->lines) t.push_back(l.text);
        });
    for (auto& r : runs) r.join();
    ASSERT_FALSE(texts[0].empty());
    EXPECT_EQ(texts[0][0], "Recognition works 2026");
    EXPECT_EQ(texts[1], texts[0]);
    EXPECT_EQ(texts[2], texts[0]);
}

TEST(OcrTesseract, MissingLanguageDataIsReported) {
    testing::TempHome home;
    fs::create_directories(home.root() / "tessdata");
    auto engine = platform::make_tesseract_recognizer();
    // Three bytes per pixel with no row padding: 32 * 32 * 3 = 3072.
    std::vector<std::uint8_t> white(32 * 32 * 3, 255);
    auto unknown = engine->recognize("xyz", {white.data(), 32, 32});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "加载识别语言数据失败: xyz");

    // The engine object already exists, so the empty list below shows that the variable is
    // consulted at the time of the call, not fixed at creation.
    setenv("TESSDATA_PREFIX", (home.root() / "tessdata").c_str(), 1);
    EXPECT_TRUE(engine->installed_languages().empty());
    auto picture = home.root() / "lines.png";
    ASSERT_NO_FATAL_FAILURE(draw_lines(picture));
    auto none = run_ocr(picture.string(), std::nullopt, AppSettings{}, *engine);
    // Cleared before the result is examined, because the ASSERT that follows returns from the test
    // on failure and the variable belongs to the whole process.
    unsetenv("TESSDATA_PREFIX");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), "系统未安装 OCR 组件（请安装 tesseract-ocr-chi-sim 等语言包）");
}

}  // namespace
}  // namespace vistelo
