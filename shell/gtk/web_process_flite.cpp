/*
 * Makes web processes started later load a small carried library in place of the system's flite.
 * use_flite_stand_in finds the libraries loaded in this process, has write_stand_in lay out a
 * folder of links bearing the flite names, and then sets the engine's environment so that the
 * loader searches that folder first. flite_names_for_stand_in decides whether the replacement can
 * work at all; a refusal anywhere leaves the system's flite in use. give_back_system_flite undoes
 * the environment, and let_go_of_flite_pages separately reduces what flite occupies in this
 * process.
 */
#include "shell/gtk/web_process_flite.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string_view>

#include "base/logger.h"
#include "base/private_dir.h"
#include "base/text.h"
#include "platform/engine_environment.h"
#include "platform/known_folders.h"
#include "shell/gtk/carried_file.h"

// The stand-in's bytes, placed in the program by carried_blob.S.
extern "C" const unsigned char vistelo_flite_stand_in_start[];
extern "C" const unsigned char vistelo_flite_stand_in_end[];

namespace vistelo::gtk {

namespace {

namespace fs = std::filesystem;
using platform::ElfDynamic;
using platform::SymbolKind;

constexpr const char* kLibraryPath = "LD_LIBRARY_PATH";
// Read before GST_REGISTRY, so it also stands in front of a registry the user named there.
constexpr const char* kRegistry = "GST_REGISTRY_1_0";

// The length is the distance between the two symbols. The view points into the program's own
// image, so it stays valid and nothing is copied.
std::string_view carried_stand_in() {
    return {reinterpret_cast<const char*>(vistelo_flite_stand_in_start),
            static_cast<std::size_t>(vistelo_flite_stand_in_end - vistelo_flite_stand_in_start)};
}

// A prefix test, so "libflite.so.1" and the voice and language libraries such as
// "libflite_usenglish.so.1" all match.
bool is_flite(std::string_view name) { return name.rfind("libflite", 0) == 0; }

// libwebkit2gtk's file and those of the flite libraries loaded with it.
struct Loaded {
    fs::path webkit;
    std::vector<fs::path> flite;
};

Result<Loaded> loaded_libraries() {
    Loaded loaded;
    // Looking up the address of one of its functions gives the file the loader really took,
    // wherever the system keeps it.
    Dl_info where{};
    if (!dladdr(reinterpret_cast<void*>(&webkit_get_major_version), &where) || !where.dli_fname)
        return fail("libwebkit2gtk is not found among the loaded libraries");
    loaded.webkit = where.dli_fname;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            // The main program is listed with an empty name and is skipped. Returning 0 keeps the
            // iteration going.
            if (info->dlpi_name && *info->dlpi_name) {
                const fs::path file(info->dlpi_name);
                if (is_flite(file.filename().native()))
                    static_cast<std::vector<fs::path>*>(out)->push_back(file);
            }
            return 0;
        },
        &loaded.flite);
    if (loaded.flite.empty()) return fail("no flite library is loaded");
    return loaded;
}

