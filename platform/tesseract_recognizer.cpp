// Tesseract engines are expensive to start (the language data is read and the networks are
// built: a few hundred milliseconds) and cheap to reuse, so each language set keeps its started
// engines in a small pool. An engine serves one recognition at a time; concurrent runs of one set
// start a second engine, and only a few idle ones are kept.
#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include "platform/known_folders.h"
#include "platform/text_recognizer.h"

namespace vistelo {

namespace platform {

std::filesystem::path tessdata_dir() {
    namespace fs = std::filesystem;
    if (auto prefix = env_var("TESSDATA_PREFIX"); prefix && !prefix->empty()) return *prefix;
    for (const char* dir :
         {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        std::error_code ec;
        if (fs::is_directory(dir, ec)) return dir;
    }
    return {};
}

namespace {

using Engine = std::unique_ptr<tesseract::TessBaseAPI>;

constexpr std::size_t kIdlePerSet = 2;
constexpr std::size_t kSetsKept = 3;

struct EnginePool {
    std::mutex mutex;
    std::map<std::string, std::vector<Engine>> idle;
    std::deque<std::string> recent;  // language sets, most recently returned last
};

std::string owned_text(char* text) {
    std::string out = text ? text : "";
    delete[] text;
    return out;
}

class TesseractRecognizer : public TextRecognizer {
  public:
    std::vector<std::string> installed_languages() override {
        namespace fs = std::filesystem;
        std::vector<std::string> out;
        auto dir = tessdata_dir();
        if (dir.empty()) return out;
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const auto& p = it->path();
            if (p.extension() != ".traineddata") continue;
            auto name = p.stem().string();
            // "osd" detects orientation and script; it recognises no language.
            if (name.empty() || name == "osd" || name == "equ") continue;
            std::error_code fe;
            if (fs::is_regular_file(p, fe)) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    Result<std::vector<RecognizedLine>> recognize(const std::string& languages,
                                                  const RgbPixels& picture) override {
        if (!picture.data || picture.width == 0 || picture.height == 0)
            return fail("识别失败: 图片为空");
        auto engine = TRY(acquire(languages));
        engine->SetImage(picture.data, static_cast<int>(picture.width),
                         static_cast<int>(picture.height), 3, static_cast<int>(picture.width) * 3);
        if (engine->Recognize(nullptr) != 0) {
            engine->Clear();
            release(languages, std::move(engine));
            return fail("识别失败: Tesseract 未能完成识别");
        }
        auto lines = read_lines(*engine);
        engine->Clear();
        release(languages, std::move(engine));
        return lines;
    }

  private:
    Result<Engine> acquire(const std::string& languages) {
        {
            std::lock_guard lock(pool_.mutex);
            auto it = pool_.idle.find(languages);
            if (it != pool_.idle.end() && !it->second.empty()) {
                Engine e = std::move(it->second.back());
                it->second.pop_back();
                return e;
            }
        }
        auto dir = tessdata_dir();
        auto engine = std::make_unique<tesseract::TessBaseAPI>();
        // Tesseract reports its estimates on standard error; the program's log is elsewhere.
        engine->SetVariable("debug_file", "/dev/null");
        if (dir.empty() ||
            engine->Init(dir.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0)
            return fail("加载识别语言数据失败: " + languages);
        engine->SetVariable("debug_file", "/dev/null");
        return engine;
    }

    void release(const std::string& languages, Engine engine) {
        std::vector<Engine> dropped;  // ended outside the lock
        std::lock_guard lock(pool_.mutex);
        auto& slot = pool_.idle[languages];
        if (slot.size() < kIdlePerSet)
            slot.push_back(std::move(engine));
        else
            dropped.push_back(std::move(engine));
        auto& recent = pool_.recent;
        recent.erase(std::remove(recent.begin(), recent.end(), languages), recent.end());
        recent.push_back(languages);
        while (recent.size() > kSetsKept) {
            auto old = pool_.idle.find(recent.front());
            if (old != pool_.idle.end()) {
                for (auto& e : old->second) dropped.push_back(std::move(e));
                pool_.idle.erase(old);
            }
            recent.pop_front();
        }
    }

    static std::vector<RecognizedLine> read_lines(tesseract::TessBaseAPI& engine) {
        std::vector<RecognizedLine> lines;
        std::unique_ptr<tesseract::ResultIterator> it(engine.GetIterator());
        if (!it) return lines;
        constexpr auto kLine = tesseract::RIL_TEXTLINE;
        constexpr auto kWord = tesseract::RIL_WORD;
        do {
            if (it->Empty(kWord)) continue;
            if (lines.empty() || it->IsAtBeginningOf(kLine)) lines.emplace_back();
            RecognizedWord word;
            word.text = owned_text(it->GetUTF8Text(kWord));
            int left = 0, top = 0, right = 0, bottom = 0;
            if (!it->BoundingBox(kWord, &left, &top, &right, &bottom)) continue;
            word.x = left;
            word.y = top;
            word.w = right - left;
            word.h = bottom - top;
            auto& line = lines.back();
            if (!line.words.empty()) line.text += ' ';
            line.text += word.text;
            line.words.push_back(std::move(word));
        } while (it->Next(kWord));
        return lines;
    }

    EnginePool pool_;
};

}  // namespace

std::shared_ptr<TextRecognizer> make_tesseract_recognizer() {
    return std::make_shared<TesseractRecognizer>();
}

}  // namespace platform

}  // namespace vistelo
