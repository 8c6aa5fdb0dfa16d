// The file commands through the real dispatcher, on temporary folders, with a fake clipboard.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/src/file_move.h"
#include "src/commands/commands.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::read_file;
using testing::write_file;

// Keeps each event as one line, "window event payload". The mutex lets events arrive from other
// threads, so a reader of seen must hold it too.
class Recorder : public EventSink {
  public:
    void emit(const std::string& window, const std::string& event,
              const nlohmann::json& payload) override {
        std::lock_guard lock(m);
        seen.push_back(window + " " + event + " " + payload.dump());
    }
    std::mutex m;
    std::vector<std::string> seen;
};

class FileCommands : public ::testing::Test {
  protected:
    // The context gets the same objects the fixture keeps, so a test can set up the clipboard
    // before a command and inspect clipboard and events after it.
    void SetUp() override {
        ctx.put<MainThread>(main_thread);
        ctx.put<Clipboard>(clipboard);
        ctx.put<EventSink>(events);
        register_all_commands(d);
    }
    testing::Reply call(const std::string& name, json args) {
        return call_command(d, name, std::move(args));
    }
    std::vector<std::string> names_in(const fs::path& dir) {
        std::vector<std::string> out;
        for (auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted to be comparable.
        std::sort(out.begin(), out.end());
        return out;
    }

    testing::TempHome home;
    fs::path dir = home.root() / "pics";
    Context ctx;
    // Takes ctx by reference or address at construction, so it has to be declared after it.
    Dispatcher d{ctx};
    std::shared_ptr<fakes::InlineMainThread> main_thread =
        std::make_shared<fakes::InlineMainThread>();
    std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
    std::shared_ptr<Recorder> events = std::make_shared<Recorder>();
};

TEST_F(FileCommands, RenameTable) {
    struct Case {
        std::vector<std::string> existing;
        std::string from, to;
        bool ok;
        std::string message;  // with the folder's path left out
    } cases[] = {
        {{"a.jpg"}, "a.jpg", "b.jpg", true, ""},
        {{"a.jpg"}, "a.jpg", "A.jpg", true, ""},  // names are case-sensitive here
        {{"a.jpg", "b.jpg"}, "a.jpg", "b.jpg", false, "目标文件已存在: b.jpg"},
        {{"b.jpg"}, "a.jpg", "c.jpg", false, "原文件不存在: a.jpg"},
        {{"a.jpg"}, "a.jpg", "no/such/c.jpg", false, "重命名失败: No such file or directory"},
    };
    for (const auto& c : cases) {
        fs::remove_all(dir);
        // Each file holds its own name as content, which later shows which file ended up under a
        // name.
        for (const auto& name : c.existing) write_file(dir / name, name);
        auto r = call("rename_image_cmd",
                      {{"oldPath", (dir / c.from).string()}, {"newPath", (dir / c.to).string()}});
        EXPECT_EQ(r.ok, c.ok) << c.from << " → " << c.to << ": " << r.text;
        if (c.ok) {
            // The content is the old name, so this proves that the source itself arrived.
            EXPECT_EQ(read_file(dir / c.to), c.from);
            EXPECT_FALSE(fs::exists(dir / c.from));
        } else {
            std::string text = r.text;
            // The messages carry full paths in a temporary folder. Cutting the folder turns
            // "<folder>/b.jpg" into "b.jpg", which the table can state; a message without a path
            // stays as it is.
            const std::string prefix = dir.string() + "/";
            if (auto at = text.find(prefix); at != std::string::npos) text.erase(at, prefix.size());
            EXPECT_EQ(text, c.message);
            // A refused rename must change nothing; above all, an existing b.jpg must not be
            // overwritten by a.jpg.
            for (const auto& name : c.existing) EXPECT_EQ(read_file(dir / name), name);
        }
    }
    // touchMtime: the renamed file is dated now; without it the old time stays.
    write_file(dir / "old.jpg", "o");
    // Dated 48 hours back and checked against 47, which leaves an hour of slack for clock and file
    // system rounding.
    fs::last_write_time(dir / "old.jpg", fs::file_time_type::clock::now() - std::chrono::hours(48));
    ASSERT_TRUE(call("rename_image_cmd", {{"oldPath", (dir / "old.jpg").string()},
                                          {"newPath", (dir / "kept.jpg").string()}})
                    .ok);
    EXPECT_LT(fs::last_write_time(dir / "kept.jpg"),
              fs::file_time_type::clock::now() - std::chrono::hours(47));
    ASSERT_TRUE(call("rename_image_cmd", {{"oldPath", (dir / "kept.jpg").string()},
                                          {"newPath", (dir / "new.jpg").string()},
                                          {"touchMtime", true}})
                    .ok);
    EXPECT_GT(fs::last_write_time(dir / "new.jpg"),
              fs::file_time_type::clock::now() - std::chrono::minutes(5));
}

TEST_F(FileCommands, CopyOrMoveIntoANewFolderAndItsFailures) {
    write_file(dir / "a.jpg", "A");
    // Neither level exists yet, so the command has to create both.
    const fs::path target = home.root() / "out" / "deep";
    auto copied = call("copy_or_move_cmd", {{"sourcePath", (dir / "a.jpg").string()},
                                            {"targetDir", target.string()},
                                            {"isMove", false}});
    ASSERT_TRUE(copied.ok) << copied.text;
    EXPECT_EQ(json::parse(copied.text), (target / "a.jpg").string());
    // The source goes again to a folder that now holds an a.jpg. The move must pick a new name
    // instead of overwriting or failing.
    auto moved = call("copy_or_move_cmd", {{"sourcePath", (dir / "a.jpg").string()},
                                           {"targetDir", target.string()},
                                           {"isMove", true}});
    ASSERT_TRUE(moved.ok) << moved.text;
    const std::string second = json::parse(moved.text);
    // Only the start "a_" is fixed here; the rest of the suffix is left open.
    EXPECT_TRUE(second.starts_with((target / "a_").string())) << second;
    EXPECT_FALSE(fs::exists(dir / "a.jpg"));
    EXPECT_EQ(read_file(target / "a.jpg"), "A");

    auto missing = call("copy_or_move_cmd", {{"sourcePath", (dir / "gone.jpg").string()},
                                             {"targetDir", target.string()},
                                             {"isMove", true}});
    EXPECT_EQ(missing.text, "源文件不存在: " + (dir / "gone.jpg").string());
    // A regular file stands where a parent folder would be needed, so creating the target fails
    // whatever rights the user has.
    write_file(home.root() / "file", "x");
    write_file(dir / "b.jpg", "B");
    auto bad_target =
        call("copy_or_move_cmd", {{"sourcePath", (dir / "b.jpg").string()},
                                  {"targetDir", (home.root() / "file" / "x").string()},
                                  {"isMove", false}});
    EXPECT_TRUE(bad_target.text.starts_with("创建目标文件夹失败: ")) << bad_target.text;
}

TEST_F(FileCommands, OrganiseMovesTheImagesIntoAFreshFolderAndCounts) {
    write_file(dir / "a.jpg", "a");
    // The upper-case ending must count as an image too, while the text file and the picture in the
    // subfolder must stay where they are.
    write_file(dir / "b.PNG", "b");
    write_file(dir / "notes.txt", "t");
    write_file(dir / "sub" / "c.jpg", "c");
    fs::create_directories(dir / "整理");
    // Both a folder and a plain file block a name: 整理 and 整理_1 are taken, so the first free one is
    // 整理_2. Images are not put into the existing folder.
    write_file(dir / "整理_1", "a file in the way");
    auto r = call("organize_images_cmd", {{"dir", dir.string()}, {"folderName", "整理"}});
    ASSERT_TRUE(r.ok) << r.text;
    // Comparing the raw text also fixes the order of the keys, which a parsed comparison would
    // ignore.
    EXPECT_EQ(r.text, R"({"folder":")" + (dir / "整理_2").string() + R"(","moved":2,"failed":[]})");
    EXPECT_EQ(names_in(dir / "整理_2"), (std::vector<std::string>{"a.jpg", "b.PNG"}));
    EXPECT_TRUE(fs::exists(dir / "notes.txt"));
    EXPECT_TRUE(fs::exists(dir / "sub" / "c.jpg"));

    // These cases depend on the move above: dir has no images of its own left, only those in its
    // subfolders. The sub folder still holds c.jpg, so there it is the folder name that causes the
    // refusal.
    struct Case {
        fs::path dir;
        std::string name, message;
    } refusals[] = {
        {dir, "x", "当前文件夹没有图片"},
        {dir / "none", "x", "目录不存在"},
        {dir / "sub", "../escape", "文件夹名无效: ../escape"},
        {dir / "sub", "..", "文件夹名无效: .."},
    };
    for (const auto& c : refusals) {
        auto refused =
            call("organize_images_cmd", {{"dir", c.dir.string()}, {"folderName", c.name}});
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.text, c.message);
    }
    // The refusal for lack of images must not leave an empty new folder.
    EXPECT_FALSE(fs::exists(dir / "x"));
}