// What the names rest on: the stand-in and each library's file, by path and identity (a package
// update puts a new file in place).
Result<std::string> identity(std::string_view stand_in, const Loaded& loaded) {
    std::string text(stand_in);
    std::vector<fs::path> files = loaded.flite;
    files.insert(files.begin(), loaded.webkit);
    for (const auto& file : files) {
        struct stat st {};
        if (::stat(file.c_str(), &st) != 0) return fail("cannot read " + file.native());
        text += format_text("\n{} {} {} {} {}.{}", file.native(), st.st_dev, st.st_ino, st.st_size,
                            st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    }
    return text;
}

// The names the stand-in takes, or the reason why not, read from the libraries' files.
Result<std::vector<std::string>> names_for(const Loaded& loaded, const ElfDynamic& stand_in) {
    // Of what the libraries define, only what libwebkit2gtk takes matters.
    const std::vector<std::string> none;
    const auto webkit = platform::read_elf_dynamic_file(loaded.webkit, {true, &none});
    if (!webkit) return fail("cannot read " + loaded.webkit.native());
    std::vector<ElfDynamic> flite;
    for (const auto& file : loaded.flite) {
        // libwebkit2gtk is read first because its imports are the filter for each flite library's
        // exports.
        auto library = platform::read_elf_dynamic_file(file, {false, &webkit->imports});
        if (!library) return fail("cannot read " + file.native());
        flite.push_back(std::move(*library));
    }
    return flite_names_for_stand_in(*webkit, flite, stand_in);
}

// Writes the stand-in out with a folder of its names, and answers the folder once the first name
// loads. The folder is named after what the names rest on and keeps them in a record written
// last, so that a later start with the same libraries reads them instead of the libraries.
Result<fs::path> write_stand_in(const Loaded& loaded) {
    const auto dir = platform::runtime_dir();
    if (dir.empty()) return fail("there is no runtime folder");
    const std::string_view stand_in = carried_stand_in();
    auto inputs = identity(stand_in, loaded);
    if (!inputs) return fail(inputs.error());
    const std::string file = name_after_bytes("flite-stand-in", stand_in) + ".so";
    const fs::path folder = dir / name_after_bytes("flite-names", *inputs);
    const fs::path record = folder / "names";
    // A missing record simply yields no lines, so an empty list means that the names have to be
    // worked out from the libraries.
    std::vector<std::string> names;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) names.push_back(line);
    const bool known = !names.empty();
    if (!known) {
        const auto read = platform::read_elf_dynamic(stand_in);
        if (!read) return fail("the carried flite stand-in cannot be read");
        auto found = names_for(loaded, *read);
        if (!found) return fail(found.error());
        names = std::move(*found);
    }
    // Done with recorded names too: the record tells which names are needed, not that the files
    // are still in place.
    if (!ensure_private_dir(folder) || !place_file(dir / file, stand_in))
        return fail("cannot write the flite stand-in to " + dir.native());
    std::string listed;
    for (const auto& name : names) {
        if (!place_link(folder / name, fs::path("..") / file))
            return fail("cannot write the flite names to " + folder.native());
        listed += name + '\n';
    }
    // There is a first name: recorded names are not empty here, and flite_names_for_stand_in
    // refuses an empty set. The library is opened only as a test and closed again.
    void* opened = open_library(folder / names.front(), "the flite stand-in");
    if (!opened) return fail("the flite stand-in does not load");
    dlclose(opened);
    // Written only after the test load, so a start that failed earlier leaves no new record and
    // the next one works the names out again.
    if (!known && !place_file(record, listed))
        return fail("cannot write the flite names to " + folder.native());
    return folder;
}

}  // namespace

Result<std::vector<std::string>> flite_names_for_stand_in(const ElfDynamic& webkit,
                                                          const std::vector<ElfDynamic>& flite,
                                                          const ElfDynamic& stand_in) {
    std::set<std::string> names;
    for (const auto& library : flite) {
        // The loader matches a needed library by soname, so the links must bear these names and
        // not the file names.
        if (!is_flite(library.soname))
            return fail("a flite library names itself " + library.soname);
        names.insert(library.soname);
    }
    if (names.empty()) return fail("no flite library is loaded");
    for (const auto& needed : webkit.needed)
        if (is_flite(needed) && !names.count(needed))
            return fail("libwebkit2gtk needs " + needed + ", which is not loaded");
    // Symbols are compared by name alone below, so a dependence on particular versions could not
    // be checked.
    for (const auto& file : webkit.versioned_from)
        if (names.count(file)) return fail("libwebkit2gtk takes versioned symbols from " + file);
    for (const auto& symbol : webkit.imports) {
        const ElfDynamic* from = nullptr;
        for (const auto& library : flite)
            if (library.exports.count(symbol)) from = &library;
        // No flite library exports it, so it comes from elsewhere and the replacement does not
        // affect it.
        if (!from) continue;
        // A data symbol also has a size and contents that callers rely on, which a matching name
        // does not ensure.
        if (from->exports.at(symbol) != SymbolKind::function)
            return fail("libwebkit2gtk takes " + symbol + " from " + from->soname +
                        ", which is not a function");
        const auto ours = stand_in.exports.find(symbol);
        if (ours == stand_in.exports.end() || ours->second != SymbolKind::function)
            return fail("libwebkit2gtk takes " + symbol + " from " + from->soname +
                        ", which the stand-in lacks");
    }
    return std::vector<std::string>(names.begin(), names.end());
}

