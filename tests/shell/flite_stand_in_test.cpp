// The flite stand-in the web engine's processes get: written out from the program under flite's
// names, defining all libwebkit2gtk takes from flite as the installed libraries stand, and set
// for the engine's processes alone.
#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "platform/engine_environment.h"
#include "shell/gtk/web_process_flite.h"
#include "tests/support/test_env.h"

namespace vistelo::gtk {
namespace {

using platform::ElfDynamic;
using platform::SymbolKind;
using testing::TempHome;
namespace fs = std::filesystem;

// The flite libraries this test loaded with libwebkit2gtk, by the names the loader found.
std::set<std::string> loaded_flite() {
    std::set<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const auto name = fs::path(info->dlpi_name ? info->dlpi_name : "").filename().native();
            if (name.rfind("libflite", 0) == 0)
                static_cast<std::set<std::string>*>(out)->insert(name);
            return 0;
        },
        &names);
    return names;
}

fs::path webkit_file() {
    Dl_info where{};
    dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &where);
    return where.dli_fname ? where.dli_fname : "";
}

// The folder of names: the first entry of the engine's library path.
fs::path names_folder() {
    const std::string path = std::getenv("LD_LIBRARY_PATH") ? std::getenv("LD_LIBRARY_PATH") : "";
    return path.substr(0, path.find(':'));
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The loader itself links the installed libwebkit2gtk against the folder, every symbol bound at
// once: flite's names are found there, and no symbol is left undefined. A WebKit that takes more
// from flite than the stand-in defines fails here.
TEST(FliteStandIn, TheLoaderLinksTheInstalledWebkitAgainstTheStandIn) {
    TempHome home;
    ASSERT_FALSE(loaded_flite().empty()) << "libwebkit2gtk links no flite here";
    ASSERT_TRUE(use_flite_stand_in());
    const fs::path folder = names_folder();
    ASSERT_EQ(folder.parent_path(), home.runtime() / "vistelo");
    const std::string out = run("LD_LIBRARY_PATH='" + folder.native() + "' ldd -r '" +
                                webkit_file().native() + "' 2>&1");
    // The names of one file make one library, listed once.
    int flite_lines = 0;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_EQ(line.find("undefined symbol"), std::string::npos) << line;
        EXPECT_EQ(line.find("not found"), std::string::npos) << line;
        if (line.find("libflite") == std::string::npos) continue;
        ++flite_lines;
        EXPECT_NE(line.find(" => " + folder.native() + "/"), std::string::npos) << line;
    }
    EXPECT_EQ(flite_lines, 1) << out;
    give_back_system_flite();
}

// One link per flite library loaded, all to the one file holding the carried stand-in; a second
// start keeps what is right and mends what is not.
TEST(FliteStandIn, TheFolderNamesEachFliteLibraryAndIsKeptOrMended) {
    TempHome home;
    ASSERT_TRUE(use_flite_stand_in());
    const fs::path folder = names_folder();
    std::set<std::string> links;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.is_symlink()) links.insert(e.path().filename().native());
    EXPECT_EQ(links, loaded_flite());
    const fs::path stand_in = fs::canonical(folder / *links.begin());
    EXPECT_EQ(testing::read_file(stand_in), testing::read_file(VISTELO_FLITE_STAND_IN_FILE));
    for (const auto& name : links) EXPECT_EQ(fs::canonical(folder / name), stand_in) << name;

    struct stat before {};
    ASSERT_EQ(lstat((folder / *links.begin()).c_str(), &before), 0);
    fs::remove(folder / *links.rbegin());
    fs::create_symlink("/nowhere", folder / *links.rbegin());
    ASSERT_TRUE(use_flite_stand_in());
    EXPECT_EQ(names_folder(), folder);  // and once in the path, not twice
    EXPECT_EQ(std::string(std::getenv("LD_LIBRARY_PATH")), folder.native());
    struct stat after {};
    ASSERT_EQ(lstat((folder / *links.begin()).c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(fs::canonical(folder / *links.rbegin()), stand_in);
    give_back_system_flite();
}

bool has(const std::vector<std::string>& environment, const std::string& entry) {
    return std::find(environment.begin(), environment.end(), entry) != environment.end();
}

// The engine's processes get the folder before the user's library path and a GStreamer registry
// of the program's own; the user's programs get what the user had, and so do the engine's
// processes once given back. A registry the user chose keeps the system's flite.
TEST(FliteStandIn, OnlyTheEngineGetsTheFolderAndGivingBackRestoresTheUsers) {
    TempHome home;
    setenv("LD_LIBRARY_PATH", "/opt/mine", 1);
    ASSERT_TRUE(use_flite_stand_in());
    const fs::path folder = names_folder();
    EXPECT_EQ(std::string(std::getenv("LD_LIBRARY_PATH")), folder.native() + ":/opt/mine");
    const char* registry = std::getenv("GST_REGISTRY_1_0");
    ASSERT_NE(registry, nullptr);
    EXPECT_EQ(fs::path(registry).parent_path(), home.cache() / "vistelo");
    const auto programs = platform::program_environment();
    EXPECT_TRUE(has(programs, "LD_LIBRARY_PATH=/opt/mine"));
    for (const auto& entry : programs) EXPECT_NE(entry.rfind("GST_REGISTRY_1_0=", 0), 0u);

    give_back_system_flite();
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/opt/mine");
    EXPECT_EQ(std::getenv("GST_REGISTRY_1_0"), nullptr);

    setenv("GST_REGISTRY_1_0", "/home/me/registry.bin", 1);
    EXPECT_FALSE(use_flite_stand_in());
    EXPECT_STREQ(std::getenv("LD_LIBRARY_PATH"), "/opt/mine");
    EXPECT_STREQ(std::getenv("GST_REGISTRY_1_0"), "/home/me/registry.bin");
    unsetenv("GST_REGISTRY_1_0");
    unsetenv("LD_LIBRARY_PATH");
}

// The flite mappings of this process: resident bytes of those never written to, and bytes written.
struct FliteMemory {
    std::size_t clean = 0, dirty = 0;
};

FliteMemory flite_memory() {
    FliteMemory m;
    std::ifstream smaps("/proc/self/smaps");
    bool flite = false, read_only = false;
    std::size_t rss = 0;
    for (std::string line; std::getline(smaps, line);) {
        std::istringstream in(line);
        std::string first, second;
        in >> first >> second;
        if (first.find('-') != std::string::npos && first.back() != ':') {
            flite = line.find("/libflite") != std::string::npos;
            read_only = second.size() > 1 && second[1] != 'w';
        } else if (first == "Rss:") {
            rss = std::stoul(second) * 1024;
        } else if (first == "Private_Dirty:" && flite) {
            const std::size_t dirty = std::stoul(second) * 1024;
            m.dirty += dirty;
            if (read_only && dirty == 0) m.clean += rss;
        }
    }
    return m;
}

// A checksum of the flite libraries' parts that are not written to, read through.
std::uint64_t read_only_checksum() {
    std::uint64_t sum = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            const auto name = fs::path(info->dlpi_name ? info->dlpi_name : "").filename().native();
            if (name.rfind("libflite", 0) != 0) return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
                const auto* bytes =
                    reinterpret_cast<const unsigned char*>(info->dlpi_addr + ph.p_vaddr);
                auto& h = *static_cast<std::uint64_t*>(out);
                for (std::size_t k = 0; k < ph.p_filesz; ++k) h = (h ^ bytes[k]) * 1099511628211ull;
            }
            return 0;
        },
        &sum);
    return sum;
}