TEST_F(FileCommands, FileListsGoOnTheClipboardAsUrisAndOnlyFiles) {
    write_file(dir / "a b.jpg", "a");
    write_file(dir / "图.png", "b");
    // The folder and the missing path in the list are dropped without an error, as long as a real
    // file remains.
    auto r =
        call("copy_files_to_clipboard", {{"paths",
                                          {(dir / "a b.jpg").string(), dir.string(),
                                           (dir / "gone").string(), (dir / "图.png").string()}}});
    ASSERT_TRUE(r.ok) << r.text;
    const std::string base = "file://" + dir.string();
    // Paths are percent-encoded by UTF-8 byte: the space becomes %20 and 图 becomes %E5%9B%BE. In
    // this form every line, the last one included, ends in CR LF.
    EXPECT_EQ(clipboard->form("text/uri-list"),
              base + "/a%20b.jpg\r\n" + base + "/%E5%9B%BE.png\r\n");
    // This form starts with the verb "copy", separates lines by a bare LF and has none at the end.
    EXPECT_EQ(clipboard->form("x-special/gnome-copied-files"),
              "copy\n" + base + "/a%20b.jpg\n" + base + "/%E5%9B%BE.png");
    // With only a folder in the list nothing is left to copy, and that is an error.
    auto none = call("copy_files_to_clipboard", {{"paths", {dir.string()}}});
    EXPECT_EQ(none.text, "没有有效的文件路径");
}

