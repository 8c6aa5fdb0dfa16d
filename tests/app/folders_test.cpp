/*
 * Exercises the folder, thumbnail and cache commands through a real Dispatcher that has every
 * command registered, so argument checks, command bodies and reply text are tested together. A
 * test writes its pictures below a TempHome, sends a command with Harness::call and inspects the
 * Answer that the reply callback filled in. Whether a folder is being watched does not show in a
 * reply, so Harness::watched reads it from the WatcherState in the shared Context. The text-body
 * test installs its own bodies under existing command names before it calls them.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "core/src/encode_image.h"
#include "core/src/image_loader.h"
#include "src/commands/commands.h"
#include "src/dir_watcher.h"
#include "src/dispatcher.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;
using testing::write_file;

// One reply. On success value and text hold the same JSON, parsed and as sent, so a test can check
// key order and escaping in text; on failure only error is filled.
struct Answer {
    bool ok = false;
    json value;
    std::string text;
    std::string error;
};

class Harness {
  public:
    Harness() : d(ctx) { register_all_commands(d); }

    // Turns the callback reply into a return value by blocking until it arrives, for at most ten
    // seconds. After a timeout the expectation fails and the Answer still has its defaults, so ok
    // is false.
    Answer call(const std::string& name, json payload) {
        struct State {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
            Answer a;
        };
        // Shared with the callback, because a reply that comes after the timeout would otherwise
        // write into a stack frame that is gone.
        auto state = std::make_shared<State>();
        d.dispatch(Call{name, std::move(payload), "main", [state](bool ok, std::string text) {
                            std::lock_guard lock(state->m);
                            state->a.ok = ok;
                            if (ok) {
                                // Parsing has to come before the move below, which empties text.
                                state->a.value = json::parse(text);
                                state->a.text = std::move(text);
                            } else {
                                state->a.error = std::move(text);
                            }
                            state->done = true;
                            state->cv.notify_all();
                        }});
        std::unique_lock lock(state->m);
        // The predicate is tested before sleeping, so a reply that arrived during dispatch is not
        // missed, and a spurious wake-up goes back to waiting.
        state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->done; });
        EXPECT_TRUE(state->done) << name;
        return state->a;
    }

    // Path being watched, or an empty string when there is no watcher. The path is copied while
    // the lock is held, so a later change of watcher cannot touch the result. It relies on
    // registration having put a WatcherState into the context.
    std::string watched() {
        auto& s = *ctx.find<WatcherState>();
        std::lock_guard lock(s.mutex);
        return s.watcher ? s.watcher->path() : std::string();
    }

    // Must stay above d, which is built from it and has to be destroyed first.
    Context ctx;
    Dispatcher d;
};

TEST(FolderCommands, ScanFolderRepliesWithEntryRecords) {
    TempHome home;
    fs::path dir = home.root() / "pics";
    write_file(dir / "b10.jpg", "123");
    write_file(dir / "b9.png", "1");
    write_file(dir / "notes.txt", "1");
    Harness h;
    auto a = h.call("scan_folder", {{"dirPath", dir.string()}, {"watch", false}});
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.value.size(), 2u);
    // Numbers inside names compare by value: 9 comes before 10, so b10.jpg is second although
    // plain text order would put it first. notes.txt is left out, which makes two entries from
    // three files.
    const json& e = a.value[1];
    EXPECT_EQ(e["path"], (dir / "b10.jpg").string());
    EXPECT_EQ(e["name"], "b10.jpg");
    EXPECT_EQ(e["size"], 3);
    EXPECT_TRUE(e["modified"].is_number_unsigned());
    // Exactly path, name, size and modified; a new field in the record has to be added here too.
    EXPECT_EQ(e.size(), 4u);
    EXPECT_EQ(h.watched(), "") << "watch false starts no watcher";

    // A missing folder is an empty listing, not an error.
    auto missing =
        h.call("scan_folder", {{"dirPath", (home.root() / "nope").string()}, {"watch", false}});
    ASSERT_TRUE(missing.ok);
    EXPECT_EQ(missing.value, json::array());

    // A string is not accepted where a boolean belongs, and the error names both the argument and
    // the command.
    auto bad = h.call("scan_folder", {{"dirPath", dir.string()}, {"watch", "yes"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("invalid args `watch` for command `scan_folder`"), std::string::npos)
        << bad.error;
}

TEST(FolderCommands, RecordsKeepTheirKeyOrderAndNamesSurviveEscaping) {
    TempHome home;
    fs::path dir = home.root() / "odd";
    // A quote, a backslash, a newline, a tab, a control byte and a multi-byte character: each
    // needs its own care when the JSON text is written by hand. The space after \x01 also ends the
    // hex escape.
    const std::string odd = "q\"b\\s\n\t\x01 中.jpg";
    write_file(dir / odd, "x");
    write_file(dir / "sub" / "a.png", "x");
    Harness h;
    auto a = h.call("scan_folder", {{"dirPath", dir.string()}, {"watch", false}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value[0]["name"], odd);
    EXPECT_EQ(a.value[0]["path"], (dir / odd).string());
    // Key order can only be seen in the raw text, so the positions of the keys are compared there.
    EXPECT_EQ(a.text.find("[{\"path\":"), 0u) << a.text;
    EXPECT_LT(a.text.find("\"name\":"), a.text.find("\"size\":"));
    EXPECT_LT(a.text.find("\"size\":"), a.text.find("\"modified\":"));
    EXPECT_NE(a.text.find("q\\\"b\\\\s\\n\\t\\u0001 中.jpg"), std::string::npos) << a.text;

    auto tree = h.call("get_folder_tree", {{"dirPath", dir.string()}});
    ASSERT_TRUE(tree.ok);
    EXPECT_EQ(tree.text.find("{\"path\":"), 0u);
    // The root counts one image, its own; the picture in sub is not added to it. If the left text
    // were absent, find would give npos, the largest value, and the comparison would fail.
    EXPECT_LT(tree.text.find("\"image_count\":1,\"children\":[{"),
              tree.text.find("\"name\":\"sub\""));
}

TEST(FolderCommands, ListingCommandsWatchUnlessTold) {
    TempHome home;
    fs::path a = home.root() / "a", b = home.root() / "b";
    write_file(a / "1.jpg", "x");
    write_file(b / "2.jpg", "x");
    Harness h;
    ASSERT_TRUE(h.call("scan_folder", {{"dirPath", a.string()}}).ok);
    EXPECT_EQ(h.watched(), a.string());
    // A null watch counts as not given, so the watcher moves from a to b, the folder that holds
    // the file.
    ASSERT_TRUE(h.call("scan_directory_from_file",
                       {{"filePath", (b / "2.jpg").string()}, {"watch", nullptr}})
                    .ok);
    EXPECT_EQ(h.watched(), b.string());
    // False means leave the watcher as it is, not stop it: a is listed while b stays watched.
    ASSERT_TRUE(h.call("scan_folder", {{"dirPath", a.string()}, {"watch", false}}).ok);
    EXPECT_EQ(h.watched(), b.string());
    // A folder that cannot be watched leaves the listing alone and the old watcher in place.
    auto r = h.call("scan_folder", {{"dirPath", (home.root() / "gone").string()}});
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.value, json::array());
    EXPECT_EQ(h.watched(), b.string());

    // Here watching is the whole request, so the failure that scan_folder passes over is reported.
    auto w = h.call("watch_dir", {{"dir", (home.root() / "gone").string()}});
    EXPECT_FALSE(w.ok);
    EXPECT_NE(w.error.find("No such file or directory"), std::string::npos) << w.error;
    EXPECT_EQ(h.watched(), b.string());
    auto file = h.call("watch_dir", {{"dir", (a / "1.jpg").string()}});
    EXPECT_TRUE(file.ok) << "a file is watched as that file";
    EXPECT_TRUE(file.value.is_null());
}

TEST(FolderCommands, ScanDirectoryFromFileAnswersListAndIndex) {
    TempHome home;
    fs::path dir = home.root() / "d";
    for (auto n : {"x1.jpg", "x2.jpg", "x3.jpg"}) write_file(dir / n, "x");
    Harness h;
    auto a = h.call("scan_directory_from_file",
                    {{"filePath", (dir / "x3.jpg").string()}, {"watch", false}});
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.value.is_array());
    // The reply is a pair: the list of entries, then the zero-based position of the given file.
    // x3.jpg is third of three, so the index is 2.
    ASSERT_EQ(a.value.size(), 2u);
    EXPECT_EQ(a.value[0].size(), 3u);
    EXPECT_EQ(a.value[1], 2);

    // The root has no parent folder to list, and the body's own message arrives unchanged. The
    // empty path below fails differently, as an invalid argument.
    auto root = h.call("scan_directory_from_file", {{"filePath", "/"}, {"watch", false}});
    EXPECT_FALSE(root.ok);
    EXPECT_EQ(root.error, "无法获取父目录");
    auto empty = h.call("scan_directory_from_file", {{"filePath", ""}, {"watch", false}});
    EXPECT_FALSE(empty.ok);
    EXPECT_TRUE(empty.error.starts_with("invalid args `filePath`")) << empty.error;
}

TEST(FolderCommands, TreeNextFolderAndRawExtensions) {
    TempHome home;
    fs::path p = home.root() / "p";
    write_file(p / "A" / "1.jpg", "x");
    write_file(p / "B" / "2.jpg", "x");
    Harness h;
    auto tree = h.call("get_folder_tree", {{"dirPath", p.string()}});
    ASSERT_TRUE(tree.ok);
    EXPECT_EQ(tree.value["name"], "p");
    // Only pictures directly in p count, and it has none; those in A and B belong to the children.
    EXPECT_EQ(tree.value["image_count"], 0);
    ASSERT_EQ(tree.value["children"].size(), 2u);
    EXPECT_EQ(tree.value["children"][0]["path"], (p / "A").string());
    // A folder without subfolders carries an empty array, so a reader can loop over children
    // without a null check.
    EXPECT_EQ(tree.value["children"][0]["children"], json::array());

    auto next = h.call("next_image_folder", {{"curDir", (p / "A").string()}});
    ASSERT_TRUE(next.ok);
    EXPECT_EQ(next.value, (p / "B").string());
    // B is the last sibling, and the search does not wrap round to A: the answer is null.
    auto none = h.call("next_image_folder", {{"curDir", (p / "B").string()}});
    ASSERT_TRUE(none.ok);
    EXPECT_TRUE(none.value.is_null());

    auto raw = h.call("get_raw_exts_cmd", json::object());
    ASSERT_TRUE(raw.ok);
    // Pins the length and both ends of the list, so adding or reordering extensions needs a change
    // here.
    ASSERT_EQ(raw.value.size(), 27u);
    EXPECT_EQ(raw.value.front(), "arw");
    EXPECT_EQ(raw.value.back(), "raw");
}

}  // namespace
}  // namespace vistelo

namespace vistelo {
namespace {

// Bodies that write their own JSON text answer like any other body, in both modes.
TEST(TextBodies, AnswerTextErrorsAndFaults) {
    Harness h;
    // Registering a name again replaces the body that register_all_commands installed.
    h.d.add_text("get_raw_exts_cmd",
                 [](const Args&, Context&) -> Result<std::string> { return std::string("[1]"); });
    auto sync = h.call("get_raw_exts_cmd", json::object());
    EXPECT_TRUE(sync.ok);
    EXPECT_EQ(sync.text, "[1]");
    h.d.add_text("scan_folder",
                 [](const Args&, Context&) -> Result<std::string> { return fail("不行"); });
    auto err = h.call("scan_folder", json::object());
    EXPECT_FALSE(err.ok);
    EXPECT_EQ(err.error, "不行");
    // An exception must not escape the dispatcher; it becomes a failed reply made of the command
    // name and the exception's text.
    h.d.add_text("scan_folder", [](const Args&, Context&) -> Result<std::string> {
        throw std::runtime_error("boom");
    });
    auto fault = h.call("scan_folder", json::object());
    EXPECT_FALSE(fault.ok);
    EXPECT_EQ(fault.error, "task scan_folder panicked: boom");
    // A plain body installed later replaces the text body.
    h.d.add("scan_folder", [](const Args&, Context&) -> Result<json> { return json(2); });
    EXPECT_EQ(h.call("scan_folder", json::object()).text, "2");
}

}  // namespace
}  // namespace vistelo

namespace vistelo {
namespace {

TEST(ThumbCommands, ReplyBytesDefaultSizeAndCacheCommands) {
    TempHome home;
    Harness h;
    // Before the first thumbnail the query fails with the system's message for a missing path;
    // after the clear further down it answers 0 instead.
    auto size0 = h.call("get_thumb_cache_size_cmd", json::object());
    EXPECT_FALSE(size0.ok);
    EXPECT_EQ(size0.error, "No such file or directory");

    fs::path src = home.root() / "a.png";
    auto pic = ImageBuffer::create(ColorType::Rgb8, 100, 50).value();
    std::fill(pic->data(), pic->data() + pic->size_bytes(), 77);
    ASSERT_TRUE(encode_image(pic, src.string(), 90));
    // A null maxSize selects the default bound. The 100 × 50 source comes back as 400 × 200, so
    // small pictures are enlarged to it with their 2:1 shape kept.
    auto a = h.call("generate_thumbnail", {{"path", src.string()}, {"maxSize", nullptr}});
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(a.value.is_array());
    std::string bytes;
    // The bytes travel as a JSON array of numbers and are put back together one by one.
    for (auto& v : a.value) bytes += static_cast<char>(v.get<int>());
    // The JPEG start marker: the thumbnail is a JPEG even though the source is a PNG.
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xD8");
    fs::path out = home.root() / "thumb.jpg";
    write_file(out, bytes);
    auto img = decode_image_file(out.string());
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ((*img)->width(), 400u);
    EXPECT_EQ((*img)->height(), 200u);

    auto size1 = h.call("get_thumb_cache_size_cmd", json::object());
    ASSERT_TRUE(size1.ok) << size1.error;
    // The cache holds this one thumbnail, byte for byte as long as the reply.
    EXPECT_EQ(size1.value, bytes.size());
    auto cleared = h.call("clear_thumb_cache_cmd", json::object());
    ASSERT_TRUE(cleared.ok) << cleared.error;
    EXPECT_TRUE(cleared.value.is_null());
    EXPECT_EQ(h.call("get_thumb_cache_size_cmd", json::object()).value, 0);

    // x.txt was never written, yet the complaint is about the format: the name is judged before
    // the file is looked for.
    auto bad = h.call("generate_thumbnail", {{"path", (home.root() / "x.txt").string()}});
    EXPECT_EQ(bad.error, "不支持的图片格式");
    auto neg = h.call("generate_thumbnail", {{"path", src.string()}, {"maxSize", -1}});
    EXPECT_NE(neg.error.find("invalid args `maxSize` for command `generate_thumbnail`"),
              std::string::npos)
        << neg.error;
}

}  // namespace
}  // namespace vistelo
