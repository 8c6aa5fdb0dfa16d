// What a shared library says to the dynamic loader: its name, the libraries it needs and the
// symbols it takes from them or gives, read from the file without loading it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vistelo::platform {

enum class SymbolKind { function, data, other };

struct ElfDynamic {
    std::string soname;                         // empty when it has none
    std::vector<std::string> needed;            // in the library's order
    std::vector<std::string> versioned_from;    // libraries it needs symbol versions of
    std::vector<std::string> imports;           // undefined symbols, weak ones too
    std::map<std::string, SymbolKind> exports;  // defined global and weak symbols, as asked
};

// What to read of a library's symbols: by default all.
struct SymbolQuery {
    bool imports = true;
    // Of the symbols it defines, only these, looked up in its hash table where it has one (a
    // voice library defines tens of thousands).
    const std::vector<std::string>* exports = nullptr;
};

// Reads a shared library of this machine's kind (class and byte order) from its bytes. Absent
// when they are not one, or are cut short or inconsistent anywhere it reads.
std::optional<ElfDynamic> read_elf_dynamic(std::string_view image, const SymbolQuery& query = {});

// The same from a file, mapped for the reading only.
std::optional<ElfDynamic> read_elf_dynamic_file(const std::filesystem::path& path,
                                                const SymbolQuery& query = {});

}  // namespace vistelo::platform
