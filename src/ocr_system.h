// The system recognition engine: Tesseract with the installed language data, chosen by the
// user's language tag or locale.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/text_recognizer.h"
#include "src/settings/record.h"

namespace vistelo {

// What the system engine tells the user when no language data is installed.
inline constexpr const char* kNoSystemOcrText =
    "系统未安装 OCR 组件（请安装 tesseract-ocr-chi-sim 等语言包）";

// One language the system engine may be created for.
struct SystemOcrLanguage {
    std::string tag;   // "zh-Hans-CN"
    std::string data;  // Tesseract's data name, "chi_sim"
    std::string name;  // display name, "中文(简体)"
};

// The table entry of a data name; an unknown one stands for itself.
SystemOcrLanguage system_ocr_language(const std::string& data);

// The data name a language tag asks for ("zh-Hans-CN", "zh_CN", "en-US", "chi_sim"), or none.
std::optional<std::string> ocr_data_for_tag(const std::string& tag);

// The recogniser the engine would be created with.
struct SystemOcrEngine {
    SystemOcrLanguage language;  // its tag is the `lang` of a result
    std::string languages;       // the data set handed to Tesseract ("chi_sim+eng")
};

// With a tag whose data is installed, that language; otherwise the user's locale languages
// ($LANGUAGE, $LC_ALL, $LC_MESSAGES, $LANG) in order, then English, then any installed language;
// none when no language is installed. Chinese, Japanese and Korean sets also load English when it
// is installed, as such text routinely carries Latin words.
std::optional<SystemOcrEngine> create_system_ocr_engine(const std::optional<std::string>& tag,
                                                        const std::vector<std::string>& installed);

// The data name of the user's locale default, when installed.
std::optional<std::string> locale_default_ocr_data(const std::vector<std::string>& installed);

// Whether recognition is available with these settings: an installed plug-in is selected, or the
// system engine has a language.
bool ocr_available(const AppSettings& settings, TextRecognizer& recognizer);

}  // namespace vistelo
