// The desktop trash for real, in a private home. GLib reads HOME and XDG_DATA_HOME once per
// process, so this runs in a process of its own with one home for all cases.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/trash.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::write_file;

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(DesktopTrash, MovesThePathItselfIntoTheUsersTrash) {
    testing::TempHome home;
    // The home trash is used only when GLib sees this home; anything else would test another trash.
    ASSERT_EQ(fs::path(g_get_home_dir()), home.root());
    ASSERT_EQ(fs::path(g_get_user_data_dir()), home.data());
    const fs::path pics = home.root() / "pics";
    const fs::path files = home.data() / "Trash" / "files";
    write_file(pics / "a.jpg", "photo");
    write_file(pics / "target.jpg", "kept");
    fs::create_symlink(pics / "target.jpg", pics / "link.jpg");
    fs::create_symlink(pics / "nowhere.jpg", pics / "dangling.jpg");
    write_file(pics / "album" / "b.png", "inside");
    write_file(pics / "rel.jpg", "relative");

    auto trash = platform::make_desktop_trash();
    struct Case {
        std::string path, trashed_as;
    } cases[] = {
        {(pics / "a.jpg").string(), "a.jpg"},
        {(pics / "link.jpg").string(), "link.jpg"},
        {(pics / "dangling.jpg").string(), "dangling.jpg"},
        {(pics / "album").string(), "album"},
    };
    for (auto& c : cases) {
        auto r = trash->move_to_trash(c.path);
        ASSERT_TRUE(r) << c.path << ": " << r.error();
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.path))) << c.path;
        EXPECT_TRUE(fs::exists(fs::symlink_status(files / c.trashed_as))) << c.trashed_as;
        const auto info = read_file(home.data() / "Trash" / "info" / (c.trashed_as + ".trashinfo"));
        EXPECT_NE(info.find("Path=" + c.path), std::string::npos) << info;
    }
    // A link goes to the trash as a link; what it points to stays.
    EXPECT_TRUE(fs::is_symlink(files / "link.jpg"));
    EXPECT_EQ(read_file(pics / "target.jpg"), "kept");
    EXPECT_EQ(read_file(files / "album" / "b.png"), "inside");

    // The same name again gets a name of its own in the trash.
    write_file(pics / "a.jpg", "second");
    ASSERT_TRUE(trash->move_to_trash((pics / "a.jpg").string()));
    EXPECT_EQ(names_in(files).size(), 5u);

    // A relative path is taken against the working folder.
    const fs::path cwd = fs::current_path();
    fs::current_path(pics);
    auto rel = trash->move_to_trash("rel.jpg");
    fs::current_path(cwd);
    ASSERT_TRUE(rel) << rel.error();
    EXPECT_FALSE(fs::exists(pics / "rel.jpg"));

    // Nothing there: an error, and the trash is as it was.
    auto missing = trash->move_to_trash((pics / "gone.jpg").string());
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    EXPECT_EQ(names_in(files).size(), 6u);
    EXPECT_EQ(names_in(pics), (std::vector<std::string>{"target.jpg"}));
}

}  // namespace
}  // namespace vistelo
