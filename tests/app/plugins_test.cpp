/*
 * Runs the plug-in status and open-folder commands against a throwaway home folder and checks
 * their JSON answers. The fixture points the component lookup at a fake program folder and at a
 * `sys` folder that stands for system installs, and puts a recording folder opener into the
 * context before the commands are registered. Tests drop small scripts and manifests into those
 * folders, dispatch a command through call() and pick a plug-in out of the answer with row(). The
 * locations provider and the lookup caches outlive a single test, so TearDown clears both.
 */
#include <gtest/gtest.h>

#include "core/src/image_loader/components.h"
#include "src/commands/commands.h"
#include "src/folder_opener.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using testing::ScopedPath;
using testing::TempHome;
using testing::write_file;
using testing::write_script;

// Stands in for the desktop's folder opener. A folder is recorded before `refuse` is looked at, so
// a refused request shows up in `opened` too.
struct FakeOpener : FolderOpener {
    Result<void> open_folder(const fs::path& folder) override {
        opened.push_back(folder);
        if (refuse) return fail("no file manager");
        return {};
    }
    std::vector<fs::path> opened;
    bool refuse = false;
};

class PluginCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        exe_dir = home.root() / "app";
        fs::create_directories(exe_dir);
        // The lambda reads the fixture's members, so TearDown has to remove it before they are
        // destroyed.
        set_component_locations_provider([this] {
            return Locations{exe_dir, home.config(), home.data()};
        });
        opener = std::make_shared<FakeOpener>();
        // The context and the fixture share the opener, which lets a test read what was opened and
        // switch on refusal after the commands are registered.
        ctx.put<FolderOpener>(opener);
        register_all_commands(d);
    }
    void TearDown() override {
        set_component_locations_provider(nullptr);
        // Lookups are kept for a few seconds, so without this a result from one test could be seen
        // by the next.
        reset_component_caches();
    }

    // Sync commands answer on the calling thread.
    std::pair<bool, json> call(const std::string& name, json args) {
        // The callback writes into this local by reference, which works because the answer arrives
        // before dispatch returns. A success is parsed as JSON, while an error stays plain text
        // wrapped in a JSON string. Without an answer the result is false and null.
        std::pair<bool, json> out{false, nullptr};
        d.dispatch(Call{name, std::move(args), "main", [&](bool ok, std::string text) {
                            out.first = ok;
                            out.second = ok ? json::parse(text) : json(text);
                        }});
        return out;
    }
    json row(const json& status, const std::string& id) {
        for (auto& r : status["plugins"])
            if (r["id"] == id) return r;
        // An unknown id gives null, and a field looked up in that null is null again, so a missing
        // row fails the comparison with an expected value.
        return nullptr;
    }

    // Declared first because `path` and the folders set up later are built from its root.
    TempHome home;
    // Nothing creates `sys` until a test writes a script there, so each test starts without system
    // copies.
    ScopedPath path{(home.root() / "sys").string()};
    fs::path exe_dir;
    Context ctx;
    Dispatcher d{ctx};
    std::shared_ptr<FakeOpener> opener;
};

// Two copies in the program's own plugin folder, one with a full manifest and one with gaps. A
// blank name or a missing description falls back to the built-in text, and a version given as the
// number 0.21 becomes an empty string.
TEST_F(PluginCommands, StatusListsPluginCopiesWithTheirManifests) {
    auto ffdir = exe_dir / "plugin/ffmpeg";
    write_script(ffdir / "ffmpeg", "exit 0");
    write_file(ffdir / "plugin.json",
               R"({"name":"  ","description":"Full build","version":"2.1","vendor":"V",)"
               R"("license":"LGPL","copyright":"(c) X","homepage":"h","usage":"u"})");
    auto rawdir = exe_dir / "plugin/raw_plugin";
    write_script(rawdir / "dcraw_emu", "exit 0");
    write_file(rawdir / "plugin.json", R"({"name":"LibRaw","version":0.21})");

    auto [ok, status] = call("plugins_status_cmd", json::object());
    ASSERT_TRUE(ok) << status;
    EXPECT_EQ(status["mode"], "portable");
    EXPECT_EQ(status["installRoot"], (exe_dir / "plugin").string());
    // Three rows although two copies exist: heif is listed even when it is not installed.
    ASSERT_EQ(status["plugins"].size(), 3u);
    EXPECT_EQ(status["plugins"][0]["id"], "ffmpeg");

    auto ff = row(status, "ffmpeg");
    EXPECT_EQ(ff["type"], "decoder");
    EXPECT_EQ(ff["bundled"], true);
    EXPECT_EQ(ff["name"], "HEIC / AVIF / PSD 解码组件");  // blank name: the default
    EXPECT_EQ(ff["desc"], "Full build");
    EXPECT_EQ(ff["version"], "2.1");
    EXPECT_EQ(ff["license"], "LGPL");
    EXPECT_EQ(ff["copyright"], "(c) X");
    EXPECT_EQ(ff["homepage"], "h");
    EXPECT_EQ(ff["usage"], "u");
    EXPECT_EQ(ff["installed"], true);
    EXPECT_EQ(ff["origin"], "exe");
    EXPECT_EQ(ff["dir"], ffdir.string());
    EXPECT_EQ(ff["userDir"], ffdir.string());

    auto raw = row(status, "raw_plugin");
    EXPECT_EQ(raw["type"], "raw");
    EXPECT_EQ(raw["bundled"], false);
    EXPECT_EQ(raw["name"], "LibRaw");
    EXPECT_EQ(raw["desc"], "索尼 ARW / 佳能 CR2·CR3 / 尼康 NEF 等相机原始格式的查看与转换");
    EXPECT_EQ(raw["version"], "");  // not a text
    EXPECT_EQ(raw["origin"], "exe");
    EXPECT_EQ(raw["dir"], rawdir.string());
}

