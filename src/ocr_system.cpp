/*
 * Turns a language tag, or failing that the user's locale, into the Tesseract data set to load.
 * create_system_ocr_engine drives this: ocr_data_for_tag maps a tag to a data name, the name
 * counts only when it is in the caller's list of installed data, and locale_default_ocr_data runs
 * the locale names through the same mapping. ocr_available makes the same choice from the settings
 * and keeps only whether there was one.
 */
#include "src/ocr_system.h"

#include <algorithm>

#include "base/text.h"
#include "platform/known_folders.h"
#include "src/ocr.h"

namespace vistelo {

namespace {

struct LanguageRow {
    const char* tag;
    const char* data;
    const char* name;
};

// Apart from the two Chinese rows, each primary language occurs once, so the search by primary
// language in ocr_data_for_tag has a single answer.
constexpr LanguageRow kLanguages[] = {
    {"zh-Hans-CN", "chi_sim", "中文(简体)"},
    {"zh-Hant-TW", "chi_tra", "中文(繁体)"},
    {"en-US", "eng", "英语"},
    {"ja-JP", "jpn", "日语"},
    {"ko-KR", "kor", "韩语"},
    {"fr-FR", "fra", "法语"},
    {"de-DE", "deu", "德语"},
    {"es-ES", "spa", "西班牙语"},
    {"it-IT", "ita", "意大利语"},
    {"pt-PT", "por", "葡萄牙语"},
    {"ru-RU", "rus", "俄语"},
};

bool installed_has(const std::vector<std::string>& installed, const std::string& data) {
    return std::find(installed.begin(), installed.end(), data) != installed.end();
}

// The locale names of the environment, most wanted first ("zh_CN", "en").
std::vector<std::string> locale_languages() {
    std::vector<std::string> out;
    auto add = [&](std::string v) {
        // Cuts the encoding and modifier: "zh_CN.UTF-8" becomes "zh_CN", and "C.UTF-8" becomes
        // "C", which is then dropped.
        v = v.substr(0, v.find_first_of(".@"));
        if (v.empty() || v == "C" || v == "POSIX") return;
        out.push_back(std::move(v));
    };
    if (auto list = platform::env_var("LANGUAGE")) {
        std::string rest = *list;
        std::size_t at = 0;
        // Equality is allowed so that a list ending in a colon takes one last, empty piece, which
        // add drops; substr would throw only beyond the size.
        while (at <= rest.size()) {
            auto colon = rest.find(':', at);
            add(rest.substr(at, colon == std::string::npos ? std::string::npos : colon - at));
            if (colon == std::string::npos) break;
            at = colon + 1;
        }
    }
    // Even a value of "C" ends the search, so LANG is not consulted behind an LC_ALL of "C".
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (auto v = platform::env_var(var); v && !v->empty()) {
            add(*v);
            break;  // the first one set is the one in force
        }
    return out;
}

}  // namespace

SystemOcrLanguage system_ocr_language(const std::string& data) {
    for (auto& row : kLanguages)
        if (data == row.data) return {row.tag, row.data, row.name};
    return {data, data, data};
}

std::optional<std::string> ocr_data_for_tag(const std::string& tag) {
    std::string t = ascii_lower(tag);
    // "zh_CN" becomes "zh-cn". A data name such as "chi_sim" becomes "chi-sim", matches no row and
    // is returned from the untouched tag at the end.
    std::replace(t.begin(), t.end(), '_', '-');
    if (t.empty()) return std::nullopt;
    for (auto& row : kLanguages)
        if (t == ascii_lower(row.tag) || t == row.data) return std::string(row.data);
    auto primary = t.substr(0, t.find('-'));
    if (primary == "zh") {
        // "zh_HK" gives chi_tra; "zh" and "zh_SG" carry none of these marks and give chi_sim.
        for (const char* trad : {"-hant", "-tw", "-hk", "-mo"})
            if (t.find(trad) != std::string::npos) return std::string("chi_tra");
        return std::string("chi_sim");
    }
    // Regions without a row of their own land here: "en_GB" has the primary "en" and gives "eng".
    for (auto& row : kLanguages) {
        std::string row_primary = row.tag;
        row_primary = ascii_lower(row_primary.substr(0, row_primary.find('-')));
        if (primary == row_primary) return std::string(row.data);
    }
    // Any other installed data name may be asked for directly ("vie", "chi_sim_vert").
    if (tag.find_first_of("/\\.") == std::string::npos) return tag;
    return std::nullopt;
}

std::optional<std::string> locale_default_ocr_data(const std::vector<std::string>& installed) {
    for (auto& name : locale_languages()) {
        auto data = ocr_data_for_tag(name);
        if (data && installed_has(installed, *data)) return data;
    }
    if (installed_has(installed, "eng")) return std::string("eng");
    return std::nullopt;
}

std::optional<SystemOcrEngine> create_system_ocr_engine(const std::optional<std::string>& tag,
                                                        const std::vector<std::string>& installed) {
    std::optional<std::string> data;
    if (tag && !tag->empty()) {
        data = ocr_data_for_tag(*tag);
        // Dropping the name lets the locale decide, as if no tag had been given.
        if (data && !installed_has(installed, *data)) data.reset();
    }
    if (!data) data = locale_default_ocr_data(installed);
    // Any installed language is better than none.
    if (!data && !installed.empty()) data = installed.front();
    if (!data) return std::nullopt;
    SystemOcrEngine engine{system_ocr_language(*data), *data};
    const bool cjk = data->starts_with("chi_") || *data == "jpn" || *data == "kor";
    if (cjk && installed_has(installed, "eng")) engine.languages += "+eng";
    return engine;
}

bool ocr_available(const AppSettings& settings, TextRecognizer& recognizer) {
    auto choice = select_ocr_engine(settings);
    if (choice.plugin) return true;
    return create_system_ocr_engine(choice.lang, recognizer.installed_languages()).has_value();
}

}  // namespace vistelo
