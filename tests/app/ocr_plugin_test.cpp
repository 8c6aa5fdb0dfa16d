/*
 * Tests text recognition through plug-ins, from the text formats up to a live engine process. The
 * first tests hand descriptors and reply lines straight to the parsers. The fixture then writes a
 * plug-in folder whose program is a shell script, and run() sends a small picture through run_ocr
 * with that plug-in chosen and a fake system recogniser to fall back on. The engine process
 * outlives a single call, and its timings and search folders are process-wide, so each test sets
 * them up first and ends the engine before putting them back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "core/src/encode_image.h"
#include "core/src/image_loader/components.h"
#include "src/ocr.h"
#include "src/ocr_plugin.h"
#include "tests/fakes/fake_text_recognizer.h"
#include "tests/support/fake_program.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

using testing::read_file;
using testing::TempHome;
using testing::write_file;
using testing::write_script;

// A full descriptor may start with byte order marks, even two, and may hold unknown keys at both
// levels.
TEST(OcrDescriptor, ParsesValidFilesAndRejectsTheRest) {
    auto full = parse_descriptor(
        "\xEF\xBB\xBF\xEF\xBB\xBF"
        R"({"schema":1,"id":"rapid","name":"Rapid","type":"ocr","unknown":[1],)"
        R"("engine":{"exe":"bin/run","protocol":"rapidocr-json","args":["--fast","a b"],)"
        R"("input_max_dim":2048,"languages":["ch"],"extra":true}})");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->schema, 1u);
    EXPECT_EQ(full->id, "rapid");
    EXPECT_EQ(full->engine.exe, "bin/run");
    EXPECT_EQ(full->engine.args, (std::vector<std::string>{"--fast", "a b"}));
    EXPECT_EQ(full->engine.input_max_dim, 2048u);
    EXPECT_EQ(full->engine.languages, std::vector<std::string>{"ch"});
    // Every field is optional; an absent input_max_dim reads as 0.
    auto empty = parse_descriptor("{}");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->engine.input_max_dim, 0u);

    // One fault per entry. 4294967296 is one more than 32 bits can hold, and a null name is
    // refused although an absent one is fine.
    for (const char* bad : {
             R"({"id":"a","id":"b"})",  // a key given twice
             R"({"engine":{"exe":"a","exe":"b"}})",
             R"({"id":"a"} trailing)",  // text after the value
             R"({"id":3})",             // wrong types
             R"({"schema":-1})",
             R"({"schema":4294967296})",
             R"({"engine":{"args":"--fast"}})",
             R"({"engine":{"input_max_dim":1.5}})",
             R"({"engine":[]})",
             R"({"name":null})",
             R"([])",
             "{\"id\":\"\xFF\"}",  // not UTF-8
             "",
         })
        EXPECT_FALSE(parse_descriptor(bad)) << bad;
}

// Only the start of the line is examined, so unfinished JSON such as {"code":1 is accepted.
// Leading blanks are allowed, but after the brace one space passes and two do not, and code must
// be the first key.
TEST(OcrProtocol, RepliesAreRecognisedByTheirStart) {
    for (const char* yes : {R"({"code":100})", R"(   {"code":1)", R"({ "code": 5})", "\t{\"code\""})
        EXPECT_TRUE(is_engine_reply(yes)) << yes;
    for (const char* no :
         {R"({"data":1,"code":100})", R"({  "code":100})", "loading", "", R"(["code"])"})
        EXPECT_FALSE(is_engine_reply(no)) << no;
}

// Code 101 succeeds with no records, and so does 100 when its data isn't a list. In the long row,
// five entries leave two: the one with a numeric text, the one with three corners and the bare 7
// are dropped. A code that isn't an integer in range, such as "100", 100.0 or
// 18446744073709551615, is reported as -1.
TEST(OcrProtocol, ReplyTable) {
    struct Case {
        const char* line;
        const char* error;  // null: succeeds
        std::size_t records;
    } cases[] = {
        {R"({"code":101})", nullptr, 0},
        {R"({"code":101,"data":"nothing"})", nullptr, 0},
        {R"({"code":100,"data":"oops"})", nullptr, 0},
        {R"({"code":100,"data":[{"text":"a","box":[[0,0],[1,0],[1,1],[0,1]],"score":0.5},)"
         R"({"text":1,"box":[[0,0],[1,0],[1,1],[0,1]]},{"text":"b","box":[[0,0],[1,0],[1,1]]},)"
         R"({"text":"c","box":[1,[2],"x",[3,4,5]],"score":"high"},)"
         R"(7]})",
         nullptr, 2},
        {R"({"code":500,"data":"模型损坏"})", "识别失败（引擎返回 500）: 模型损坏", 0},
        {R"({"code":500})", "识别失败（引擎返回 500）: 未知错误", 0},
        {R"({"code":"100"})", "识别失败（引擎返回 -1）: 未知错误", 0},
        {R"({"code":18446744073709551615})", "识别失败（引擎返回 -1）: 未知错误", 0},
        {R"({"code":100.0})", "识别失败（引擎返回 -1）: 未知错误", 0},
    };
    for (auto& c : cases) {
        auto r = parse_engine_reply(c.line);
        if (c.error) {
            ASSERT_FALSE(r) << c.line;
            EXPECT_EQ(r.error(), c.error);
        } else {
            ASSERT_TRUE(r) << c.line << ": " << r.error();
            EXPECT_EQ(r->size(), c.records) << c.line;
        }
    }
    auto odd = parse_engine_reply(
        R"({"code":100,"data":[{"text":"c","box":[1,[2],[5,6],[3,4,5]],"score":"x"}]})");
    ASSERT_TRUE(odd);
    // The record survives its odd parts: unreadable corners and a textual score become 0.
    const auto& rec = (*odd)[0];
    EXPECT_EQ(rec.score, 0);
    EXPECT_EQ(rec.points[0][0], 0);  // not a point
    EXPECT_EQ(rec.points[1][0], 0);  // too short
    EXPECT_EQ(rec.points[2][1], 6);
    // A corner with three numbers keeps the first two.
    EXPECT_EQ(rec.points[3][0], 3);

    // An object that is cut off, and a number too large for a double, make the whole reply invalid
    // instead of dropping one record.
    for (const char* invalid :
         {R"({"code":100,)", R"({"code":100,"data":[{"text":"d","box":[[0,1e999]]}]})"}) {
        auto r = parse_engine_reply(invalid);
        ASSERT_FALSE(r) << invalid;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the parser's own wording open.
        EXPECT_EQ(r.error().rfind("解析识别结果失败: ", 0), 0u) << r.error();
    }
}

// The fake engine: answers each request line as its first argument says, after log lines.
constexpr const char* kFakeEngine = R"(mode="$1"
while IFS= read -r line; do
  printf '%s\n' "$line" > request.txt
  echo "loading model $mode"
  printf 'w\377rn\n'
  case "$mode" in
    reply) printf '   {"code":100,"data":[{"text":"你 好","box":[[10,20],[50,18],[52,40],[12,42]],"score":0.875},{"text":"  ","box":[[0,0],[1,0],[1,1],[0,1]],"score":1}]}\r\n' ;;
    empty) echo '{ "code": 101}' ;;
    broken) echo '{"code":500,"data":"模型损坏"}' ;;
    never) ;;
    quit) exit 3 ;;
  esac
done
)";

// Fixture with an installed layout in a temporary home: one plug-in folder beside the executable
// and one for the user. Tests add plug-ins to either and then scan or run them.
class OcrPlugins : public ::testing::Test {
  protected:
    void SetUp() override {
        // An installed copy: the executable's own plug-ins, then the user's.
        exe_dir = home.data() / "Vistelo" / "app";
        user_root = home.config() / "Vistelo" / "plugin";
        fs::create_directories(exe_dir / "plugin");
        // The callback uses this fixture's members, so TearDown has to clear it before they go
        // away.
        set_component_locations_provider([this] {
            return Locations{exe_dir, home.config(), home.data()};
        });
        // Half a second for a reply lets the silent engine time out quickly, while the idle limit
        // of five minutes keeps an engine alive between the calls of a test.
        set_ocr_engine_timings(
            {std::chrono::milliseconds(500), std::chrono::minutes(5), std::chrono::seconds(30)});
        picture = home.root() / "page.png";
        auto buf = *ImageBuffer::create(ColorType::Rgba8, 200, 100);
        // Every byte 255 gives an opaque white page; the engine is a script, so the content
        // doesn't matter.
        std::memset(buf->data(), 255, buf->size_bytes());
        ASSERT_TRUE(encode_image(buf, picture.string(), 90));
    }
    void TearDown() override {
        // The engine goes first, while its settings and its folder still exist.
        shutdown_ocr_engine();
        set_ocr_engine_timings({});
        set_component_locations_provider(nullptr);
    }

    // Without the program the folder still counts as a plug-in when scanned, but it can't be run.
    fs::path add_plugin(const fs::path& root, const std::string& folder,
                        const std::string& json_text, bool with_program = true) {
        auto dir = root / folder;
        write_file(dir / "plugin.json", json_text);
        if (with_program) write_script(dir / "engine.sh", kFakeEngine);
        return dir;
    }
    // The mode becomes the script's first argument. The folder is the same on every call, so a
    // second call replaces the earlier plug-in instead of adding one.
    fs::path fake_engine(const std::string& mode, const std::string& protocol = "rapidocr-json") {
        return add_plugin(
            exe_dir / "plugin", "fake",
            R"({"type":"ocr","id":"fake","name":"Fake OCR","engine":{"exe":"engine.sh",)"
            R"("protocol":")" +
                protocol + R"(","args":[")" + mode + R"("]}})");
    }

    // The settings select the plug-in with id "fake". The system recogniser is passed along so
    // that tests can see whether it was asked.
    Result<OcrResult> run() {
        AppSettings s;
        s.ocr_engine = "fake";
        return run_ocr(picture.string(), std::nullopt, s, system_engine);
    }

    TempHome home;
    fs::path exe_dir, user_root, picture;
    fakes::FakeTextRecognizer system_engine;
};

// Both "dup" plug-ins share an id, and the two "noid" folders give none yet still count as one;
// each time the copy beside the executable wins. The decoder, the descriptor with a repeated key
// and the loose file are left out.
TEST_F(OcrPlugins, ScanKeepsTheFirstOfEachIdentity) {
    add_plugin(exe_dir / "plugin", "one", R"({"type":"ocr","id":"dup","name":"exe side"})", false);
    add_plugin(user_root, "two", R"({"type":"ocr","id":"dup","name":"user side"})");
    add_plugin(user_root, "noid",
               "\xEF\xBB\xBF"
               R"({"type":"ocr"})");
    add_plugin(exe_dir / "plugin", "noid", R"({"type":"ocr","name":"first noid"})");
    add_plugin(user_root, "decoder", R"({"type":"decoder","id":"d"})");
    add_plugin(user_root, "bad", R"({"type":"ocr","id":"x","id":"y"})");
    write_file(user_root / "loose.json", "{}");

    auto plugins = scan_ocr_plugins();
    std::vector<std::string> names;
    for (auto& p : plugins) names.push_back(p.descriptor.name);
    // Sorted because the order of entries in a folder isn't fixed.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"exe side", "first noid"}));
    // The first "dup" has no program, so the id is not usable although the second one is.
    EXPECT_FALSE(find_ocr_plugin("dup"));
    EXPECT_FALSE(find_ocr_plugin(""));
    // Added after the scan above and still found, so the lookup doesn't rely on an earlier list.
    auto fake = fake_engine("reply");
    auto found = find_ocr_plugin("fake");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->folder, fake);
}

// Before its reply the script prints a log line and a line that isn't UTF-8, then ends the reply
// with a carriage return and a newline. None of this may disturb the result.
TEST_F(OcrPlugins, LogLinesAreSkippedAndTheReplyMapped) {
    auto dir = fake_engine("reply");
    auto result = run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->engine, "fake");
    EXPECT_EQ(result->lang, "Fake OCR");
    EXPECT_FALSE(result->fallback);
    ASSERT_EQ(result->lines.size(), 1u);  // the blank record is dropped
    const auto& line = result->lines[0];
    // The engine sent a space between the two characters; it is removed.
    EXPECT_EQ(line.text, "你好");
    EXPECT_EQ(line.score, 0.875);
    EXPECT_TRUE(line.words.empty());
    // The upright box around the four slanted corners: x runs from 10 to 52 and y from 18 to 42,
    // so it is 42 wide and 24 high.
    EXPECT_DOUBLE_EQ(line.x, 10);
    EXPECT_DOUBLE_EQ(line.y, 18);
    EXPECT_DOUBLE_EQ(line.w, 42);
    EXPECT_DOUBLE_EQ(line.h, 24);
    EXPECT_TRUE(system_engine.asked_languages.empty());
    // The script writes to a relative path, so finding the file here also shows that the engine
    // runs in its plug-in's folder.
    auto request = read_file(dir / "request.txt");
    // These letters are how every PNG begins in base64.
    EXPECT_EQ(request.rfind(R"({"image_base64":"iVBORw0KGgo)", 0), 0u) << request.substr(0, 40);
    // The request is a single line closed by a newline, which the script's read loop waits for.
    EXPECT_EQ(request.substr(request.size() - 3), "\"}\n");
}

// An error that the engine reports itself leaves it running. One that exits or stays silent is
// gone afterwards, and an unsupported protocol leaves none running.
TEST_F(OcrPlugins, EngineAnswersAndFailures) {
    struct Case {
        const char* mode;
        const char* protocol;
        const char* error;  // null: succeeds without lines
        bool keeps_running;
    } cases[] = {
        {"empty", "rapidocr-json", nullptr, true},
        {"broken", "rapidocr-json", "识别失败（引擎返回 500）: 模型损坏", true},
        {"quit", "rapidocr-json", "识别引擎意外退出，请重试", false},
        {"never", "rapidocr-json", "识别引擎无响应（超时），请重试", false},
        {"reply", "", "不支持的插件协议: (未声明)", false},
        {"reply", "json-lines", "不支持的插件协议: json-lines", false},
    };
    for (auto& c : cases) {
        // Ends the engine of the previous case, so the process check below speaks only of this
        // one.
        shutdown_ocr_engine();
        fake_engine(c.mode, c.protocol);
        auto result = run();
        if (c.error) {
            ASSERT_FALSE(result) << c.mode;
            EXPECT_EQ(result.error(), c.error) << c.mode;
        } else {
            ASSERT_TRUE(result) << c.mode << ": " << result.error();
            EXPECT_TRUE(result->lines.empty());
        }
        EXPECT_EQ(running_ocr_engine_pid().has_value(), c.keeps_running) << c.mode;
    }
}

TEST_F(OcrPlugins, TheEngineIsKeptUntilItsKeyChanges) {
    fake_engine("reply");
    ASSERT_TRUE(run());
    auto first = running_ocr_engine_pid();
    ASSERT_TRUE(first);
    ASSERT_TRUE(run());
    // The same process served both calls.
    EXPECT_EQ(running_ocr_engine_pid(), first);
    fake_engine("empty");  // other arguments: another engine
    auto again = run();
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->lines.empty());
    auto second = running_ocr_engine_pid();
    ASSERT_TRUE(second);
    EXPECT_NE(second, first);
    // Signal 0 sends nothing and only asks whether the process exists. An ended process that
    // nobody had waited for would still be found, so failure here proves that it was reaped.
    EXPECT_NE(kill(*first, 0), 0);  // the old one was ended and reaped

    shutdown_ocr_engine();
    EXPECT_FALSE(running_ocr_engine_pid());
    EXPECT_NE(kill(*second, 0), 0);
}

// A timeout ends the engine, and the failure must not carry over to the next run.
TEST_F(OcrPlugins, AnEngineThatTimedOutIsStartedAgain) {
    fake_engine("never");
    ASSERT_FALSE(run());
    EXPECT_FALSE(running_ocr_engine_pid());
    fake_engine("reply");
    auto result = run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->lines.size(), 1u);
}

TEST_F(OcrPlugins, AnIdleEngineIsStopped) {
    // The reply limit is generous here, while the idle limit of 100 ms is short enough to wait
    // for.
    set_ocr_engine_timings(
        {std::chrono::seconds(5), std::chrono::milliseconds(100), std::chrono::milliseconds(20)});
    fake_engine("reply");
    ASSERT_TRUE(run());
    auto pid = running_ocr_engine_pid();
    ASSERT_TRUE(pid);
    // Waits up to 500 times 20 ms, or ten seconds, and leaves as soon as the engine is gone.
    for (int i = 0; i < 500 && running_ocr_engine_pid(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(running_ocr_engine_pid());
    EXPECT_NE(kill(*pid, 0), 0);
}

TEST_F(OcrPlugins, AMissingProgramFallsBackToTheSystemEngine) {
    // The descriptor names a program that isn't there, and no protocol either. The missing program
    // is decided first, so the result is a fallback and not the protocol error.
    add_plugin(exe_dir / "plugin", "fake",
               R"({"type":"ocr","id":"fake","engine":{"exe":"engine.sh"}})", false);
    system_engine.lines = {{"system text", {{"system", 1, 1, 5, 5}, {"text", 8, 1, 5, 5}}}};
    auto result = run();
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(result->engine, "system");
    // The result still succeeds; this notice names the plug-in that was replaced.
    EXPECT_EQ(result->fallback, "所选识别引擎 fake 未安装，已回退系统 OCR（可在设置-插件中放置）");
    EXPECT_EQ(result->lines[0].text, "system text");
}

}  // namespace
}  // namespace vistelo
