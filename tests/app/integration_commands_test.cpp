// The default viewer and the "Open with" entry in a private home, read back by the desktop's own
// tools: xdg-mime for the defaults, desktop-file-validate for the entries.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/desktop_integration.h"
#include "platform/process_runner.h"
#include "src/commands/commands.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::call_command;
using testing::read_file;
using testing::write_file;

// The order is part of the checks: the MimeType line and the Nemo extension list are expected in
// this sequence. jpg and jpeg share one MIME type.
const std::vector<std::string> kAssocExts = {"jpg", "jpeg", "png", "bmp",  "gif",  "webp", "tiff",
                                             "tif", "ico",  "svg", "heic", "heif", "jxl"};

// Result of a desktop tool; code is -1 when it was not found or could not be run, so a check for 0
// fails.
struct Tool {
    int code;
    std::string out, err;
};

// Runs a tool found on PATH. Under CI a missing tool is a test failure in itself; elsewhere the
// caller just gets code -1 and empty output. Trailing newlines are dropped from the output, so it
// can be compared with a bare desktop file name.
Tool run(const std::string& program, const std::vector<std::string>& args) {
    if (!platform::find_program_on_path(program)) {
        if (std::getenv("CI")) ADD_FAILURE() << program << " is not installed";
        return {-1, "", "missing"};
    }
    auto r = platform::run_process_with_timeout({program, args, {}, {}}, 30, program);
    if (!r) return {-1, "", r.error()};
    std::string out = r->stdout_bytes;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return {static_cast<int>(r->exit_code), out, r->stderr_bytes};
}

// Empty when the type has no default, and also when xdg-mime could not be run.
std::string default_for(const std::string& mime) {
    return run("xdg-mime", {"query", "default", mime}).out;
}

class Integration : public ::testing::Test {
  protected:
    void SetUp() override { register_all_commands(d); }
    testing::Reply call(const std::string& name, const std::vector<std::string>& exts) {
        return call_command(d, name, {{"extensions", exts}});
    }
    testing::TempHome home;
    Context ctx;
    // Built from ctx, so it has to be declared after it.
    Dispatcher d{ctx};
};

TEST_F(Integration, DefaultViewerIsSetAndTheOldDefaultComesBack) {
    // Without this skip a missing xdg-mime would make every default look empty. Under CI the test
    // goes on, and run reports the missing tool.
    if (!platform::find_program_on_path("xdg-mime") && !std::getenv("CI"))
        GTEST_SKIP() << "xdg-mime is not installed";
    // Another viewer was the default for JPEG; PNG had no default; a foreign key stays as it is.
    write_file(home.config() / "mimeapps.list",
               "[Default Applications]\n"
               "image/jpeg=other-viewer.desktop;\n"
               "text/plain=editor.desktop\n"
               "\n[Added Associations]\n"
               "image/jpeg=other-viewer.desktop;\n");
    // The list above names this entry, so the entry has to exist as well for the old default to be
    // a real one.
    write_file(home.data() / "applications" / "other-viewer.desktop",
               "[Desktop Entry]\nType=Application\nName=Other\nExec=true %f\n"
               "MimeType=image/jpeg;\n");
    ::chmod((home.data() / "applications" / "other-viewer.desktop").c_str(), 0644);
    // Proves that xdg-mime reads the private home before any command has run; the later checks
    // mean nothing otherwise.
    ASSERT_EQ(default_for("image/jpeg"), "other-viewer.desktop");
    // Read rather than assumed empty, since the machine may have a default of its own for PNG.
    const std::string png_before = default_for("image/png");

    auto set = call("set_file_association", kAssocExts);
    ASSERT_TRUE(set.ok) << set.text;
    // A second set must not learn that we were the default before.
    ASSERT_TRUE(call("set_file_association", kAssocExts).ok);
    EXPECT_EQ(default_for("image/jpeg"), "vistelo.desktop");
    EXPECT_EQ(default_for("image/png"), "vistelo.desktop");
    EXPECT_EQ(default_for("image/heif"), "vistelo.desktop");
    const fs::path entry = home.data() / "applications" / "vistelo.desktop";
    auto valid = run("desktop-file-validate", {entry.string()});
    EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
    // jpg and jpeg come first in the list but give a single image/jpeg, with image/png right after
    // it.
    EXPECT_NE(read_file(entry).find("MimeType=image/jpeg;image/png;image/bmp;"), std::string::npos);

    auto removed = call("remove_file_association", kAssocExts);
    ASSERT_TRUE(removed.ok) << removed.text;
    // The viewer remembered from the first set call returns, although the second call found us as
    // the default.
    EXPECT_EQ(default_for("image/jpeg"), "other-viewer.desktop");
    EXPECT_EQ(default_for("image/png"), png_before);
    EXPECT_FALSE(fs::exists(entry));
    const auto apps = read_file(home.config() / "mimeapps.list");
    // Removal edits the file rather than rewriting it from scratch: the unrelated line survives,
    // and our name is gone from every section.
    EXPECT_NE(apps.find("text/plain=editor.desktop\n"), std::string::npos) << apps;
    EXPECT_EQ(apps.find("vistelo"), std::string::npos) << apps;
}

