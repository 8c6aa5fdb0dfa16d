// Printing a window's page through the desktop's print dialog. The page itself decides what the
// printout holds (its print style sheet); this file runs the dialog and the print job.
#pragma once

#include <functional>

#include "base/result.h"
#include "shell/gtk/window.h"

namespace vistelo::gtk {

enum class PrintEnd { printed, cancelled };

using PrintDone = std::function<void(Result<PrintEnd>)>;

// Main thread. Returns at once; the dialog opens from the main loop, so the page that asked
// keeps running while it is open. `done` is called once: when the dialog is cancelled, or when
// the job has been handed to the printer (or has failed).
void print_page(ShellWindow& window, PrintDone done);

}  // namespace vistelo::gtk
