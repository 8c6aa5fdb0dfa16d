/*
 * Pins down the contract between a caller and the command dispatcher: which names exist, how JSON
 * arguments are read and refused, on which thread a body runs, and what text comes back. Most
 * tests install small bodies under real command names, because add() refuses names outside the
 * command table, and send calls through Harness, which turns the answer callback into a return
 * value. Bodies read arguments through Args, and a failed read becomes the error answer. The tests
 * of the NUL path and of exit_app run the real bodies instead.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "base/text.h"
#include "src/commands/commands.h"
#include "src/dispatcher.h"
#include "src/paths.h"
#include "src/process_exit.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

// count starts at 0 and goes up with each callback, so 0 means no answer has come yet.
struct Answer {
    bool ok = false;
    std::string text;
    int count = 0;
};

// Dispatches one call and waits for its answer (async bodies answer from a worker).
class Harness {
  public:
    // The dispatcher is built on ctx, so ctx has to be declared before d.
    Harness() : d(ctx) {}

    // Sends the call as window "main" and returns a copy of the answer as it stands when the wait
    // ends. A payload of nullopt stands for a call that carried raw bytes instead of JSON. With
    // wait false, the copy is taken as soon as dispatch returns, so count tells whether the body
    // had already answered by then. After 10 seconds without an answer, the result keeps count 0
    // and an empty text.
    Answer call(const std::string& name, std::optional<json> payload, bool wait = true) {
        // Shared with the callback, so an answer that comes after call() has returned still finds
        // a live mutex and state.
        auto state = std::make_shared<State>();
        d.dispatch(Call{name, std::move(payload), "main", [state](bool ok, std::string text) {
                            std::lock_guard lock(state->m);
                            state->a.ok = ok;
                            state->a.text = std::move(text);
                            state->a.count++;
                            state->cv.notify_all();
                        }});
        // Taken only after dispatch returns: a body that answers inline locks the same mutex on
        // this thread and would deadlock if it were already held.
        std::unique_lock lock(state->m);
        if (wait)
            state->cv.wait_for(lock, std::chrono::seconds(10), [&] { return state->a.count > 0; });
        return state->a;
    }

    Context ctx;
    Dispatcher d;

  private:
    struct State {
        std::mutex m;
        std::condition_variable cv;
        Answer a;
    };
};

// Guards the table against accidental edits. A command that is added, removed or switched between
// sync and async has to be changed here as well.
TEST(CommandTable, HoldsEveryCommandOnceWithItsMode) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 85u);
    std::map<std::string_view, int> seen;
    int sync = 0;
    // Number of commands for each name length. The expected counts add up to 85, so a renamed
    // command whose length changes shows up even though the total stays the same.
    std::map<size_t, int> by_length;
    for (auto& c : table) {
        // Counting by name exposes duplicates: a repeated name would leave seen with fewer than 85
        // keys while the table still has 85 rows.
        seen[c.name]++;
        if (c.mode == CommandMode::Sync) sync++;
        by_length[c.name.size()]++;
    }
    EXPECT_EQ(seen.size(), 85u);
    // Grouping duplicates is quadratic in its input, so it runs on the pool, not the main thread.
    EXPECT_EQ(sync, 42);
    EXPECT_EQ(find_command("group_duplicates_cmd")->mode, CommandMode::Async);
    const std::map<size_t, int> expected = {
        {8, 1},  {9, 1},  {11, 2}, {12, 2}, {13, 5}, {14, 4}, {15, 5}, {16, 9}, {17, 11}, {18, 9},
        {19, 7}, {20, 6}, {21, 7}, {22, 1}, {23, 8}, {24, 2}, {25, 1}, {26, 1}, {28, 3}};
    EXPECT_EQ(by_length, expected);
    EXPECT_EQ(find_command("watch_dir")->mode, CommandMode::AsyncInline);
    // normalized is a comma-separated list of argument keys, empty when the command has none.
    EXPECT_EQ(find_command("save_oriented_image")->normalized, "src,dest");
    EXPECT_EQ(find_command("get_files_meta_cmd")->normalized, "paths");
    EXPECT_EQ(find_command("get_image_info_cmd")->normalized, "");
}

TEST(Dispatcher, UnknownNamesAreNotFound) {
    Harness h;
    // With scan_folder installed, the near misses below prove that lookup is exact: other case, a
    // trailing space or a missing last letter do not reach this body.
    h.d.add("scan_folder", [](const Args&, Context&) -> Result<json> { return json(1); });
    for (std::string name :
         {"nope", "Scan_folder", "scan_folder ", "scan_folde", "", "SCAN_FOLDER"}) {
        auto a = h.call(name, json::object());
        EXPECT_FALSE(a.ok) << name;
        EXPECT_EQ(a.text, "Command " + name + " not found");
    }
    // A command of the table whose body is not installed is not handled either.
    EXPECT_FALSE(h.d.invoke_handler(Call{"get_histogram_cmd", json::object(), "main", nullptr}));
    // add() reports false for a name that is not in the table, so a misspelt registration can be
    // noticed.
    EXPECT_FALSE(
        h.d.add("not_a_command", [](const Args&, Context&) -> Result<json> { return json(); }));
}

// One body per argument kind; each echoes what it read.
void install_readers(Dispatcher& d) {
    // TRY unwraps the value or leaves the body with the failure, so the first bad argument decides
    // the answer. get() needs the key to be present, while opt() gives an empty optional for a
    // missing key or a null.
    d.add("get_display_image_cmd", [](const Args& a, Context&) -> Result<json> {
        auto path = TRY(a.get<std::string>("path"));
        auto max_long = TRY(a.opt<std::uint32_t>("maxLong"));
        auto light = TRY(a.opt<bool>("light"));
        return json{{"path", path},
                    {"max", max_long ? json(*max_long) : json()},
                    {"light", light.value_or(false)}};
    });
    // The order of the reads matters to the tests: with only mode given, path is read first and is
    // the key named in the error.
    d.add("resize_image_cmd", [](const Args& a, Context&) -> Result<json> {
        auto path = TRY(a.get<std::string>("path"));
        auto mode = TRY(a.get<std::string>("mode"));
        auto value = TRY(a.get<std::uint32_t>("value"));
        auto quality = TRY(a.get<std::uint8_t>("quality"));
        auto as_new = TRY(a.get<bool>("saveAsNew"));
        return json{path, mode, value, quality, as_new};
    });
    // Reading as json passes the value through unconverted, yet it must be an object: an array is
    // refused with "expected a map".
    d.add("begin_canvas_export", [](const Args& a, Context&) -> Result<json> {
        auto target = TRY(a.get<json>("target"));
        auto size = TRY(a.get<std::uint64_t>("size"));
        return json{target, size};
    });
    d.add("save_oriented_image", [](const Args& a, Context&) -> Result<json> {
        auto rotation = TRY(a.get<std::int32_t>("rotation"));
        return json(rotation);
    });
    d.add("compress_image_cmd", [](const Args& a, Context&) -> Result<json> {
        auto scale = TRY(a.get<float>("scale"));
        return json(scale);
    });
    d.add("capture_window_rect_at", [](const Args& a, Context&) -> Result<json> {
        auto x = TRY(a.get<double>("x"));
        auto y = TRY(a.get<double>("y"));
        return json{x, y};
    });
    d.add("get_files_meta_cmd", [](const Args& a, Context&) -> Result<json> {
        return json(TRY(a.get<std::vector<std::string>>("paths")));
    });
    // Replies with the number of bytes, so the array form and the base64 form of the same data can
    // be compared by length.
    d.add("save_image_bytes", [](const Args& a, Context&) -> Result<json> {
        return json(TRY(a.get<std::vector<std::uint8_t>>("data")).size());
    });
}

TEST(Dispatcher, ReadsEveryArgumentKind) {
    Harness h;
    install_readers(h.d);
    // args and reply are JSON texts. Replies are compared as dumped strings, and the keys of an
    // object come out sorted, hence light, max, path. The numbers sit on the edges of their types:
    // 4294967295 is the largest u32, 255 the largest u8 and -2147483648 the smallest i32. An
    // integer given for a floating-point argument is accepted and comes back as 1.0 or -2.0.
    struct Case {
        const char* name;
        const char* args;
        const char* reply;
    } cases[] = {
        {"get_display_image_cmd", R"({"path":"/a.jpg"})",
         R"({"light":false,"max":null,"path":"/a.jpg"})"},
        {"get_display_image_cmd", R"({"path":"/a.jpg","maxLong":null,"light":true})",
         R"({"light":true,"max":null,"path":"/a.jpg"})"},
        {"get_display_image_cmd", R"({"path":"/a.jpg","maxLong":4294967295,"extra":[1]})",
         R"({"light":false,"max":4294967295,"path":"/a.jpg"})"},
        {"resize_image_cmd",
         R"({"path":"/p","mode":"w","value":0,"quality":255,"saveAsNew":false})",
         R"(["/p","w",0,255,false])"},
        {"begin_canvas_export", R"({"target":{"action":"copy"},"size":18446744073709551615})",
         R"([{"action":"copy"},18446744073709551615])"},
        {"save_oriented_image", R"({"rotation":-2147483648})", "-2147483648"},
        {"compress_image_cmd", R"({"scale":1})", "1.0"},
        {"capture_window_rect_at", R"({"x":1.5,"y":-2})", "[1.5,-2.0]"},
        {"get_files_meta_cmd", R"({"paths":["/a","/a"]})", R"(["/a","/a"])"},
        {"save_image_bytes", R"({"data":[0,255,7]})", "3"},
        {"save_image_bytes", R"({"data":"AP8H"})", "3"},  // base64, as the bridge sends bytes
        {"save_image_bytes", R"({"data":""})", "0"},
    };
    for (auto& c : cases) {
        auto a = h.call(c.name, json::parse(c.args));
        EXPECT_TRUE(a.ok) << c.name << " " << c.args << ": " << a.text;
        EXPECT_EQ(a.text, c.reply) << c.name << " " << c.args;
    }
}

TEST(Dispatcher, RejectsBadArgumentsWithTheExactText) {
    Harness h;
    install_readers(h.d);
    // Two wordings are kept apart. "invalid type" means the wrong kind of JSON value, such as 1.5
    // or "12" for a u32. "invalid value" means the right kind outside the range, such as -1 or
    // 4294967296, one past the largest u32. A bad list element is reported under the key of the
    // whole list, without its index.
    struct Case {
        const char* name;
        const char* args;
        const char* error;
    } cases[] = {
        {"get_display_image_cmd", "{}",
         "invalid args `path` for command `get_display_image_cmd`: command get_display_image_cmd "
         "missing required key path"},
        {"get_display_image_cmd", R"({"path":null})",
         "invalid args `path` for command `get_display_image_cmd`: invalid type: null, expected a "
         "string"},
        {"get_display_image_cmd", R"({"path":7})",
         "invalid args `path` for command `get_display_image_cmd`: invalid type: integer `7`, "
         "expected a string"},
        {"get_display_image_cmd", R"({"path":"/a","maxLong":1.5})",
         "invalid args `maxLong` for command `get_display_image_cmd`: invalid type: floating point "
         "`1.5`, expected u32"},
        {"get_display_image_cmd", R"({"path":"/a","maxLong":-1})",
         "invalid args `maxLong` for command `get_display_image_cmd`: invalid value: integer `-1`, "
         "expected u32"},
        {"get_display_image_cmd", R"({"path":"/a","maxLong":4294967296})",
         "invalid args `maxLong` for command `get_display_image_cmd`: invalid value: integer "
         "`4294967296`, expected u32"},
        {"get_display_image_cmd", R"({"path":"/a","maxLong":"12"})",
         "invalid args `maxLong` for command `get_display_image_cmd`: invalid type: string \"12\", "
         "expected u32"},
        {"get_display_image_cmd", R"({"path":"/a","light":1})",
         "invalid args `light` for command `get_display_image_cmd`: invalid type: integer `1`, "
         "expected a boolean"},
        {"resize_image_cmd", R"({"path":"/p","mode":"w","value":1,"quality":300,"saveAsNew":true})",
         "invalid args `quality` for command `resize_image_cmd`: invalid value: integer `300`, "
         "expected u8"},
        {"resize_image_cmd", R"({"path":"/p","mode":"w","value":1,"quality":256,"saveAsNew":true})",
         "invalid args `quality` for command `resize_image_cmd`: invalid value: integer `256`, "
         "expected u8"},
        {"resize_image_cmd", R"({"path":"/p","mode":"w","value":-1,"quality":90,"saveAsNew":true})",
         "invalid args `value` for command `resize_image_cmd`: invalid value: integer `-1`, "
         "expected u32"},
        // Arguments are read in order: the first missing one is named.
        {"resize_image_cmd", R"({"mode":"w"})",
         "invalid args `path` for command `resize_image_cmd`: command resize_image_cmd missing "
         "required key path"},
        {"save_oriented_image", R"({"rotation":2147483648})",
         "invalid args `rotation` for command `save_oriented_image`: invalid value: integer "
         "`2147483648`, expected i32"},
        {"compress_image_cmd", R"({"scale":true})",
         "invalid args `scale` for command `compress_image_cmd`: invalid type: boolean `true`, "
         "expected f32"},
        {"begin_canvas_export", R"({"target":{},"size":-5})",
         "invalid args `size` for command `begin_canvas_export`: invalid value: integer `-5`, "
         "expected u64"},
        {"begin_canvas_export", R"({"target":[1],"size":1})",
         "invalid args `target` for command `begin_canvas_export`: invalid type: sequence, "
         "expected a map"},
        {"get_files_meta_cmd", R"({"paths":"a"})",
         "invalid args `paths` for command `get_files_meta_cmd`: invalid type: string \"a\", "
         "expected a sequence"},
        {"get_files_meta_cmd", R"({"paths":["/a",{}]})",
         "invalid args `paths` for command `get_files_meta_cmd`: invalid type: map, expected a "
         "string"},
        {"save_image_bytes", R"({"data":[1,256]})",
         "invalid args `data` for command `save_image_bytes`: invalid value: integer `256`, "
         "expected u8"},
        {"save_image_bytes", R"({"data":"AP8"})",
         "invalid args `data` for command `save_image_bytes`: invalid value: text that is not "
         "base64, expected bytes"},
    };
    for (auto& c : cases) {
        auto a = h.call(c.name, json::parse(c.args));
        EXPECT_FALSE(a.ok) << c.name << " " << c.args;
        EXPECT_EQ(a.text, c.error) << c.args;
    }
}

TEST(Dispatcher, RefusesRelativePathsAndPathsWithNul) {
    Harness h;
    // Each command echoes one path argument: normalised keys, other path keys, lists and
    // optional arguments all take the same check.
    struct Reader {
        // name is the command and key the argument under test. list sends the path inside an
        // array, and optional reads it with opt() instead of get().
        const char* name;
        const char* key;
        bool list = false;
        bool optional = false;
    } readers[] = {
        {"get_display_image_cmd", "path"},
        {"get_image_info_cmd", "path"},
        {"get_files_meta_cmd", "paths", true},
        {"save_oriented_image", "dest"},
        {"save_image_bytes", "exifSource", false, true},
        {"rename_image_cmd", "newPath"},
        {"convert_image_cmd", "targetPath"},
        {"copy_or_move_cmd", "targetDir"},
        {"capture_set_current_dir", "dir"},
        {"scan_folder", "dirPath"},
    };
    // Each body captures its own copy of r, because the dispatcher belongs to h, which was
    // declared earlier and outlives the readers array.
    for (const auto& r : readers)
        h.d.add(r.name, [r](const Args& a, Context&) -> Result<json> {
            if (r.list) return json(TRY(a.get<std::vector<std::string>>(r.key)));
            if (r.optional) return json(TRY(a.opt<std::string>(r.key)).value_or("none"));
            return json(TRY(a.get<std::string>(r.key)));
        });
    struct Case {
        // A std::string rather than a C string, because one value holds a NUL. That one is built
        // with its length, 13 characters, the NUL and 5 more making 19; without the length it
        // would end at /photos/x.png and be accepted.
        std::string value;
        const char* reason;  // empty: accepted
    } cases[] = {
        {"/photos/x.png", ""},
        {"/", ""},
        {std::string("/photos/x.png\0.evil", 19),
         R"(invalid value: string "/photos/x.png\u0000.evil", expected a path without NUL characters)"},
        {"x.png", R"(invalid value: string "x.png", expected an absolute path)"},
        {"./x.png", R"(invalid value: string "./x.png", expected an absolute path)"},
        {"", R"(invalid value: string "", expected an absolute path)"},
        {"~/x.png", R"(invalid value: string "~/x.png", expected an absolute path)"},
    };
    for (const auto& r : readers) {
        for (const auto& c : cases) {
            // In a list the bad path comes second, after a good one, so checking only the first
            // element would not pass.
            json value = r.list ? json::array({"/ok.png", c.value}) : json(c.value);
            auto a = h.call(r.name, json{{r.key, value}});
            if (!*c.reason) {
                EXPECT_TRUE(a.ok) << r.name << ": " << a.text;
                // Searches for the quoted value instead of comparing the whole reply, since a list
                // reply also contains /ok.png.
                EXPECT_NE(a.text.find(json(c.value).dump()), std::string::npos) << a.text;
                continue;
            }
            EXPECT_FALSE(a.ok) << r.name << " " << json(c.value).dump();
            EXPECT_EQ(a.text, format_text("invalid args `{}` for command `{}`: {}", r.key, r.name,
                                          c.reason));
        }
    }
    // Keys that are not paths keep any text.
    h.d.add("set_window_bgcolor", [](const Args& a, Context&) -> Result<json> {
        return json(TRY(a.get<std::string>("color")));
    });
    // "red" would be refused as a relative path if the check went by the value rather than by the
    // key.
    EXPECT_TRUE(h.call("set_window_bgcolor", json{{"color", "red"}}).ok);
}

TEST(Dispatcher, APathCutAtItsNulWritesNothing) {
    // Declared before the harness, so the home outlives the dispatcher with its real command
    // bodies.
    TempHome home;
    Harness h;
    register_all_commands(h.d);
    const fs::path dir = home.root() / "out";
    fs::create_directories(dir);
    // As a C string this path ends at x.png, so a file call handed the unchecked text would create
    // that file. The length 6 covers the NUL and ".evil".
    const std::string evil = (dir / "x.png").string() + std::string("\0.evil", 6);
    auto a = h.call("save_image_bytes", json{{"data", {1, 2, 3}}, {"path", evil}});
    EXPECT_FALSE(a.ok);
    EXPECT_NE(a.text.find("expected a path without NUL characters"), std::string::npos) << a.text;
    // The error text alone would not prove that the refusal came before the write; the empty
    // folder does.
    EXPECT_TRUE(fs::is_empty(dir));
}

TEST(Dispatcher, BytesPayloadHasNoKeys) {
    Harness h;
    install_readers(h.d);
    // With no JSON at all the error differs from the one for a missing key: it says that the call
    // used a bytes payload.
    auto a = h.call("get_display_image_cmd", std::nullopt);
    EXPECT_EQ(a.text,
              "invalid args `path` for command `get_display_image_cmd`: command "
              "get_display_image_cmd expected a "
              "value for key path but the IPC call used a bytes payload");
}

TEST(Dispatcher, SyncRunsInlineAndAsyncOnAWorker) {
    Harness h;
    const auto caller = std::this_thread::get_id();
    // Each body records its own thread. Reading async_thread below is no data race, because the
    // worker sets it before it answers under the mutex that call() then locks.
    std::thread::id sync_thread, async_thread;
    h.d.add("load_settings_cmd", [&](const Args&, Context&) -> Result<json> {
        sync_thread = std::this_thread::get_id();
        return json(nullptr);
    });
    h.d.add("get_thumb_cache_size_cmd", [&](const Args&, Context&) -> Result<json> {
        async_thread = std::this_thread::get_id();
        return json(42);
    });
    // Not waiting is the point here: had the body gone to a worker, dispatch could return with
    // count still 0.
    auto s = h.call("load_settings_cmd", json::object(), /*wait=*/false);
    EXPECT_EQ(s.count, 1);  // answered before dispatch returned
    EXPECT_EQ(s.text, "null");
    EXPECT_EQ(sync_thread, caller);
    auto a = h.call("get_thumb_cache_size_cmd", json::object());
    EXPECT_EQ(a.text, "42");
    EXPECT_NE(async_thread, caller);
}