TEST_F(Integration, ADefaultChosenAfterUsIsLeftAlone) {
    ASSERT_TRUE(call("set_file_association", {"png"}).ok);
    auto apps = read_file(home.config() / "mimeapps.list");
    // Plays a user who picks another viewer after us. 26 is the length of the text being replaced,
    // 10 for "image/png=" and 16 for "vistelo.desktop;".
    apps.replace(apps.find("image/png=vistelo.desktop;"), 26, "image/png=gimp.desktop;");
    write_file(home.config() / "mimeapps.list", apps);
    ASSERT_TRUE(call("remove_file_association", {"png"}).ok);
    // Removal takes back only a default that still names us, so the user's later choice stands.
    EXPECT_NE(read_file(home.config() / "mimeapps.list").find("image/png=gimp.desktop;"),
              std::string::npos);
}

TEST_F(Integration, OpenWithEntryAndFileManagerActions) {
    ASSERT_TRUE(call("add_context_menu_cmd", kAssocExts).ok);
    ASSERT_TRUE(call("add_context_menu_cmd", kAssocExts).ok);  // twice: still one of each
    const fs::path entry = home.data() / "applications" / "vistelo-open-with.desktop";
    if (platform::find_program_on_path("desktop-file-validate") || std::getenv("CI")) {
        auto valid = run("desktop-file-validate", {entry.string()});
        EXPECT_EQ(valid.code, 0) << valid.out << valid.err;
    }
    EXPECT_NE(read_file(entry).find("Name=用 秀览 打开\n"), std::string::npos);
    const auto apps = read_file(home.config() / "mimeapps.list");
    // The match runs from the type to the line end, so a second mention of the entry after two
    // adds would fail here.
    EXPECT_NE(apps.find("image/jpeg=vistelo-open-with.desktop;\n"), std::string::npos) << apps;

    // The script parses as shell; the Nemo action and the Dolphin menu as key files.
    const fs::path script = platform::nautilus_script_path();
    // With -n the shell only parses the script and runs nothing.
    EXPECT_EQ(run("sh", {"-n", script.string()}).code, 0);
    struct stat st {};
    ASSERT_EQ(::stat(script.c_str(), &st), 0);
    // Executable for owner, group and others; the file manager does not offer a script it cannot
    // execute.
    EXPECT_EQ(st.st_mode & 0111, 0111u);
    // Takes a file, a section, a key and the expected value, and exits non-zero if they do not
    // match. Strict parsing rejects repeated sections and keys, which catches an add that appends
    // instead of replacing. Interpolation is off so that % codes stay literal, and optionxform
    // keeps the case of the keys.
    const char* keyfile_check =
        "import configparser,sys\n"
        "p=configparser.RawConfigParser(strict=True,interpolation=None)\n"
        "p.optionxform=str\n"
        "p.read_string(open(sys.argv[1],encoding='utf-8').read())\n"
        "s=p[sys.argv[2]]\n"
        "assert s[sys.argv[3]]==sys.argv[4], s[sys.argv[3]]\n";
    EXPECT_EQ(
        run("python3", {"-c", keyfile_check, platform::nemo_action_path().string(), "Nemo Action",
                        "Extensions", "jpg;jpeg;png;bmp;gif;webp;tiff;tif;ico;svg;heic;heif;jxl;"})
            .code,
        0);
    EXPECT_EQ(run("python3", {"-c", keyfile_check, platform::dolphin_service_menu_path().string(),
                              "Desktop Action openWithVistelo", "Name", "用 秀览 打开"})
                  .code,
              0);

    ASSERT_TRUE(call("remove_context_menu_cmd", kAssocExts).ok);
    ASSERT_TRUE(call("remove_context_menu_cmd", kAssocExts).ok);  // nothing left: no error
    // All four files go, and the association list is checked separately below, since it belongs to
    // the user and is only edited.
    for (const fs::path& p :
         {entry, script, platform::nemo_action_path(), platform::dolphin_service_menu_path()})
        EXPECT_FALSE(fs::exists(p)) << p;
    EXPECT_EQ(read_file(home.config() / "mimeapps.list").find("vistelo"), std::string::npos);
}

TEST_F(Integration, ExtensionsThatAreNotPlainNamesAreRefusedAndWriteFailuresFail) {
    // A line break in an extension would start a new line in the key files and so add a key of its
    // own. The whole request is refused: the valid jpg beside it leaves no Nemo action behind
    // either.
    auto odd = call("add_context_menu_cmd", {"jpg", "png\nExec=evil"});
    EXPECT_FALSE(odd.ok);
    EXPECT_FALSE(fs::exists(platform::nemo_action_path()));
    // A file where the applications folder should be: the write fails and says so.
    write_file(home.data() / "applications", "in the way");
    // Folders cannot be created below a plain file, so the entry has no place to go. The reply has
    // to carry the failure, with a prefix that says which operation it was.
    auto blocked = call("set_file_association", {"jpg"});
    EXPECT_FALSE(blocked.ok);
    EXPECT_TRUE(blocked.text.starts_with("设置文件关联失败: ")) << blocked.text;
}

}  // namespace
}  // namespace vistelo