TEST_F(FileCommands, PicturesGoOnTheClipboardWithTheirOwnBytes) {
    const auto jpeg = fixtures::jpeg_bytes(8, 6, [](int, int) {
        return fixtures::Rgb{200, 10, 10};
    });
    write_file(dir / "p.jpg", jpeg);
    ASSERT_TRUE(call("copy_file_image_to_clipboard", {{"path", (dir / "p.jpg").string()}}).ok);
    // The JPEG must be the file's own bytes, not a new encoding of the picture.
    EXPECT_EQ(clipboard->form("image/jpeg"), jpeg);
    const auto png = clipboard->form("image/png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->substr(0, 4), "\x89PNG");
    // A JPEG is offered in two forms, as it is and as PNG.
    EXPECT_EQ(clipboard->offered.size(), 2u);

    // Bytes from the page: a PNG is offered as it came, and nothing else.
    const std::string own_png = *png;
    std::vector<int> data(own_png.begin(), own_png.end());
    // Where char is signed, the first PNG byte 0x89 arrives as -119; the mask makes it 137, a
    // valid byte value for the JSON array.
    for (auto& b : data) b &= 0xFF;
    ASSERT_TRUE(call("copy_image_to_clipboard", {{"data", data}}).ok);
    EXPECT_EQ(clipboard->form("image/png"), own_png);
    // The new offer replaces the earlier one whole; the JPEG form must not linger beside it.
    EXPECT_EQ(clipboard->offered.size(), 1u);

    auto garbage = call("copy_image_to_clipboard", {{"data", {1, 2, 3, 4}}});
    EXPECT_TRUE(garbage.text.starts_with("解码图片失败: ")) << garbage.text;
    // Decoding comes before the clipboard is touched, so bad input leaves the previous picture
    // there.
    EXPECT_EQ(clipboard->form("image/png"), own_png);
    auto missing = call("copy_file_image_to_clipboard", {{"path", (dir / "none.jpg").string()}});
    EXPECT_TRUE(missing.text.starts_with("打开图片失败: ")) << missing.text;
    // Set last because it makes clipboard writes fail from here on.
    clipboard->refuse = "held";
    auto refused = call("copy_file_image_to_clipboard", {{"path", (dir / "p.jpg").string()}});
    EXPECT_EQ(refused.text, "复制失败: held");
}

TEST_F(FileCommands, PasteWritesNumberedPngsIntoANewFolder) {
    // Has to run before a picture is set, while the fake clipboard is still empty.
    EXPECT_EQ(call("paste_image_from_clipboard", {{"targetDir", dir.string()}}).text,
              "剪贴板中没有图片");
    // Two pixels in one row with four bytes each, 2 * 1 * 4 = 8: opaque red and half-transparent
    // blue.
    clipboard->picture = ClipboardPixels{2, 1, {255, 0, 0, 255, 0, 0, 255, 128}};
    const fs::path target = dir / "new" / "folder";
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        auto r = call("paste_image_from_clipboard", {{"targetDir", target.string()}});
        ASSERT_TRUE(r.ok) << r.text;
        paths.push_back(json::parse(r.text));
    }
    const std::string stem = fs::path(paths[0]).stem().string();
    ASSERT_TRUE(stem.starts_with("pasted_")) << stem;
    // Three pastes in one second get the plain name, then _2 and _3; a tick in between starts anew.
    if (fs::path(paths[2]).stem().string().starts_with(stem)) {
        EXPECT_EQ(paths[1], (target / (stem + "_2.png")).string());
        EXPECT_EQ(paths[2], (target / (stem + "_3.png")).string());
    }
    EXPECT_EQ(read_file(paths[0]).substr(0, 4), "\x89PNG");
    EXPECT_EQ(names_in(target).size(), 3u);  // no temporary folder left behind

    // A 4 by 4 picture needs 64 bytes and only 3 are given. The mismatch must be reported, not
    // read past the end.
    clipboard->picture = ClipboardPixels{4, 4, {1, 2, 3}};
    EXPECT_EQ(call("paste_image_from_clipboard", {{"targetDir", target.string()}}).text,
              "剪贴板图片数据无效");
}