// Takes the status twice in one test, first with nothing to run and then with system copies, so
// the second call also has to notice programs that appeared after the first.
TEST_F(PluginCommands, StatusReportsSystemCopiesAndMissingComponents) {
    // Missing: a manifest waiting in the user folder is still shown.
    write_file(exe_dir / "plugin/ffmpeg/plugin.json", R"({"name":"FFmpeg full"})");
    auto [ok, status] = call("plugins_status_cmd", json::object());
    ASSERT_TRUE(ok);
    for (auto id : {"ffmpeg", "raw_plugin", "heif"}) {
        auto r = row(status, id);
        EXPECT_EQ(r["installed"], false) << id;
        EXPECT_EQ(r["origin"], "none") << id;
        EXPECT_TRUE(r["dir"].is_null()) << id;
    }
    EXPECT_EQ(row(status, "ffmpeg")["name"], "FFmpeg full");

    // Copies installed by the system: installed, origin "other", their folder, no manifest.
    write_script(home.root() / "sys/ffmpeg", "exit 0");
    write_script(home.root() / "sys/dcraw_emu", "exit 0");
    write_script(home.root() / "sys/heif-convert", "exit 0");
    std::tie(ok, status) = call("plugins_status_cmd", json::object());
    ASSERT_TRUE(ok);
    for (auto id : {"ffmpeg", "raw_plugin", "heif"}) {
        auto r = row(status, id);
        EXPECT_EQ(r["installed"], true) << id;
        EXPECT_EQ(r["origin"], "other") << id;
        EXPECT_EQ(r["dir"], (home.root() / "sys").string()) << id;
    }
    // The manifest is still in the plugin folder, but it does not describe the system's copy, so
    // the default name is back.
    EXPECT_EQ(row(status, "ffmpeg")["name"], "HEIC / AVIF / PSD 解码组件");
    // heif-convert, which comes with the system only, is the HEIF decoder.
    auto heif = row(status, "heif");
    EXPECT_EQ(heif["type"], "decoder");
    EXPECT_EQ(heif["bundled"], false);
    EXPECT_EQ(heif["name"], "HEIF 解码组件（heif-convert）");
}

// The folder `engine-v2` differs from the id `rapid` on purpose, to keep the place where a plug-in
// was found apart from the place its id would give.
TEST_F(PluginCommands, StatusListsRecognitionPluginsAfterTheDecoders) {
    auto rapid = exe_dir / "plugin/engine-v2";
    write_file(rapid / "plugin.json",
               R"({"type":"ocr","id":"rapid","description":"Fast","version":"1.2","license":"MIT",)"
               R"("copyright":"c","usage":"u","homepage":"h","engine":{"exe":"bin/run"}})");
    write_script(rapid / "bin/run", "exit 0");
    write_file(exe_dir / "plugin/lazy/plugin.json", R"({"type":"ocr","id":"lazy","name":"Lazy"})");

    auto [ok, status] = call("plugins_status_cmd", json::object());
    ASSERT_TRUE(ok);
    // The three decoder rows plus the two manifests of type `ocr`.
    ASSERT_EQ(status["plugins"].size(), 5u);
    EXPECT_EQ(status["plugins"][1]["id"], "raw_plugin");
    EXPECT_EQ(status["plugins"][2]["id"], "heif");
    auto r = row(status, "rapid");
    EXPECT_EQ(r["type"], "ocr");
    EXPECT_EQ(r["bundled"], false);
    EXPECT_EQ(r["name"], "rapid");  // no name: the id
    EXPECT_EQ(r["desc"], "Fast");
    EXPECT_EQ(r["version"], "1.2");
    EXPECT_EQ(r["license"], "MIT");
    EXPECT_EQ(r["installed"], true);
    EXPECT_EQ(r["origin"], "exe");
    EXPECT_EQ(r["dir"], rapid.string());
    // userDir is built from the id, while dir above is the folder the manifest was found in.
    EXPECT_EQ(r["userDir"], (exe_dir / "plugin/rapid").string());
    auto lazy = row(status, "lazy");
    EXPECT_EQ(lazy["name"], "Lazy");
    EXPECT_EQ(lazy["installed"], false);  // no engine program
    EXPECT_EQ(lazy["dir"], (exe_dir / "plugin/lazy").string());

    // An installed recognition plug-in opens where it was found, not under its id.
    ASSERT_TRUE(call("open_plugin_dir_cmd", json{{"id", "rapid"}}).first);
    ASSERT_EQ(opener->opened.size(), 1u);
    EXPECT_EQ(opener->opened[0], rapid);
}