bool use_flite_stand_in() {
    auto loaded = loaded_libraries();
    // Carries the first error on, so that the log below has one place to report either failure.
    auto folder = loaded ? write_stand_in(*loaded) : Result<fs::path>(fail(loaded.error()));
    if (!folder) {
        log_info("webview", "the web processes keep the system's flite: " + folder.error());
        return false;
    }
    const fs::path cache = platform::cache_dir();
    if (cache.empty() ||
        !platform::set_for_engine(kRegistry, (cache / "gstreamer-1.0-registry.bin").native())) {
        log_info("webview",
                 "the web processes keep the system's flite: the user's GStreamer "
                 "registry would be scanned against the stand-in");
        return false;
    }
    // Prepending puts the folder ahead of entries already there. The loader reads this variable
    // when a process starts, so this process and those already running are unaffected.
    platform::prepend_for_engine(kLibraryPath, folder->native());
    return true;
}

// Tells the kernel to drop this process's unmodified flite pages; a later access reads them from
// the file again, so the libraries stay usable. The result counts the bytes of the ranges given
// up, whether or not they were in memory.
std::size_t let_go_of_flite_pages() {
    std::size_t released = 0;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            if (!info->dlpi_name || !is_flite(fs::path(info->dlpi_name).filename().native()))
                return 0;
            // A library with relocations in its text has its read-only parts written to: those
            // pages would come back from the file without them.
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                if (ph.p_type != PT_DYNAMIC) continue;
                for (auto* d = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + ph.p_vaddr);
                     d->d_tag != DT_NULL; ++d)
                    if (d->d_tag == DT_TEXTREL ||
                        (d->d_tag == DT_FLAGS && (d->d_un.d_val & DF_TEXTREL)))
                        return 0;
            }
            const auto page = static_cast<ElfW(Addr)>(sysconf(_SC_PAGESIZE));
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const auto& ph = info->dlpi_phdr[i];
                // Writable segments are left alone: they hold relocated pointers and changed data,
                // which the file does not have.
                if (ph.p_type != PT_LOAD || (ph.p_flags & PF_W)) continue;
                // Whole pages inside the segment only.
                const ElfW(Addr) first = (info->dlpi_addr + ph.p_vaddr + page - 1) & ~(page - 1);
                // The start is rounded up and the end down. With pages of 4096, a segment from
                // 0x1200 to 0x5300 gives 0x2000 to 0x5000, 12288 bytes. One from 0x1200 to 0x1f00
                // gives an end below its start, which the comparison below skips.
                const ElfW(Addr) last = (info->dlpi_addr + ph.p_vaddr + ph.p_memsz) & ~(page - 1);
                if (last > first &&
                    madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0)
                    *static_cast<std::size_t*>(out) += last - first;
            }
            return 0;
        },
        &released);
    return released;
}

// Takes back both settings made by use_flite_stand_in, as they belong together. Only web processes
// started afterwards notice; the written files stay for a later start.
void give_back_system_flite() {
    platform::give_back_from_engine(kLibraryPath);
    platform::give_back_from_engine(kRegistry);
}

}  // namespace vistelo::gtk