TEST(Dispatcher, AnswersExactlyOnceAndCatchesEscapes) {
    Harness h;
    // Four ways for a body to go wrong: a standard exception, whose what() is added to the text; a
    // thrown value of another type, which has no text to add; an ordinary failure, passed on
    // unchanged; and a result that cannot be written as JSON. Each must still end in an answer, or
    // the caller would wait for nothing.
    h.d.add("scan_folder",
            [](const Args&, Context&) -> Result<json> { throw std::runtime_error("boom"); });
    h.d.add("ui_heartbeat", [](const Args&, Context&) -> Result<json> { throw 5; });
    h.d.add("get_folder_tree",
            [](const Args&, Context&) -> Result<json> { return fail("读取失败: x"); });
    h.d.add("next_image_folder", [](const Args&, Context&) -> Result<json> {
        // The body itself succeeds. The failure arises when the dispatcher turns the result into
        // text, so that step has to be guarded as well.
        return json(std::string("\xff\xfe"));  // cannot be serialised as UTF-8
    });
    auto a = h.call("scan_folder", json::object());
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "task scan_folder panicked: boom");
    auto b = h.call("ui_heartbeat", json::object());
    EXPECT_EQ(b.text, "task ui_heartbeat panicked");
    auto c = h.call("get_folder_tree", json::object());
    EXPECT_FALSE(c.ok);
    EXPECT_EQ(c.text, "读取失败: x");
    auto d = h.call("next_image_folder", json::object());
    EXPECT_FALSE(d.ok);
    EXPECT_NE(d.text.find("UTF-8"), std::string::npos) << d.text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(a.count + b.count + c.count + d.count, 4);
}

