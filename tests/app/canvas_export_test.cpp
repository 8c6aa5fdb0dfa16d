/*
 * Walks a picture export through its two steps. A begin_canvas_export call announces the target
 * and byte count and is answered with a ticket, then a POST to the canvas-export scheme carries
 * the bytes under that ticket. Between the two, the Exports object in the context holds the
 * pending entry, which a post uses up and which also runs out with time. The fixture wires a
 * context, a dispatcher and fakes for main thread and clipboard, and turns both callback
 * interfaces into blocking calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <regex>

#include "core/src/image_loader.h"
#include "core/src/image_writer.h"
#include "src/canvas_export.h"
#include "src/commands/commands.h"
#include "tests/core/image_codec_fixtures.h"
#include "tests/core/image_fixtures.h"
#include "tests/fakes/fake_clipboard.h"
#include "tests/support/command_call.h"
#include "tests/support/test_env.h"

namespace vistelo {
namespace {

namespace fs = std::filesystem;
using namespace fixtures;
using testing::read_file;
using testing::TempHome;
using testing::write_file;

using Headers = std::vector<std::pair<std::string, std::string>>;

// Responses are compared with this list as a whole, so a change in order or spelling fails as much
// as a missing header.
const Headers kExportHeaders{{"Access-Control-Allow-Origin", "vistelo://app"},
                             {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                             {"Access-Control-Allow-Headers", "Content-Type"},
                             {"Cache-Control", "no-store"}};

std::string small_png(std::uint32_t w, std::uint32_t h) {
    // Three bytes a pixel, all one grey; a 6 by 4 picture takes 72. The cast comes first so that
    // the product is computed in size_t and not in 32 bits.
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(w) * h * 3, 120);
    return png_bytes({w, h, 8, SPNG_COLOR_TYPE_TRUECOLOR, rows});
}

class CanvasExport : public ::testing::Test {
  protected:
    // The body runs after all members are built, so the fakes created by the initialisers further
    // down can already be handed to the context.
    CanvasExport() : d(ctx) {
        ctx.emplace<Exports>();
        ctx.put<MainThread>(main_thread);
        ctx.put<Clipboard>(clipboard);
        register_all_commands(d);
        fs::create_directories(dir);
    }
    testing::Reply begin(json target, std::uint64_t size, const std::string& window = "main") {
        // The callback refers to this local promise, which stays alive because get() blocks until
        // the answer has been set. A command that did not answer would hang the test here.
        std::promise<testing::Reply> answer;
        auto got = answer.get_future();
        d.dispatch(Call{"begin_canvas_export", json{{"target", std::move(target)}, {"size", size}},
                        window, [&answer](bool ok, std::string text) {
                            answer.set_value({ok, std::move(text)});
                        }});
        return got.get();
    }
    std::string ticket_for(const fs::path& path, std::uint64_t size) {
        auto r = begin({{"action", "save"}, {"path", path.string()}}, size);
        EXPECT_TRUE(r.ok) << r.text;
        // The reply is JSON text, so the ticket arrives in quotes and has to be parsed before it
        // can go into a path.
        return json::parse(r.text).get<std::string>();
    }
    SchemeResponse request(const std::string& method, const std::string& path,
                           std::string body = {}, const std::string& window = "main",
                           const std::string& origin = "vistelo://app") {
        SchemeRequest req;
        req.window = window;
        req.method = method;
        req.path = path;
        req.uri = "canvas-export://localhost" + path;
        // An empty origin leaves out every header, Content-Type included, which stands for a
        // request that does not say where it comes from.
        if (!origin.empty()) req.headers = {{"Content-Type", "image/png"}, {"Origin", origin}};
        req.body = std::move(body);
        // Shared with the callback, so the promise lives as long as the handler keeps a copy of
        // it.
        auto answer = std::make_shared<std::promise<SchemeResponse>>();
        auto got = answer->get_future();
        handle_canvas_export(ctx, std::move(req),
                             [answer](SchemeResponse r) { answer->set_value(std::move(r)); });
        return got.get();
    }
    TempHome home;
    std::shared_ptr<fakes::InlineMainThread> main_thread =
        std::make_shared<fakes::InlineMainThread>();
    std::shared_ptr<fakes::FakeClipboard> clipboard = std::make_shared<fakes::FakeClipboard>();
    // Declared before the dispatcher, which is constructed from it; members are built in order of
    // declaration.
    Context ctx;
    Dispatcher d;
    // Taken from home, so home has to stay declared above it.
    fs::path dir = home.root() / "pics";
};

TEST_F(CanvasExport, TicketsAreVersionFourAndOnlyForTheMainWindow) {
    // The third group starts with 4, the version, and the fourth with 8, 9, a or b, the variant
    // bits of a random UUID.
    const std::regex v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    auto a = begin({{"action", "copy"}}, 1);
    ASSERT_TRUE(a.ok) << a.text;
    auto b = begin({{"action", "copy"}}, 1);
    EXPECT_TRUE(std::regex_match(json::parse(a.text).get<std::string>(), v4)) << a.text;
    EXPECT_NE(a.text, b.text);
    // The target is the same valid one as above, so the refusal can come only from the window's
    // name.
    EXPECT_EQ(begin({{"action", "copy"}}, 1, "capture").text, "仅主窗口可导出图片");
    struct Bad {
        json target;
        const char* text;
    } bad[] = {
        {{{"path", "/a.png"}}, "missing field `action`"},
        {{{"action", "print"}}, "unknown variant `print`, expected `save` or `copy`"},
        {{{"action", "save"}}, "missing field `path`"},
        {{{"action", "save"}, {"path", 3}}, "invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : bad)
        EXPECT_EQ(
            begin(c.target, 1).text,
            std::string("invalid args `target` for command `begin_canvas_export`: ") + c.text);
    // Just the two accepted calls left an entry; the refused window and the four bad targets added
    // none.
    EXPECT_EQ(ctx.find<Exports>()->pending.size(), 2u);

    const std::string t = "0f8fad5b-d9cb-469f-a165-70867728950e";
    // Hyphenated, bare upper-case, braced and URN forms all reduce to the lower-case hyphenated
    // text, which is the form the pending entries are keyed by.
    for (const std::string& form :
         {t, std::string("0F8FAD5BD9CB469FA16570867728950E"), "{" + t + "}", "urn:uuid:" + t})
        EXPECT_EQ(parse_export_ticket(form), t) << form;
    // The last two are near misses: one digit short, and a plus sign where the first hyphen
    // belongs.
    for (const char* bad_form : {"", "ticket-42", "0f8fad5b-d9cb-469f-a165-70867728950",
                                 "0f8fad5b+d9cb-469f-a165-70867728950e"})
        EXPECT_FALSE(parse_export_ticket(bad_form)) << bad_form;
}

TEST_F(CanvasExport, AnswersFollowTheTable) {
    const std::string png = small_png(6, 4);
    const std::string ticket = ticket_for(dir / "out.png", png.size());

    // Each pair breaks one condition, window or origin. The last origin differs from the right one
    // by a single trailing control byte, so the comparison has to be exact.
    for (const auto& [window, origin] :
         {std::pair{"capture", "vistelo://app"}, std::pair{"main", "http://evil.example"},
          std::pair{"main", ""}, std::pair{"main", "vistelo://app\x7F"}}) {
        auto r = request("POST", "/" + ticket, png, window, origin);
        EXPECT_EQ(r.status, 403) << window << " " << origin;
        // A refused sender gets no access headers and no reason. These requests also leave the
        // ticket unused, since the same one is still accepted further down.
        EXPECT_TRUE(r.headers.empty());
        EXPECT_TRUE(r.body.empty());
    }
    EXPECT_FALSE(fs::exists(dir / "out.png"));

    // Neither OPTIONS nor GET uses up the ticket; a browser sends the preflight before the real
    // POST, which then still needs it.
    auto preflight = request("OPTIONS", "/" + ticket);
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.headers, kExportHeaders);
    auto get = request("GET", "/" + ticket);
    EXPECT_EQ(get.status, 405);
    EXPECT_EQ(get.headers, kExportHeaders);

    // A doubled slash in front of the ticket is accepted.
    auto posted = request("POST", "//" + ticket, png);
    EXPECT_EQ(posted.status, 204) << posted.body;
    EXPECT_EQ(posted.headers, kExportHeaders);
    EXPECT_EQ(read_file(dir / "out.png"), png);
    // A used ticket and a text that is no ticket get the same answer.
    for (const std::string& path : {"/" + ticket, std::string("/not-a-ticket")}) {
        auto again = request("POST", path, png);
        EXPECT_EQ(again.status, 404) << path;
        EXPECT_EQ(again.body, "导出请求已失效");
        EXPECT_EQ(again.headers, kExportHeaders);
    }

    const std::string short_ticket = ticket_for(dir / "short.png", png.size());
    // Leaves out the first byte, so the body is one shorter than announced. The ticket is spent
    // even though the export failed, and the complete body afterwards gets 404.
    auto cut = request("POST", "/" + short_ticket, png.substr(1));
    EXPECT_EQ(cut.status, 500);
    EXPECT_EQ(cut.body, "图像数据不完整，请重新导出");
    EXPECT_EQ(request("POST", "/" + short_ticket, png).status, 404);
    // Announced and received sizes agree at zero here, yet an empty picture is still an error.
    EXPECT_EQ(request("POST", "/" + ticket_for(dir / "zero.png", 0), "").status, 500);

    const std::string gif = gif_bytes(2, 2, 0, 0, 2, 2, {0, 1, 1, 0}, {Rgb{1, 2, 3}, Rgb{4, 5, 6}});
    write_file(dir / "anim.gif", gif);
    auto over_gif = request("POST", "/" + ticket_for(dir / "anim.gif", png.size()), png);
    EXPECT_EQ(over_gif.status, 500);
    EXPECT_EQ(over_gif.body, "覆盖会丢失动画帧，请另存为静态副本");
    // The refusal must come before the target is opened for writing: the GIF is unchanged to the
    // last byte.
    EXPECT_EQ(read_file(dir / "anim.gif"), gif);
    // What remains is out.png and anim.gif, so the failed exports left neither a target nor a
    // temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), {}), 2);
}

TEST_F(CanvasExport, TicketsExpireAtThreeHundredSeconds) {
    const std::string png = small_png(2, 2);
    const std::string old_ticket = ticket_for(dir / "old.png", png.size());
    const std::string fresh_ticket = ticket_for(dir / "fresh.png", png.size());
    {
        auto& exports = *ctx.find<Exports>();
        // Held for this block alone, so it is released before request() enters the handler that
        // looks up the same tickets.
        std::lock_guard lock(exports.mutex);
        const auto now = std::chrono::steady_clock::now();
        // The limit itself counts as expired: 300 s is refused and 299.5 s accepted. The half
        // second is the time the test has to get its request through.
        exports.pending[old_ticket].created = now - std::chrono::seconds(300);
        exports.pending[fresh_ticket].created = now - std::chrono::milliseconds(299500);
    }
    EXPECT_EQ(request("POST", "/" + old_ticket, png).status, 404);
    EXPECT_EQ(request("POST", "/" + fresh_ticket, png).status, 204);
    EXPECT_FALSE(fs::exists(dir / "old.png"));
    EXPECT_TRUE(fs::exists(dir / "fresh.png"));

    // An expired entry nobody posts for leaves at the next announcement.
    const std::string stale = ticket_for(dir / "stale.png", 1);
    ctx.find<Exports>()->pending[stale].created -= std::chrono::seconds(301);
    // The new ticket is not used; announcing it is what clears out the stale one.
    ticket_for(dir / "next.png", 1);
    EXPECT_EQ(ctx.find<Exports>()->pending.count(stale), 0u);
}

TEST_F(CanvasExport, BytesOfAnotherFormatAreEncodedAsTheTargetsFormat) {
    const std::string png = small_png(10, 6);
    auto webp = request("POST", "/" + ticket_for(dir / "out.webp", png.size()), png);
    ASSERT_EQ(webp.status, 204) << webp.body;
    const std::string written = read_file(dir / "out.webp");
    // A WebP file is a RIFF container: the tag, four bytes of length, then WEBP at offset 8.
    EXPECT_EQ(written.substr(0, 4), "RIFF");
    EXPECT_EQ(written.substr(8, 4), "WEBP");
    auto img = decode_image_file((dir / "out.webp").string());
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ((*img)->width(), 10u);
    EXPECT_EQ((*img)->height(), 6u);

    const std::string exif_source = (dir / "src.jpg").string();
    // A JPEG that carries an EXIF block, so there is something to copy into the export.
    write_file(exif_source, with_app1(jpeg_bytes(4, 4,
                                                 [](int, int) {
                                                     return Rgb{1, 2, 3};
                                                 }),
                                      fixtures::orientation_block(6)));
    auto r = begin(
        {{"action", "save"}, {"path", (dir / "out.jpg").string()}, {"exifSource", exif_source}},
        png.size());
    ASSERT_TRUE(r.ok);
    auto jpeg = request("POST", "/" + json::parse(r.text).get<std::string>(), png);
    ASSERT_EQ(jpeg.status, 204) << jpeg.body;
    // Start-of-image marker followed directly by APP1, the segment that holds EXIF. The posted PNG
    // had none, so it came from exifSource.
    EXPECT_EQ(read_file(dir / "out.jpg").substr(0, 4), "\xFF\xD8\xFF\xE1");
    EXPECT_TRUE(read_jpeg_app1((dir / "out.jpg").string()));
}

TEST_F(CanvasExport, ACopyExportPutsThePictureOnTheClipboard) {
    const std::string png = small_png(10, 6);
    auto r = begin({{"action", "copy"}}, png.size());
    ASSERT_TRUE(r.ok) << r.text;
    auto copied = request("POST", "/" + json::parse(r.text).get<std::string>(), png);
    ASSERT_EQ(copied.status, 204) << copied.body;
    auto offered = clipboard->form("image/png");
    ASSERT_TRUE(offered);
    // Goes through a file because the decoder used here takes a path.
    write_file(dir / "offered.png", *offered);
    auto img = decode_image_file((dir / "offered.png").string());
    ASSERT_TRUE(img) << img.error();
    EXPECT_EQ((*img)->width(), 10u);
    EXPECT_EQ((*img)->height(), 6u);

    // The clipboard's own message has to reach the page as the body of the 500 answer.
    clipboard->refuse = "写入剪贴板失败";
    auto again = begin({{"action", "copy"}}, png.size());
    auto refused = request("POST", "/" + json::parse(again.text).get<std::string>(), png);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body, "写入剪贴板失败");
}

}  // namespace
}  // namespace vistelo
