/*
 * Runs the settings commands through a real Dispatcher, with fake windows and a fake tray behind
 * it and the settings file in a temporary home. A test sends a command by name with a JSON
 * payload, takes the answer from the callback, and then compares three places that must agree: the
 * stored file, the state of the fakes or switches, and the log. The fixture owns the context, the
 * dispatcher and the fakes; tests for absent services build a second, bare context but still write
 * to the same settings file. The colour parser is also tested directly, without a dispatcher.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/logger.h"
#include "src/autostart.h"
#include "src/commands/commands.h"
#include "src/dispatcher.h"
#include "src/open_keys.h"
#include "src/settings/store.h"
#include "src/window_bgcolor.h"
#include "tests/fakes/fake_window.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

// On success the text is the JSON form of the result, such as true or null; on failure it is the
// bare error message.
struct Answer {
    bool ok = false;
    std::string text;
};

// Member order matters here: home is built first and destroyed last, and ctx must exist before d,
// which is constructed from it. main_window points into windows and is valid only as long as that
// object lives.
class SettingsCommands : public ::testing::Test {
  protected:
    SettingsCommands() : d(ctx) {
        // Registration comes before the fakes are put into ctx, so a handler that fetched its
        // service at registration time would find none.
        register_all_commands(d);
        windows = std::make_shared<fakes::FakeWindows>();
        main_window = &windows->add("main");
        ctx.put<Windows>(windows);
        tray = std::make_shared<fakes::FakeTray>();
        ctx.put<Tray>(tray);
        logs = home.root() / "logs";
        // The lambda holds its own copy of the path, so the provider doesn't depend on the
        // fixture's members staying alive.
        set_log_dir_provider([dir = logs] { return dir; });
        set_logging_flag(true);
    }
    // The log switch and the folder provider outlive the fixture, so both are reset for the next
    // test. This body runs before the members are destroyed, so home still exists at this point.
    ~SettingsCommands() override {
        set_logging_flag(false);
        set_log_dir_provider(nullptr);
    }

    // The settings commands are synchronous: the answer is there when dispatch returns.
    Answer call(const std::string& name, json payload = json::object()) {
        Answer a;
        // Counting the answers catches a command that never replies as well as one that replies
        // twice; checking a.ok alone would miss the second.
        int answers = 0;
        // The callback refers to locals of this frame, so a command that answered after dispatch
        // had returned would write to variables that no longer exist.
        d.dispatch(Call{name, std::move(payload), "main", [&](bool ok, std::string text) {
                            a.ok = ok;
                            a.text = std::move(text);
                            answers++;
                        }});
        EXPECT_EQ(answers, 1) << name;
        return a;
    }

    fs::path file() const { return settings_file_path(); }
    // A log that was never written reads as empty, so a search in it fails with a normal message.
    std::string log_text() const {
        return fs::exists(logs / "app.log") ? read_file(logs / "app.log") : "";
    }

    // Writes the file directly, past modify_settings, so a test's starting state doesn't depend on
    // the code that it checks.
    void store(const AppSettings& s) { write_file(file(), settings_file_text(s)); }

    TempHome home;
    Context ctx;
    Dispatcher d;
    std::shared_ptr<fakes::FakeWindows> windows;
    fakes::FakeWindow* main_window = nullptr;
    std::shared_ptr<fakes::FakeTray> tray;
    fs::path logs;
};

TEST_F(SettingsCommands, LoadAnswersTheWholeRecordInOrder) {
    auto a = call("load_settings_cmd");
    ASSERT_TRUE(a.ok);
    // No settings file exists yet, so the answer is the default record.
    EXPECT_EQ(a.text, serialize_settings(app_settings_default()));
    EXPECT_TRUE(a.text.starts_with(R"({"last_dir":null,"window_width":null,)")) << a.text;

    write_file(file(), R"({"ocr_lang": "en", "window_width": 800})");
    a = call("load_settings_cmd");
    // Expected values start from an empty record, not from app_settings_default: a key absent from
    // an existing file stays unset, and even background gets no default.
    AppSettings expected;
    expected.ocr_lang = "en";
    expected.window_width = 800;
    EXPECT_EQ(a.text, serialize_settings(expected));
}

// The starting record for the save cases. It has two filter entries, so a case that replaces one
// can show that the other survives.
AppSettings base_record() {
    AppSettings s = app_settings_default();
    s.ocr_lang = "zh";
    s.recent_dirs = {"/a"};
    // The values go by position: enabled, size_min, size_max, date_from, date_to, formats,
    // res_min, res_max. So 5 is the smallest size, and 1 and 2 are the resolution bounds.
    s._filter_states["filter:/a"] =
        FilterState{true, 5, std::nullopt, "2024", std::nullopt, {"jpg"}, 1, 2};
    s._filter_states["filter:/b"] =
        FilterState{false,        std::nullopt, std::nullopt, std::nullopt,
                    std::nullopt, {},           std::nullopt, std::nullopt};
    s._custom_orders["customOrder:/a"] = {"/a/1.jpg"};
    return s;
}

// A patch changes only the fields it names, and inside the two maps only the entries it names;
// settings replaces everything. Each row starts from the same stored record and describes its
// result as a change to that record, so a field altered by accident fails the comparison.
TEST_F(SettingsCommands, SaveMergesPatchesAndReplacesRecords) {
    struct Case {
        const char* name;
        json args;
        std::optional<std::string> error;          // set: the call fails with a text containing it
        std::function<void(AppSettings&)> change;  // what the stored record becomes (success)
    };
    // Null has two meanings in a patch: it clears an optional field such as ocr_lang, but it is an
    // error for a list or a map entry. In the last row both arguments are malformed, and the error
    // must name settings.
    const Case cases[] = {
        {"null clears a field",
         {{"patch", {{"ocr_lang", nullptr}}}},
         {},
         [](AppSettings& s) { s.ocr_lang.reset(); }},
        {"one filter entry replaced, the other kept",
         {{"patch",
           {{"_filter_states", {{"filter:/a", {{"enabled", false}, {"formats", {"png"}}}}}}}}},
         {},
         [](AppSettings& s) {
             // The entry is replaced as a unit, not merged: size_min 5 and date_from "2024" vanish
             // although the patch doesn't mention them.
             s._filter_states["filter:/a"] = FilterState{false, {}, {}, {}, {}, {"png"}, {}, {}};
         }},
        {"an order entry added",
         {{"patch", {{"_custom_orders", {{"customOrder:/c", {"/c/2.jpg", "/c/1.jpg"}}}}}}},
         {},
         [](AppSettings& s) {
             s._custom_orders["customOrder:/c"] = {"/c/2.jpg", "/c/1.jpg"};
         }},
        {"a list replaced whole",
         {{"patch", {{"recent_dirs", {"/x", "/y"}}}}},
         {},
         [](AppSettings& s) {
             s.recent_dirs = {"/x", "/y"};
         }},
        {"keys that are no fields are dropped",
         {{"patch", {{"foo", 1}, {"tray_on_close", true}}}},
         {},
         [](AppSettings& s) { s.tray_on_close = true; }},
        {"empty patch", {{"patch", json::object()}}, {}, [](AppSettings&) {}},
        {"patch wins over settings",
         {{"patch", {{"slideshow_ms", 5}}}, {"settings", json::object()}},
         {},
         [](AppSettings& s) { s.slideshow_ms = 5; }},
        {"settings replace the record whole",
         {{"settings", {{"ocr_engine", "system"}}}},
         {},
         [](AppSettings& s) {
             // Fields left out of settings end up unset, background included; neither the old
             // values nor the defaults fill them in.
             s = AppSettings{};
             s.ocr_engine = "system";
         }},
        {"a map given an array",
         {{"patch", {{"_filter_states", json::array()}}}},
         "目录设置格式错误",
         {}},
        {"a null order entry",
         {{"patch", {{"_custom_orders", {{"customOrder:/a", nullptr}}}}}},
         "invalid type: null, expected a sequence",
         {}},
        {"a null filter entry",
         {{"patch", {{"_filter_states", {{"filter:/a", nullptr}}}}}},
         "expected struct FilterState",
         {}},
        {"a null list", {{"patch", {{"recent_dirs", nullptr}}}}, "expected a sequence", {}},
        {"a fraction for a position",
         {{"patch", {{"window_x", 10.5}}}},
         "invalid type: floating point `10.5`, expected i32",
         {}},
        {"neither argument", json::object(), "缺少设置修改内容", {}},
        {"both null", {{"patch", nullptr}, {"settings", nullptr}}, "缺少设置修改内容", {}},
        {"a patch that is no object",
         {{"patch", json::array()}},
         "invalid args `patch` for command `save_settings_cmd`: invalid type: sequence, expected a "
         "map",
         {}},
        {"settings that are no record",
         {{"settings", {{"window_x", "left"}}}, {"patch", 5}},
         "invalid args `settings` for command `save_settings_cmd`: invalid type: string \"left\", "
         "expected i32",
         {}},
    };
    for (auto& c : cases) {
        // Stored afresh for each row, so that no case builds on the result of the one before.
        store(base_record());
        std::string before = read_file(file());
        auto a = call("save_settings_cmd", c.args);
        if (c.error) {
            ASSERT_FALSE(a.ok) << c.name;
            EXPECT_NE(a.text.find(*c.error), std::string::npos) << c.name << ": " << a.text;
            // A failed save must leave the file identical byte for byte, not merely equal once
            // loaded.
            EXPECT_EQ(read_file(file()), before) << c.name;
        } else {
            ASSERT_TRUE(a.ok) << c.name << ": " << a.text;
            EXPECT_EQ(a.text, "null");
            AppSettings expected = base_record();
            c.change(expected);
            EXPECT_EQ(load_settings(), expected) << c.name;
            // This looks at the raw text because loading skips unknown keys and would hide a stray
            // one.
            EXPECT_EQ(read_file(file()).find("foo"), std::string::npos);
        }
    }
}

TEST_F(SettingsCommands, SaveWithoutContentStillSetsAnUnreadableFileAside) {
    write_file(file(), "{broken");
    auto a = call("save_settings_cmd");
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "缺少设置修改内容");
    // The unreadable text is copied to the backup, not moved: the failed command leaves the
    // original where it was.
    EXPECT_EQ(read_file(file()), "{broken");
    int backups = 0;
    for (auto& e : fs::directory_iterator(settings_dir()))
        if (e.path().filename().string().starts_with("settings-invalid-")) backups++;
    EXPECT_EQ(backups, 1);
}

TEST(WindowColourParser, ReadsBothForms) {
    struct Case {
        const char* text;
        const char* result;  // hex digits, or the whole error text
    };
    // Blanks are trimmed first and leading # signs dropped, after which the hex form needs exactly
    // six characters; that is why "#fff" fails on its form but "-12345" on a digit. Parts of rgb()
    // are rounded, then clamped to 0..255: 254.5 gives 255 (FF), -0.4 gives 0, and 1e2 is 100
    // (64). Infinity, and 1e400 which overflows to it, clamps to FF, while nan becomes 00.
    const Case cases[] = {
        {"1a1d23", "1A1D23"},
        {"#ABCDEF", "ABCDEF"},
        {"###000000", "000000"},
        {"\u3000#ffffff\u00a0", "FFFFFF"},  // Unicode blanks around it
        {"+12345", "012345"},               // the number reader takes a plus sign
        {"rgb(0,128,255)", "0080FF"},
        {"rgb( 1.5 , 2.49 , 254.5 , 0.3)",
         "0202FF"},  // halves round away from zero; extra parts ignored
        {"rgb(-0.4, 1e2, +3)", "006403"},
        {"rgb(inf, -inf, nan)", "FF0000"},
        {"rgb(1e400, 1e-400, 7)", "FF0007"},
        {"rgb(1,2,3)  ", "010203"},
        {"rgb(1,2)", "rgb() 参数不足：rgb(1,2)"},
        {"rgb()", "rgb() 参数不足：rgb()"},
        {"rgb(1,,3)", "rgb() 数值解析失败：rgb(1,,3)"},
        {"rgb(1,0x10,3)", "rgb() 数值解析失败：rgb(1,0x10,3)"},
        {"rgb(1,2 3,4)", "rgb() 数值解析失败：rgb(1,2 3,4)"},
        {"rgb(1,--2,3)", "rgb() 数值解析失败：rgb(1,--2,3)"},
        {"RGB(1,2,3)", "颜色应为 RRGGBB 或 rgb(r, g, b)：RGB(1,2,3)"},
        {" #fff ", "颜色应为 RRGGBB 或 rgb(r, g, b)：#fff"},
        {"", "颜色应为 RRGGBB 或 rgb(r, g, b)："},
        {"1a1d2g", "颜色解析失败：invalid digit found in string"},
        {"-12345", "颜色解析失败：invalid digit found in string"},
        {"++1234", "颜色解析失败：invalid digit found in string"},
        {"12 345", "颜色解析失败：invalid digit found in string"},
    };
    for (auto& c : cases) {
        // The text is pasted into a JSON string without escaping, so a row can't contain a bare
        // quote or backslash.
        auto r =
            apply_window_bgcolor(json::parse(std::string("\"") + c.text + "\"").get<std::string>());
        std::string got = r ? color_hex_text(*r) : r.error();
        EXPECT_EQ(got, c.result) << c.text;
        if (r) {
            // Alpha stays opaque even for the row whose rgb() has a fourth part of 0.3.
            EXPECT_EQ(r->a, 255);
        }
    }
}

TEST_F(SettingsCommands, WindowColour) {
    // Whatever form comes in, six upper-case hex digits are stored. In the last row 300 clamps to
    // 255 (FF), -4 to 0 (00), and 12.6 rounds to 13 (0D).
    const std::pair<const char*, const char*> stored[] = {
        {"#1a1d23", "1A1D23"},
        {"1A1D23", "1A1D23"},
        {"  ##1a1d23\t", "1A1D23"},
        {"rgb(26, 29, 35)", "1A1D23"},
        {"rgb(300, -4, 12.6)", "FF000D"},
    };
    for (auto& [text, hex] : stored) {
        // Without this reset, the colour left by the previous row could satisfy the checks below.
        main_window->background.reset();
        auto a = call("set_window_bgcolor", {{"color", text}});
        ASSERT_TRUE(a.ok) << text << ": " << a.text;
        EXPECT_EQ(load_settings().ui_bg_color, hex) << text;
        ASSERT_TRUE(main_window->background) << text;
        EXPECT_EQ(color_hex_text(*main_window->background), hex);
        EXPECT_EQ(main_window->background->a, 255);
    }

    const std::pair<const char*, const char*> rejected[] = {
        {"#fff", "颜色应为 RRGGBB 或 rgb(r, g, b)：#fff"},
        {"rgb(1,2)", "rgb() 参数不足：rgb(1,2)"},
        {"1a1d2g", "颜色解析失败：invalid digit found in string"},
    };
    for (auto& [text, message] : rejected) {
        main_window->background.reset();
        auto a = call("set_window_bgcolor", {{"color", text}});
        ASSERT_FALSE(a.ok) << text;
        EXPECT_EQ(a.text, message);
        EXPECT_FALSE(main_window->background) << text;
        // FF000D comes from the last accepted row above, so changing the order of those rows
        // changes this expectation.
        EXPECT_EQ(load_settings().ui_bg_color, "FF000D") << "nothing stored for " << text;
        EXPECT_NE(log_text().find(std::string("[ERROR] [window] 窗口底色同步失败：") + message),
                  std::string::npos)
            << log_text();
    }
    // A number where a string belongs fails as an argument error.
    EXPECT_FALSE(call("set_window_bgcolor", {{"color", 5}}).ok);
}

TEST_F(SettingsCommands, WindowColourWithoutAWindowIsStillStored) {
    // This context holds no window service, yet the fixture's home still applies, so load_settings
    // reads the file this command wrote.
    Context bare;
    Dispatcher bare_dispatcher(bare);
    register_all_commands(bare_dispatcher);
    bool ok = false;
    bare_dispatcher.dispatch(Call{"set_window_bgcolor", json{{"color", "#102030"}}, "capture",
                                  [&](bool success, std::string) { ok = success; }});
    EXPECT_TRUE(ok);
    EXPECT_EQ(load_settings().ui_bg_color, "102030");
}

TEST_F(SettingsCommands, SystemToggles) {
    // Without a settings file the unset switches read as false, not as null.
    EXPECT_EQ(call("get_system_toggles").text,
              R"({"autostart":false,"logging":false,"tray_on_close":false})");
    // The autostart answer follows this desktop entry, not the settings record: it turns true
    // although no settings file has been written.
    write_file(autostart_entry_path(),
               "[Desktop Entry]\nType=Application\nExec=\"/usr/bin/vistelo\"\n");
    AppSettings s;
    s.logging_enabled = true;
    s.tray_on_close = false;
    store(s);
    EXPECT_EQ(call("get_system_toggles").text,
              R"({"autostart":true,"logging":true,"tray_on_close":false})");
    s.tray_on_close = true;
    // Back to unset, which must again be reported as false.
    s.logging_enabled.reset();
    store(s);
    EXPECT_EQ(call("get_system_toggles").text,
              R"({"autostart":true,"logging":false,"tray_on_close":true})");
}

TEST_F(SettingsCommands, TrayOnCloseBuildsTheTrayFirst) {
    auto a = call("set_tray_on_close", {{"enabled", true}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "true");
    EXPECT_TRUE(tray->present);
    EXPECT_EQ(load_settings().tray_on_close, true);
    // The same construction as at start-up: an icon already up is replaced, and the log says so.
    EXPECT_NE(log_text().find("[INFO] [tray] 托盘已就绪（左键唤回 / 右键退出）"), std::string::npos)
        << log_text();
    // Switching on a second time must remove the old icon and then build a new one: one more
    // removal and two builds in all, never two icons at once.
    int removes = tray->removes;
    ASSERT_TRUE(call("set_tray_on_close", {{"enabled", true}}).ok);
    EXPECT_EQ(tray->removes, removes + 1);
    EXPECT_EQ(tray->builds, 2);
    EXPECT_TRUE(tray->present);

    a = call("set_tray_on_close", {{"enabled", false}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.text, "false");
    EXPECT_FALSE(tray->present);
    EXPECT_EQ(load_settings().tray_on_close, false);

    // The tray is built before the setting is stored, so a failed build must leave the file as it
    // was, still holding false from the step above.
    tray->build_error = "no tray host";
    std::string before = read_file(file());
    a = call("set_tray_on_close", {{"enabled", true}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "no tray host");
    EXPECT_EQ(read_file(file()), before);

    // Neither a string nor an absent argument is taken for a boolean.
    EXPECT_FALSE(call("set_tray_on_close", {{"enabled", "yes"}}).ok);
    EXPECT_FALSE(call("set_tray_on_close").ok);
}

TEST_F(SettingsCommands, TrayOnCloseWithoutATrayService) {
    Context bare;
    Dispatcher bare_dispatcher(bare);
    register_all_commands(bare_dispatcher);
    auto run = [&](bool enabled) {
        Answer a;
        bare_dispatcher.dispatch(Call{"set_tray_on_close", json{{"enabled", enabled}}, "main",
                                      [&](bool ok, std::string t) {
                                          a = {ok, std::move(t)};
                                      }});
        return a;
    };
    auto a = run(true);
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "系统托盘不可用：会话总线上没有 StatusNotifierWatcher");
    EXPECT_FALSE(fs::exists(file())) << "nothing stored without a tray";
    // Switching off needs no tray, so it succeeds and is stored even without the service.
    a = run(false);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(load_settings().tray_on_close, false);
}

// Another writer changes the file between the store and the read-back: the setter must not
// claim success.
TEST_F(SettingsCommands, SetterTrustsOnlyTheReadBack) {
    AppSettings s;
    s.tray_on_close = true;
    store(s);
    tray->present = true;
    // The hook runs while the tray is being removed, after false has been stored and before the
    // read-back. It puts true back, so the command reads a value other than the one it wrote and
    // has to report failure.
    tray->on_remove = [] {
        (void)modify_settings([](AppSettings& r) -> Result<void> {
            r.tray_on_close = true;
            return ok();
        });
    };
    auto a = call("set_tray_on_close", {{"enabled", false}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "设置没能保存（settings.json 写入失败）");
    EXPECT_FALSE(tray->present) << "the tray stays as the removal left it";
}

TEST_F(SettingsCommands, LoggingSwitch) {
    // The fixture switches logging on; it starts off here so the command has something to change.
    set_logging_flag(false);
    AppSettings s;
    s.logging_enabled = true;
    store(s);
    // A time one hour back would reveal even a rewrite with the same bytes, which comparing the
    // text alone can't show.
    auto time = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(file(), time);
    std::string before = read_file(file());

    auto a = call("set_logging_enabled", {{"enabled", true}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "true");
    EXPECT_EQ(read_file(file()), before) << "an unchanged value is not written";
    EXPECT_EQ(fs::last_write_time(file()), time);
    // The stored value was already true, so the running switch must follow the command even when
    // nothing is written.
    EXPECT_TRUE(logging_on());
    EXPECT_NE(log_text().find("[INFO] [startup] 日志已开启（设置-系统）· v" VISTELO_VERSION),
              std::string::npos)
        << log_text();

    a = call("set_logging_enabled", {{"enabled", false}});
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.text, "false");
    EXPECT_FALSE(logging_on());
    EXPECT_EQ(load_settings().logging_enabled, false);
}

TEST_F(SettingsCommands, LoggingStaysAsItWasWhenTheStoreFails) {
    set_logging_flag(false);
    // A directory at this path makes the store fail without relying on file permissions, which a
    // privileged user would bypass.
    fs::create_directories(file());  // a folder where the file should be
    auto a = call("set_logging_enabled", {{"enabled", true}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "设置文件不是普通文件: " + file().string());
    // The switch changes only after a successful store, so the running state and the file can't
    // disagree after a failure.
    EXPECT_FALSE(logging_on());
}

TEST_F(SettingsCommands, OpenKeysSwitch) {
    auto a = call("set_open_keys_enabled", {{"enabled", true}});
    ASSERT_TRUE(a.ok) << a.text;
    // No selection can be read here: the reply says the keys do nothing.
    EXPECT_EQ(json::parse(a.text), json::array({std::string(kOpenKeysUnavailable)}));
    // The warning in the reply doesn't make the command fail: the switch is on and stored all the
    // same.
    EXPECT_TRUE(open_keys_switched_on());
    EXPECT_EQ(load_settings().open_keys_enabled, true);

    a = call("set_open_keys_enabled", {{"enabled", false}});
    ASSERT_TRUE(a.ok);
    EXPECT_FALSE(open_keys_switched_on());
    EXPECT_EQ(load_settings().open_keys_enabled, false);
}

}  // namespace
}  // namespace vistelo
