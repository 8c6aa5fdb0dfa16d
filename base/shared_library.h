// A system library opened the first time the program needs it instead of at every start.
#pragma once

#include <mutex>
#include <string>

#include "base/result.h"

namespace vistelo {

class SharedLibrary {
  public:
    // `soname` as the loader looks it up ("libcurl.so.4").
    explicit SharedLibrary(std::string soname) : soname_(std::move(soname)) {}
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Points `out` at the library's function `name`, opening the library on the first call; it
    // stays open for the rest of the run. Any thread. Fails with "无法加载 {soname}: {reason}".
    template <class F>
    Result<void> bind(F*& out, const char* name) {
        void* address = TRY(symbol(name));
        out = reinterpret_cast<F*>(address);
        return ok();
    }

    // A table of the library's functions, filled once by `fill(library, table)` on the first
    // call and answered as it came out (the table, or why the library or a function is missing)
    // ever after. One table type per library.
    template <class Table, class Fill>
    static const Result<Table>& table(const char* soname, Fill fill) {
        static const Result<Table> filled = [&]() -> Result<Table> {
            static SharedLibrary library(soname);
            Table t{};
            TRY_VOID(fill(library, t));
            return t;
        }();
        return filled;
    }

  private:
    Result<void*> symbol(const char* name);

    std::string soname_;
    std::once_flag opened_;
    void* handle_ = nullptr;
    std::string open_error_;
};

}  // namespace vistelo
