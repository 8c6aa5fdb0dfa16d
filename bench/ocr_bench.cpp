// vistelo-bench-ocr PICTURE RUNS: one recognition with a freshly made system engine (engine start
// included), then RUNS warm ones, each a whole run_ocr as ocr_image_cmd performs it; prints
// first_ms and warm_ms (the median) and the lines of the last run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/src/image_loader.h"
#include "platform/text_recognizer.h"
#include "src/ocr.h"

int main(int argc, char** argv) {
    using namespace vistelo;
    if (argc != 3) {
        std::fprintf(stderr, "usage: vistelo-bench-ocr PICTURE RUNS\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[2]));
    AppSettings settings;
    settings.ocr_lang = "zh-Hans-CN";
    auto engine = platform::make_tesseract_recognizer();
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::duration d) {
        return std::chrono::duration<double, std::milli>(d).count();
    };

    auto start = Clock::now();
    auto first = run_ocr(argv[1], std::nullopt, settings, *engine);
    const double first_ms = ms(Clock::now() - start);
    if (!first) {
        std::fprintf(stderr, "%s\n", first.error().c_str());
        return 1;
    }
    std::vector<double> warm;
    Result<OcrResult> last = first;
    for (int i = 0; i < runs; ++i) {
        start = Clock::now();
        last = run_ocr(argv[1], std::nullopt, settings, *engine);
        warm.push_back(ms(Clock::now() - start));
    }
    std::sort(warm.begin(), warm.end());
    std::printf("first_ms %.1f\nwarm_ms %.1f\nlines %zu\nprep %s\n", first_ms,
                warm[warm.size() / 2], last->lines.size(), last->prep.value_or("-").c_str());
    for (auto& l : last->lines) std::printf("| %s\n", l.text.c_str());

    // Where the time goes: the preparation alone, and starting an engine on an empty picture.
    auto decoded = decode_for_display(argv[1]);
    if (!decoded) return 1;
    start = Clock::now();
    auto rgba = crop_rgba8(*decoded, {0, 0, (*decoded)->width(), (*decoded)->height()});
    if (!rgba) return 1;
    auto prepared = prepare_ocr_image(*rgba, 2200, true);
    std::printf("prep_ms %.1f\n", ms(Clock::now() - start));
    auto fresh = platform::make_tesseract_recognizer();
    std::vector<std::uint8_t> blank(64 * 64 * 3, 255);
    start = Clock::now();
    (void)fresh->recognize("chi_sim+eng", {blank.data(), 64, 64});
    std::printf("engine_start_ms %.1f\n", ms(Clock::now() - start));
    auto rgb = rgba_over_white(prepared.image);
    start = Clock::now();
    (void)fresh->recognize("chi_sim+eng",
                           {rgb.data(), prepared.image->width(), prepared.image->height()});
    std::printf("recognize_ms %.1f\n", ms(Clock::now() - start));
    return 0;
}
