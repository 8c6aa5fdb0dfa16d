// The editing commands as one process each, for bench/edit.sh: the command runs through the
// dispatcher on the worker pool exactly as the page's call does, and its output replaces an
// earlier one so every run writes the same file.
//   vistelo-bench-edit resize SRC WIDTH QUALITY      -> SRC's folder/<stem>_resized.<ext>
//   vistelo-bench-edit compress SRC QUALITY          -> <stem>_compressed.<ext> (scale 1)
//   vistelo-bench-edit convert SRC TARGET FORMAT
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

#include "src/commands/commands.h"
#include "src/context.h"
#include "src/dispatcher.h"

namespace fs = std::filesystem;
using vistelo::json;

namespace {

int run(const std::string& name, json args) {
    vistelo::Context ctx;
    vistelo::Dispatcher d(ctx);
    vistelo::register_all_commands(d);
    std::promise<std::pair<bool, std::string>> answer;
    auto got = answer.get_future();
    d.dispatch(vistelo::Call{name, std::move(args), "main", [&answer](bool ok, std::string text) {
                                 answer.set_value({ok, std::move(text)});
                             }});
    const auto [ok, text] = got.get();
    std::printf("%s\n", text.c_str());
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "resize" && argc == 5) {
        const fs::path src = argv[2];
        fs::remove(src.parent_path() /
                   (src.stem().string() + "_resized" + src.extension().string()));
        return run("resize_image_cmd", {{"path", src.string()},
                                        {"mode", "width"},
                                        {"value", std::strtoul(argv[3], nullptr, 10)},
                                        {"quality", std::strtoul(argv[4], nullptr, 10)},
                                        {"saveAsNew", true}});
    }
    if (cmd == "compress" && argc == 4) {
        const fs::path src = argv[2];
        fs::remove(src.parent_path() / (src.stem().string() + "_compressed.jpg"));
        return run("compress_image_cmd", {{"path", src.string()},
                                          {"scale", 1.0},
                                          {"quality", std::strtoul(argv[3], nullptr, 10)},
                                          {"saveAsNew", true}});
    }
    if (cmd == "convert" && argc == 5)
        return run("convert_image_cmd",
                   {{"sourcePath", argv[2]}, {"targetPath", argv[3]}, {"format", argv[4]}});
    std::fprintf(stderr,
                 "usage: vistelo-bench-edit resize SRC WIDTH Q | compress SRC Q | "
                 "convert SRC TARGET FORMAT\n");
    return 2;
}
