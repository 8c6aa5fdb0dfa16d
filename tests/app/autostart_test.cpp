/*
 * Covers the start-at-login entry from the quoting of the program path up to the set_autostart
 * command. Each test that touches the disk builds a TempHome first, and the entry it expects lies
 * under that home's config folder, so the object has to exist before the calls under test run. A
 * test then either switches the entry through set_autostart_entry and inspects the resulting file,
 * or writes the file itself and compares what autostart_is_enabled and read_autostart_entry
 * report.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/known_folders.h"
#include "src/autostart.h"
#include "src/commands/commands.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

TEST(Autostart, ExecValueQuoting) {
    // Two layers of escaping add up here. Quoting puts one backslash before a dollar sign,
    // backquote, quote or backslash, then the desktop file's own string escaping doubles every
    // backslash, so the single backslash in /a/b\c ends up as four. A line break belongs to the
    // second layer alone and becomes a plain \n, while a percent sign is doubled because Exec
    // gives it a meaning of its own.
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/vistelo", R"("/usr/bin/vistelo")"},
        {"/opt/My Apps/vistelo", R"("/opt/My Apps/vistelo")"},
        {"/a/$HOME/`x`", R"("/a/\\$HOME/\\`x\\`")"},
        {"/a/\"q\"", R"("/a/\\"q\\"")"},
        {"/a/b\\c", R"("/a/b\\\\c")"},
        {"/a/100%", R"("/a/100%%")"},
        {"/a/new\nline", R"("/a/new\nline")"},
        {"/图片/看图", R"("/图片/看图")"},
    };
    for (auto& [exe, want] : cases) EXPECT_EQ(desktop_exec_value(exe), want) << exe;
}

TEST(Autostart, WriteReadRemove) {
    testing::TempHome home;
    const fs::path entry = home.config() / "autostart" / "vistelo.desktop";
    EXPECT_EQ(autostart_entry_path(), entry);
    EXPECT_FALSE(autostart_is_enabled());
    EXPECT_EQ(set_autostart_entry(false).value(), false);  // nothing to remove still succeeds

    // The second pass runs with the entry already in place, so switching on must replace the file
    // rather than fail or append to it.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(set_autostart_entry(true).value(), true);
    const std::string quoted = "\"" + platform::exe_path()->string() + "\"";
    EXPECT_EQ(read_autostart_entry(), quoted);
    std::string text = read_file(entry);
    EXPECT_EQ(text.find("Exec="), text.rfind("Exec="));  // written once
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(entry.c_str(), &st), 0);
    // The mask drops the file type bits that stat also reports in st_mode and leaves the
    // permissions.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    for (auto& e : fs::directory_iterator(entry.parent_path()))
        EXPECT_EQ(e.path().filename(), "vistelo.desktop");  // no temporary file left

    EXPECT_EQ(set_autostart_entry(false).value(), false);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(read_autostart_entry(), std::nullopt);
}

TEST(Autostart, ReadingHonoursTheDesktopSwitches) {
    testing::TempHome home;
    const fs::path entry = home.config() / "autostart" / "vistelo.desktop";
    // Reading undoes the file's string escaping but keeps the Exec quoting: four backslashes in
    // the last case come back as two, still inside the quotes. A switch under another group
    // heading has no effect, and an absent or empty Exec means the entry is off with nothing to
    // report.
    const std::tuple<const char*, bool, std::optional<std::string>> cases[] = {
        {"[Desktop Entry]\nType=Application\nExec=\"/other/copy/vistelo\"\n", true,
         "\"/other/copy/vistelo\""},
        {"[Desktop Entry]\nExec=\"/x\"\nHidden=true\n", false, "\"/x\""},
        {"[Desktop Entry]\nExec=\"/x\"\nX-GNOME-Autostart-enabled = false\n", false, "\"/x\""},
        {"[Desktop Entry]\nExec=\"/x\"\nX-GNOME-Autostart-enabled=true\r\nHidden=false\n", true,
         "\"/x\""},
        {"[Desktop Entry]\nExec=\"/x\"\n[Desktop Action a]\nHidden=true\n", true, "\"/x\""},
        {"[Desktop Entry]\nType=Application\n", false, std::nullopt},
        {"[Desktop Entry]\nExec=\n", false, std::nullopt},
        {"[Desktop Entry]\nExec=\"/a b\\\\\\\\c\"\n", true, "\"/a b\\\\c\""},
    };
    for (auto& [content, enabled, exec] : cases) {
        write_file(entry, content);
        EXPECT_EQ(autostart_is_enabled(), enabled) << content;
        EXPECT_EQ(read_autostart_entry(), exec) << content;
    }
    // Switching on replaces another copy's or a disabled entry with ours.
    write_file(entry, "[Desktop Entry]\nExec=\"/other/copy/vistelo\"\nHidden=true\n");
    EXPECT_EQ(set_autostart_entry(true).value(), true);
    EXPECT_EQ(read_autostart_entry(), "\"" + platform::exe_path()->string() + "\"");
}

TEST(Autostart, FolderThatCannotBeMadeIsReported) {
    testing::TempHome home;
    write_file(home.config() / "autostart", "a file where the folder belongs");
    auto r = set_autostart_entry(true);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "打开开机启动项失败（错误码 20）");  // ENOTDIR
}

TEST(Autostart, CommandChecksItsArgument) {
    testing::TempHome home;
    Context ctx;
    Dispatcher d(ctx);
    register_all_commands(d);
    auto call = [&](json args) {
        // Starts as a failure with no text, so a reply that does not arrive before dispatch
        // returns shows up as a failed call.
        std::pair<bool, std::string> out;
        d.dispatch(Call{"set_autostart", args, "main", [&](bool ok, std::string text) {
                            out = {ok, text};
                        }});
        return out;
    };
    EXPECT_EQ(call({{"enabled", true}}), std::make_pair(true, std::string("true")));
    EXPECT_TRUE(fs::exists(home.config() / "autostart" / "vistelo.desktop"));
    EXPECT_EQ(call({{"enabled", false}}), std::make_pair(true, std::string("false")));
    auto missing = call(json::object());
    EXPECT_FALSE(missing.first);
    EXPECT_NE(missing.second.find("enabled"), std::string::npos) << missing.second;
    // The text "yes" is not converted to a boolean; the argument has to be a JSON boolean.
    EXPECT_FALSE(call({{"enabled", "yes"}}).first);
}

}  // namespace
}  // namespace vistelo
