/*
 * Sends the delete_image_to_trash command through a dispatcher to a fake trash and checks three
 * outcomes: success, a failure reported by the trash, and a context that holds no trash. Logging
 * goes to a temporary home, and the log must name the refused path but not the deleted one.
 */
#include <gtest/gtest.h>

#include "base/logger.h"
#include "src/commands/commands.h"
#include "tests/fakes/fake_trash.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using testing::call_command;
using testing::read_file;

TEST(TrashCommand, AnswersNullOrTheFailureWhichIsLogged) {
    testing::TempHome home;
    set_log_dir_provider([&] { return home.root() / "logs"; });
    set_logging_flag(true);
    Context ctx;
    auto trash = std::make_shared<fakes::FakeTrash>();
    ctx.put<Trash>(trash);
    Dispatcher d(ctx);
    register_all_commands(d);

    auto done = call_command(d, "delete_image_to_trash", {{"path", "/p/a.jpg"}});
    EXPECT_TRUE(done.ok);
    EXPECT_EQ(done.text, "null");

    // The error makes the next call fail, yet the fake still records the path, which shows that
    // the command handed it over.
    trash->error = "Unable to find or create trash directory";
    auto refused = call_command(d, "delete_image_to_trash", {{"path", "/p/b.jpg"}});
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "删除失败: Unable to find or create trash directory");
    EXPECT_EQ(trash->paths, (std::vector<std::string>{"/p/a.jpg", "/p/b.jpg"}));

    // Without a trash nothing is deleted either.
    Context bare;
    Dispatcher bare_d(bare);
    register_all_commands(bare_d);
    auto none = call_command(bare_d, "delete_image_to_trash", {{"path", "/p/c.jpg"}});
    EXPECT_FALSE(none.ok);
    EXPECT_TRUE(none.text.starts_with("删除失败: ")) << none.text;

    // Logging stops and the provider goes before home is destroyed, because the provider's lambda
    // holds home by reference.
    set_logging_flag(false);
    set_log_dir_provider(nullptr);
    const auto log = read_file(home.root() / "logs" / "app.log");
    EXPECT_NE(
        log.find("[ERROR] [trash] /p/b.jpg: 删除失败: Unable to find or create trash directory"),
        std::string::npos)
        << log;
    EXPECT_EQ(log.find("/p/a.jpg"), std::string::npos) << log;
}

}  // namespace
}  // namespace vistelo