// The program's own process keeps the system's flite and lets go of the pages of its read-only
// parts; read again, they hold the same bytes, and what the loader wrote stays.
TEST(FliteStandIn, TheSystemsFliteLetsGoOfItsReadOnlyPagesAndReadsTheSameAgain) {
    const std::uint64_t before = read_only_checksum();  // every page brought in
    const FliteMemory resident = flite_memory();
    ASSERT_GT(resident.clean, 1u << 20);
    const std::size_t released = let_go_of_flite_pages();
    EXPECT_GE(released, resident.clean / 2);
    const FliteMemory after = flite_memory();
    EXPECT_LT(after.clean, resident.clean / 4);
    EXPECT_EQ(after.dirty, resident.dirty);
    EXPECT_EQ(read_only_checksum(), before);
}

ElfDynamic library(std::string soname, std::map<std::string, SymbolKind> exports) {
    ElfDynamic l;
    l.soname = std::move(soname);
    l.exports = std::move(exports);
    return l;
}

// Whether the stand-in may take flite's place, from what the libraries say.
TEST(FliteStandIn, TheStandInIsUsedOnlyWhereItDefinesAllWebkitTakesFromFlite) {
    const auto f = SymbolKind::function;
    ElfDynamic webkit;
    webkit.needed = {"libc.so.6", "libflite.so.1", "libflite_cmu_us_kal.so.1"};
    webkit.imports = {"malloc", "flite_init", "register_cmu_us_kal"};
    const std::vector<ElfDynamic> flite = {
        library("libflite.so.1", {{"flite_init", f}, {"flite_voice_list", SymbolKind::data}}),
        library("libflite_cmu_us_kal.so.1", {{"register_cmu_us_kal", f}}),
        library("libflite_cmulex.so.1", {})};
    const ElfDynamic stand_in = library("", {{"flite_init", f}, {"register_cmu_us_kal", f}});

    const auto names = flite_names_for_stand_in(webkit, flite, stand_in);
    ASSERT_TRUE(names) << names.error();
    EXPECT_EQ(*names, (std::vector<std::string>{"libflite.so.1", "libflite_cmu_us_kal.so.1",
                                                "libflite_cmulex.so.1"}));

    struct Case {
        const char* what;
        void (*change)(ElfDynamic& webkit, std::vector<ElfDynamic>& flite, ElfDynamic& stand_in);
        const char* reason;
    };
    const Case refused[] = {
        {"a function the stand-in lacks",
         [](ElfDynamic& w, std::vector<ElfDynamic>& l, auto&) {
             w.imports.push_back("flite_synth_text");
             l[0].exports["flite_synth_text"] = SymbolKind::function;
         },
         "flite_synth_text"},
        {"the function is data in the stand-in",
         [](auto&, auto&, ElfDynamic& s) { s.exports["flite_init"] = SymbolKind::data; },
         "flite_init"},
        {"data from flite",
         [](ElfDynamic& w, auto&, auto&) { w.imports.push_back("flite_voice_list"); },
         "flite_voice_list"},
        {"versioned symbols from flite",
         [](ElfDynamic& w, auto&, auto&) { w.versioned_from.push_back("libflite.so.1"); },
         "versioned"},
        {"a flite library not loaded",
         [](ElfDynamic& w, auto&, auto&) { w.needed.push_back("libflite_cmu_us_slt.so.1"); },
         "libflite_cmu_us_slt.so.1"},
        {"no flite at all", [](auto&, std::vector<ElfDynamic>& l, auto&) { l.clear(); },
         "no flite"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        ElfDynamic w = webkit, s = stand_in;
        std::vector<ElfDynamic> l = flite;
        c.change(w, l, s);
        const auto answer = flite_names_for_stand_in(w, l, s);
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().find(c.reason), std::string::npos) << answer.error();
    }
}

}  // namespace
}  // namespace vistelo::gtk