TEST_F(FileCommands, DuplicatesAreFoundInPathOrderWithProgressAndGrouped) {
    // Draws a horizontal brightness ramp that wraps at 256. With shift 0 the jump lies at x = 256,
    // with 128 at x = 128, so the two pictures have clearly different gradients while equal shifts
    // give equal files.
    auto picture = [](int shift) {
        return fixtures::jpeg_bytes(300, 200, [shift](int x, int y) {
            return fixtures::Rgb{static_cast<std::uint8_t>((x + shift) % 256),
                                 static_cast<std::uint8_t>(y), 40};
        });
    };
    write_file(dir / "b.jpg", picture(0));
    write_file(dir / "B.jpg", picture(0));
    // Has an image ending but cannot be decoded: it counts in the progress total of 4, yet is
    // missing from the 3 results.
    write_file(dir / "c.png", "broken");
    write_file(dir / "d.jpg", picture(128));
    write_file(dir / "e.txt", "not a candidate");
    auto found = call("find_duplicates_cmd", {{"dir", dir.string()}});
    ASSERT_TRUE(found.ok) << found.text;
    const auto list = json::parse(found.text);
    ASSERT_EQ(list.size(), 3u) << found.text;
    // Order is by the bytes of the path, and "B" (0x42) comes before "b" (0x62), though b.jpg was
    // written first.
    EXPECT_EQ(list[0]["path"], (dir / "B.jpg").string());
    EXPECT_EQ(list[1]["path"], (dir / "b.jpg").string());
    EXPECT_EQ(list[2]["path"], (dir / "d.jpg").string());
    EXPECT_EQ(list[0]["dhash"], list[1]["dhash"]);
    EXPECT_EQ(list[0]["size"], fs::file_size(dir / "B.jpg"));
    // Checked on the raw text because the parsed object no longer shows which key came first.
    EXPECT_TRUE(found.text.starts_with(R"([{"path":)")) << found.text;
    {
        std::lock_guard lock(events->m);
        ASSERT_FALSE(events->seen.empty());
        EXPECT_EQ(events->seen.front(), R"(main duplicates-progress {"done":0,"total":4})");
        // Progress reaches the total even though one file failed, so a display waiting for done to
        // equal total can finish.
        EXPECT_EQ(events->seen.back(), R"(main duplicates-progress {"done":4,"total":4})");
    }

    // The scan result is passed on unchanged, so the output of one command must be valid input for
    // the other. Threshold 0 joins equal hashes only, and d.jpg, alone with its hash, forms no
    // group.
    auto groups = call("group_duplicates_cmd", {{"hashes", list}, {"threshold", 0}});
    ASSERT_TRUE(groups.ok) << groups.text;
    EXPECT_EQ(json::parse(groups.text),
              json::array({json::array({(dir / "B.jpg").string(), (dir / "b.jpg").string()})}));
    // Only hashes given as text that fit 64 unsigned bits take part. The number 5, "-5" and
    // 18446744073709551616, one above the largest value, are skipped without an error, while "+5"
    // and "5" are the same hash.
    json odd = json::array({{{"path", "/x"}, {"dhash", 5}},
                            {{"path", "/y"}, {"dhash", "-5"}},
                            {{"path", "/p"}, {"dhash", "+5"}},
                            {{"path", "/q"}, {"dhash", "5"}},
                            {{"path", "/r"}, {"dhash", "18446744073709551616"}}});
    // The threshold may be left out.
    EXPECT_EQ(call("group_duplicates_cmd", {{"hashes", odd}}).text, R"([["/p","/q"]])");
    EXPECT_EQ(call("group_duplicates_cmd", {{"hashes", json::array()}}).text, "[]");
    EXPECT_FALSE(call("group_duplicates_cmd", {{"hashes", "x"}}).ok);
    // A missing folder gives an empty list, not an error, unlike the organise command.
    EXPECT_EQ(call("find_duplicates_cmd", {{"dir", (dir / "none").string()}}).text, "[]");
}

}  // namespace
}  // namespace vistelo
