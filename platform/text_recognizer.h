// The system's text recogniser: Tesseract with the language data the system has installed.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vistelo {

struct RecognizedWord {
    std::string text;
    double x = 0, y = 0, w = 0, h = 0;  // pixels of the picture given
};

struct RecognizedLine {
    std::string text;  // the words joined by single spaces, as the recogniser reported them
    std::vector<RecognizedWord> words;
};

// An opaque 8-bit RGB picture, rows tightly packed (width * 3 bytes).
struct RgbPixels {
    const std::uint8_t* data = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

class TextRecognizer {
  public:
    virtual ~TextRecognizer() = default;

    // The data names of the installed languages ("chi_sim", "eng"), sorted; read afresh on every
    // call from the data folder, without starting an engine.
    virtual std::vector<std::string> installed_languages() = 0;

    // Recognises `picture` with the languages `languages` ("chi_sim+eng"); lines in reading
    // order. Blocking: the first call for a language set starts its engine (a few hundred
    // milliseconds), later calls reuse it. Safe to call from several threads at once.
    virtual Result<std::vector<RecognizedLine>> recognize(const std::string& languages,
                                                          const RgbPixels& picture) = 0;
};

namespace platform {

// The folder Tesseract's language data is read from: $TESSDATA_PREFIX when set, else the first
// existing system folder (Debian's /usr/share/tesseract-ocr/5/tessdata first). Empty when none.
std::filesystem::path tessdata_dir();

// Tesseract through its C++ interface, one engine per language set kept in a small pool.
std::shared_ptr<TextRecognizer> make_tesseract_recognizer();

}  // namespace platform

}  // namespace vistelo