TEST(Dispatcher, ManyConcurrentAsyncCallsEachGetTheirAnswer) {
    Harness h;
    // Sleeps to keep its worker busy, then echoes the path, so an answer delivered to the wrong
    // call is noticed. One after another, 40 such bodies would take 2 seconds.
    h.d.add("get_histogram_cmd", [](const Args& a, Context&) -> Result<json> {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return json(TRY(a.get<std::string>("path")));
    });
    std::mutex m;
    std::condition_variable cv;
    std::map<std::string, std::string> answers;
    // Uses the dispatcher directly, since Harness::call would wait for each answer and the calls
    // would never overlap. i is captured by value because the loop has moved on by the time a
    // callback runs; the paths start with "/" to pass the absolute-path check.
    for (int i = 0; i < 40; ++i) {
        h.d.dispatch(Call{"get_histogram_cmd", json{{"path", "/" + std::to_string(i)}}, "main",
                          [&, i](bool, std::string text) {
                              std::lock_guard lock(m);
                              answers[std::to_string(i)] = text;
                              cv.notify_all();
                          }});
    }
    // Locked only after the last dispatch. The wait releases the mutex while sleeping, which lets
    // the callbacks store their answers.
    std::unique_lock lock(m);
    // 40 bodies of 50 ms each finish well inside a second only when the pool grew.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(1), [&] { return answers.size() == 40; }));
    // Call 7 sent the path /7 and must get back "/7" in JSON quotes.
    for (auto& [k, v] : answers) EXPECT_EQ(v, "\"/" + k + "\"");
}

