// A text recogniser with installed languages and answers set by the test; it keeps what it was
// asked.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/text_recognizer.h"

namespace vistelo::fakes {

class FakeTextRecognizer : public TextRecognizer {
  public:
    std::vector<std::string> installed_languages() override {
        std::lock_guard lock(mutex);
        return installed;
    }

    Result<std::vector<RecognizedLine>> recognize(const std::string& languages,
                                                  const RgbPixels& picture) override {
        std::lock_guard lock(mutex);
        asked_languages.push_back(languages);
        last_width = picture.width;
        last_height = picture.height;
        last_pixels.assign(picture.data,
                           picture.data + std::size_t(picture.width) * picture.height * 3);
        if (error) return fail(*error);
        return lines;
    }

    std::mutex mutex;
    std::vector<std::string> installed{"chi_sim", "eng"};
    std::vector<RecognizedLine> lines;  // the answer of every recognition
    std::optional<std::string> error;   // set: every recognition fails with this text
    std::vector<std::string> asked_languages;
    std::uint32_t last_width = 0, last_height = 0;
    std::vector<std::uint8_t> last_pixels;
};

}  // namespace vistelo::fakes