// The first lookup stores "not found", so the second still misses the script written in between.
// The status command drops that stored result, and the third lookup finds the program.
TEST_F(PluginCommands, StatusMakesTheDecodersLookAgain) {
    EXPECT_EQ(locate_ffmpeg(), std::nullopt);
    write_script(exe_dir / "plugin/ffmpeg/ffmpeg", "exit 0");
    EXPECT_EQ(locate_ffmpeg(), std::nullopt);  // kept for a few seconds
    ASSERT_TRUE(call("plugins_status_cmd", json::object()).first);
    EXPECT_EQ(locate_ffmpeg(), exe_dir / "plugin/ffmpeg/ffmpeg");
}

// An installed component opens where it lives: dcraw_emu is in `sys`, so raw_plugin opens `sys`.
// One that is not installed gets a folder named after its id under the plugin folder, created
// first. Ids that are empty or hold path parts are refused before the opener is called.
TEST_F(PluginCommands, OpenPluginDirCreatesAndOpensTheFolder) {
    write_script(home.root() / "sys/dcraw_emu", "exit 0");
    struct Case {
        json id;
        bool ok;
        json answer;
        fs::path opened;
    } cases[] = {
        {"raw_plugin", true, nullptr, home.root() / "sys"},
        {"ffmpeg", true, nullptr, exe_dir / "plugin/ffmpeg"},
        {"some-ocr", true, nullptr, exe_dir / "plugin/some-ocr"},
        {"../escape", false, "打开目录失败: 无效的插件 ID", {}},
        {"a/b", false, "打开目录失败: 无效的插件 ID", {}},
        {"..", false, "打开目录失败: 无效的插件 ID", {}},
        {"", false, "打开目录失败: 无效的插件 ID", {}},
        {7,
         false,
         "invalid args `id` for command `open_plugin_dir_cmd`: invalid type: integer `7`, expected "
         "a string",
         {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.id.dump());
        // The opener is shared by all cases, so earlier folders are cleared to make the count
        // below belong to this one.
        opener->opened.clear();
        auto [ok, answer] = call("open_plugin_dir_cmd", json{{"id", c.id}});
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(answer, c.answer);
        if (c.ok) {
            ASSERT_EQ(opener->opened.size(), 1u);
            EXPECT_EQ(opener->opened[0], c.opened);
            EXPECT_TRUE(fs::is_directory(c.opened));
        } else {
            EXPECT_TRUE(opener->opened.empty());
        }
    }
    // Joined to the plugin folder, `../escape` would have ended up here.
    EXPECT_FALSE(fs::exists(exe_dir / "escape"));
}

TEST_F(PluginCommands, OpenPluginDirFailures) {
    // A plain file named `plugin` makes creating `plugin/ffmpeg` fail. The rest of the message
    // comes from the system, so only its start is compared.
    write_file(exe_dir / "plugin", "a file where the folder should be");
    auto [ok, answer] = call("open_plugin_dir_cmd", json{{"id", "ffmpeg"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer.get<std::string>().rfind("创建插件目录失败: ", 0), 0u) << answer;

    // With the file gone the folder can be created, and the failure now comes from the opener,
    // whose text is appended to the other prefix.
    fs::remove(exe_dir / "plugin");
    opener->refuse = true;
    std::tie(ok, answer) = call("open_plugin_dir_cmd", json{{"id", "ffmpeg"}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(answer, "打开目录失败: no file manager");
}

}  // namespace
}  // namespace vistelo