TEST(ExitApp, StopsAndExitsWithZero) {
    Harness h;
    // Records the code and returns, so the test program goes on. The start value -1 makes a later
    // 0 proof that exit_process was called.
    struct FakeExit : ProcessExit {
        int code = -1;
        void exit_process(int c) override { code = c; }
    };
    // Registered as the interface the command looks up; under its own type the command would
    // not find it and end the test program.
    auto fake = std::make_shared<FakeExit>();
    h.ctx.put<ProcessExit>(fake);
    register_all_commands(h.d);
    auto answer = h.call("exit_app", json::object());
    EXPECT_TRUE(answer.ok) << answer.text;
    // Read straight after the answer, so the exit has to be requested no later than the reply.
    EXPECT_EQ(fake->code, 0);
}

// A backslash is inserted after the colon when the second character is a colon and something other
// than a slash or backslash follows: C:x becomes C:\x. "C:" alone, paths that already have a
// separator there, network shares and the empty string stay as they are. The first character need
// not be a letter, as 1:abc shows.
TEST(NormalizeDrivePath, RepairsOnlyBareDriveLetters) {
    const std::pair<const char*, const char*> cases[] = {
        {"C:", "C:"},
        {"C:/x", "C:/x"},
        {"C:\\x", "C:\\x"},
        {"C:x", "C:\\x"},
        {"1:abc", "1:\\abc"},
        {"\\\\server\\share\\a.jpg", "\\\\server\\share\\a.jpg"},
        {"/tmp/a.jpg", "/tmp/a.jpg"},
        {"", ""},
        {"C:photos\\a.jpg", "C:\\photos\\a.jpg"},
    };
    for (auto& [in, out] : cases) EXPECT_EQ(normalize_drive_path(in), out) << in;
    EXPECT_EQ(normalize_path_arg("C:x"), "C:x");  // the identity on Linux
}

}  // namespace
}  // namespace vistelo
