// Tesseract engines are expensive to start (the language data is read and the networks are
// built: a few hundred milliseconds) and cheap to reuse, so each language set keeps its started
// engines in a small pool. An engine serves one recognition at a time; concurrent runs of one set
// start a second engine, and only a few idle ones are kept.
#include <tesseract/capi.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <system_error>

#include "base/shared_library.h"
#include "platform/known_folders.h"
#include "platform/text_recognizer.h"

namespace vistelo {

namespace platform {

std::filesystem::path tessdata_dir() {
    namespace fs = std::filesystem;
    // An empty variable counts as unset. A set one is returned without a look at the disk, so the
    // system folders below are then not tried.
    if (auto prefix = env_var("TESSDATA_PREFIX"); prefix && !prefix->empty()) return *prefix;
    for (const char* dir :
         {"/usr/share/tesseract-ocr/5/tessdata", "/usr/share/tesseract-ocr/4.00/tessdata",
          "/usr/share/tessdata", "/usr/local/share/tessdata"}) {
        // With an error code the test does not throw; a folder that cannot be examined counts as
        // absent and the next one is tried.
        std::error_code ec;
        if (fs::is_directory(dir, ec)) return dir;
    }
    return {};
}

namespace {

// Tesseract is opened by the first recognition, through its C interface: linked, it and the
// libraries under it (Leptonica, libarchive, libcurl with its TLS, LDAP and SSH libraries) were
// loaded by every start of the viewer, about 7 MB of relocated pages that few runs use.
struct Tess {
    decltype(&TessBaseAPICreate) create = nullptr;
    decltype(&TessBaseAPIDelete) destroy = nullptr;
    decltype(&TessBaseAPISetVariable) set_variable = nullptr;
    decltype(&TessBaseAPIInit2) init = nullptr;
    decltype(&TessBaseAPISetImage) set_image = nullptr;
    decltype(&TessBaseAPIRecognize) recognize = nullptr;
    decltype(&TessBaseAPIClear) clear = nullptr;
    decltype(&TessBaseAPIGetIterator) get_iterator = nullptr;
    decltype(&TessResultIteratorDelete) iterator_delete = nullptr;
    decltype(&TessResultIteratorGetPageIteratorConst) page_iterator = nullptr;
    decltype(&TessPageIteratorIsAtBeginningOf) is_at_beginning_of = nullptr;
    decltype(&TessPageIteratorBoundingBox) bounding_box = nullptr;
    decltype(&TessResultIteratorGetUTF8Text) utf8_text = nullptr;
    decltype(&TessResultIteratorNext) next = nullptr;
    decltype(&TessDeleteText) delete_text = nullptr;
};

// The first name that cannot be bound ends the filling with its error, so callers get either a
// complete table or a failure, and need no null checks on single functions.
const Result<Tess>& tesseract_library() {
    return SharedLibrary::table<Tess>(
        "libtesseract.so.5", [](SharedLibrary& l, Tess& t) -> Result<void> {
            TRY_VOID(l.bind(t.create, "TessBaseAPICreate"));
            TRY_VOID(l.bind(t.destroy, "TessBaseAPIDelete"));
            TRY_VOID(l.bind(t.set_variable, "TessBaseAPISetVariable"));
            TRY_VOID(l.bind(t.init, "TessBaseAPIInit2"));
            TRY_VOID(l.bind(t.set_image, "TessBaseAPISetImage"));
            TRY_VOID(l.bind(t.recognize, "TessBaseAPIRecognize"));
            TRY_VOID(l.bind(t.clear, "TessBaseAPIClear"));
            TRY_VOID(l.bind(t.get_iterator, "TessBaseAPIGetIterator"));
            TRY_VOID(l.bind(t.iterator_delete, "TessResultIteratorDelete"));
            TRY_VOID(l.bind(t.page_iterator, "TessResultIteratorGetPageIteratorConst"));
            TRY_VOID(l.bind(t.is_at_beginning_of, "TessPageIteratorIsAtBeginningOf"));
            TRY_VOID(l.bind(t.bounding_box, "TessPageIteratorBoundingBox"));
            TRY_VOID(l.bind(t.utf8_text, "TessResultIteratorGetUTF8Text"));
            TRY_VOID(l.bind(t.next, "TessResultIteratorNext"));
            TRY_VOID(l.bind(t.delete_text, "TessDeleteText"));
            return ok();
        });
}

// Engines exist only once the library is open.
const Tess& tess() { return *tesseract_library(); }

// Lets unique_ptr end an engine through the loaded table, as nothing is linked against Tesseract
// directly.
struct EngineEnd {
    void operator()(TessBaseAPI* engine) const { tess().destroy(engine); }
};
using Engine = std::unique_ptr<TessBaseAPI, EngineEnd>;

// Counts idle engines only, not running ones: three concurrent runs of "eng" use three engines,
// and the last one returned is ended.
constexpr std::size_t kIdlePerSet = 2;
constexpr std::size_t kSetsKept = 3;

// The mutex guards both containers. A set enters them together in release and leaves them together
// there, so every key of `idle` is listed once in `recent`, even while its vector is empty because
// its engines are running.
struct EnginePool {
    std::mutex mutex;
    std::map<std::string, std::vector<Engine>> idle;
    std::deque<std::string> recent;  // language sets, most recently returned last
};

// Takes over a string allocated by Tesseract: it is copied, then freed with the library's own
// function, since its allocation is not ours to free. Null gives an empty string.
std::string owned_text(char* text) {
    std::string out = text ? text : "";
    if (text) tess().delete_text(text);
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
        // A folder that cannot be opened gives an empty list; an error midway ends the loop with
        // the names found so far. Subfolders are not entered.
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const auto& p = it->path();
            if (p.extension() != ".traineddata") continue;
            auto name = p.stem().string();
            // "osd" detects orientation and script; it recognises no language.
            if (name.empty() || name == "osd" || name == "equ") continue;
            // Separate from `ec`, so that one unreadable entry is skipped without ending the loop.
            std::error_code fe;
            if (fs::is_regular_file(p, fe)) out.push_back(name);
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    Result<std::vector<RecognizedLine>> recognize(const std::string& languages,
                                                  const RgbPixels& picture) override {
        // Tested before acquire, so that an empty picture never starts an engine.
        if (!picture.data || picture.width == 0 || picture.height == 0)
            return fail("识别失败: 图片为空");
        // The engine now belongs to this call alone, so recognition runs without the pool's lock.
        auto engine = TRY(acquire(languages));
        // Three bytes per pixel and no padding between rows: a picture 640 wide has rows of 1920
        // bytes.
        tess().set_image(engine.get(), picture.data, static_cast<int>(picture.width),
                         static_cast<int>(picture.height), 3, static_cast<int>(picture.width) * 3);
        if (tess().recognize(engine.get(), nullptr) != 0) {
            // A failed run does not cost the engine: it is emptied of picture and results and goes
            // back for reuse.
            tess().clear(engine.get());
            release(languages, std::move(engine));
            return fail("识别失败: Tesseract 未能完成识别");
        }
        // The words must be copied out before clear, which frees the results the iterator walks.
        auto lines = read_lines(engine.get());
        tess().clear(engine.get());
        release(languages, std::move(engine));
        return lines;
    }

  private:
    Result<Engine> acquire(const std::string& languages) {
        if (const Result<Tess>& library = tesseract_library(); !library)
            return fail("识别失败: " + library.error());
        {
            // The lock covers only the lookup. Starting an engine below is slow and would
            // otherwise hold up runs of every other set; two threads that both find nothing each
            // start their own.
            std::lock_guard lock(pool_.mutex);
            auto it = pool_.idle.find(languages);
            if (it != pool_.idle.end() && !it->second.empty()) {
                Engine e = std::move(it->second.back());
                // Removes the emptied pointer left by the move, so a slot holds only usable
                // engines.
                it->second.pop_back();
                return e;
            }
        }
        auto dir = tessdata_dir();
        // Owned from the start, so the failure returns below end it.
        Engine engine(tess().create());
        if (!engine) return fail("加载识别语言数据失败: " + languages);
        // Tesseract reports its estimates on standard error; the program's log is elsewhere.
        tess().set_variable(engine.get(), "debug_file", "/dev/null");
        if (dir.empty() ||
            tess().init(engine.get(), dir.c_str(), languages.c_str(), tesseract::OEM_DEFAULT) != 0)
            return fail("加载识别语言数据失败: " + languages);
        tess().set_variable(engine.get(), "debug_file", "/dev/null");
        return engine;
    }

    void release(const std::string& languages, Engine engine) {
        // Locals are destroyed in reverse order, so being declared before the lock makes these
        // engines end after it is released.
        std::vector<Engine> dropped;  // ended outside the lock
        std::lock_guard lock(pool_.mutex);
        auto& slot = pool_.idle[languages];
        if (slot.size() < kIdlePerSet)
            slot.push_back(std::move(engine));
        else
            dropped.push_back(std::move(engine));
        auto& recent = pool_.recent;
        // Taking out the old entry first keeps each set listed once. With a, b, c listed,
        // returning a gives b, c, a; returning d then gives b, c, a, d, and b is dropped.
        recent.erase(std::remove(recent.begin(), recent.end(), languages), recent.end());
        recent.push_back(languages);
        while (recent.size() > kSetsKept) {
            auto old = pool_.idle.find(recent.front());
            if (old != pool_.idle.end()) {
                // Moved out first, so that the erase under the lock destroys only empty pointers.
                // Engines of this set still running are unaffected and list it again when
                // returned.
                for (auto& e : old->second) dropped.push_back(std::move(e));
                pool_.idle.erase(old);
            }
            recent.pop_front();
        }
    }

    static std::vector<RecognizedLine> read_lines(TessBaseAPI* engine) {
        const Tess& t = tess();
        std::vector<RecognizedLine> lines;
        struct IteratorEnd {
            void operator()(TessResultIterator* it) const { tess().iterator_delete(it); }
        };
        std::unique_ptr<TessResultIterator, IteratorEnd> it(t.get_iterator(engine));
        if (!it) return lines;
        // A view of the same iterator, not a second object: it advances with `next` and must not
        // be deleted separately.
        const TessPageIterator* page = t.page_iterator(it.get());
        constexpr auto kLine = tesseract::RIL_TEXTLINE;
        constexpr auto kWord = tesseract::RIL_WORD;
        do {
            // An empty element has no text (the C interface has no test of its own for it).
            char* text = t.utf8_text(it.get(), kWord);
            // In a do-while loop `continue` goes to the condition, so the iterator still advances.
            if (!text) continue;
            // The first word with text opens a line even if it is not at a line's beginning, so
            // `lines.back()` below is valid.
            if (lines.empty() || t.is_at_beginning_of(page, kLine)) lines.emplace_back();
            RecognizedWord word;
            word.text = owned_text(text);
            int left = 0, top = 0, right = 0, bottom = 0;
            // A word without a box is left out of both the line's text and its words, which keeps
            // the two in step.
            if (!t.bounding_box(page, kWord, &left, &top, &right, &bottom)) continue;
            word.x = left;
            word.y = top;
            // Corners become a size: left 10 and right 50 give a width of 40.
            word.w = right - left;
            word.h = bottom - top;
            auto& line = lines.back();
            if (!line.words.empty()) line.text += ' ';
            line.text += word.text;
            line.words.push_back(std::move(word));
        } while (t.next(it.get(), kWord));
        return lines;
    }

    EnginePool pool_;
};

}  // namespace

// Each recogniser has its own pool, so engines are reused only by callers sharing this object.
std::shared_ptr<TextRecognizer> make_tesseract_recognizer() {
    return std::make_shared<TesseractRecognizer>();
}

}  // namespace platform

}  // namespace vistelo
