// The flite speech libraries the web engine's web and network processes get: a stand-in of our own
// that does nothing (flite_stand_in.cpp), in place of the system's. libwebkit2gtk links flite for
// speech synthesis, which WebKit runs in the program's own process; the others only pay for
// loading it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/elf_dynamic.h"

namespace vistelo::gtk {

// Writes the stand-in out to the runtime folder with a folder of flite's names for it, and puts
// that folder first in the library path of the engine's processes started from now on, with a
// GStreamer registry of the program's own: a plugin scan there would find GStreamer's flite
// plugin against the stand-in. Only when every function libwebkit2gtk takes from the flite
// libraries this process has loaded is one the stand-in defines; false (the system's libraries
// stay) otherwise, when it cannot be written or does not load, or when the user chose the
// GStreamer registry. After libwebkit2gtk has loaded, before the first web view. This process
// keeps the system's libraries.
bool use_flite_stand_in();

// This process keeps the system's flite, for speech synthesis, which may never run: it lets go of
// the pages of the flite libraries' read-only parts it has in memory (some 7 MB), which come back
// from their files when they are read again. What the loader wrote stays. The bytes let go of.
std::size_t let_go_of_flite_pages();

// Engine processes started from now on get the system's flite again: after a web process has
// died, in case the stand-in was what it could not live with.
void give_back_system_flite();

// The names the stand-in can take the place of, from what libwebkit2gtk, the flite libraries
// loaded with it and the stand-in say to the loader: the flite libraries' names, when the
// stand-in defines every function libwebkit2gtk takes from them; otherwise the reason why not.
Result<std::vector<std::string>> flite_names_for_stand_in(
    const platform::ElfDynamic& webkit, const std::vector<platform::ElfDynamic>& flite,
    const platform::ElfDynamic& stand_in);

}  // namespace vistelo::gtk
