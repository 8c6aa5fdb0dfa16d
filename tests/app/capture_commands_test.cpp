/*
 * Tests the command that records the folder the browser is showing, kept in CaptureState behind a
 * mutex. Each call goes through a dispatcher, and the helper reads the stored value straight from
 * the context, so a rejected call can be seen to change nothing.
 */
#include <gtest/gtest.h>

#include "src/capture.h"
#include "src/commands/commands.h"
#include "tests/support/command_call.h"

namespace vistelo {
namespace {

using testing::call_command;

std::string current_dir(Context& ctx) {
    auto* state = ctx.find<CaptureState>();
    // No folder path looks like this, so a context without the state is told apart from an empty
    // folder.
    if (!state) return "(no state)";
    std::lock_guard lock(state->mutex);
    return state->current_dir;
}

TEST(CaptureSetCurrentDir, StoresTheFolderAsGiven) {
    Context ctx;
    ctx.emplace<CaptureState>();
    Dispatcher d(ctx);
    register_all_commands(d);
    // Not normalised: a drive-like text stays as the page sent it.
    for (const char* dir : {"/home/u/Pictures", "/home/u/D:photos"}) {
        auto r = call_command(d, "capture_set_current_dir", {{"dir", dir}});
        ASSERT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
        EXPECT_EQ(current_dir(ctx), dir);
    }
    // A number, a text that does not start at the root, and an empty text. All are refused by
    // argument checking, before the stored folder is touched.
    for (json bad_dir : {json(3), json("D:photos"), json("")}) {
        auto bad = call_command(d, "capture_set_current_dir", {{"dir", bad_dir}});
        EXPECT_FALSE(bad.ok);
        EXPECT_TRUE(
            bad.text.starts_with("invalid args `dir` for command `capture_set_current_dir`"))
            << bad.text;
        EXPECT_EQ(current_dir(ctx), "/home/u/D:photos") << "a rejected call changes nothing";
    }

    // No CaptureState is placed here; the command has to create it on first use.
    Context bare;
    Dispatcher bare_d(bare);
    register_all_commands(bare_d);
    ASSERT_TRUE(call_command(bare_d, "capture_set_current_dir", {{"dir", "/srv"}}).ok);
    EXPECT_EQ(current_dir(bare), "/srv");
}

}  // namespace
}  // namespace vistelo
