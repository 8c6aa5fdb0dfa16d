// The operations the page calls on the shell itself, routed by kind to the files that do them:
// its window, file dialogs, the opener, the clipboard, dragging files out and printing.
#include "shell/gtk/page_ops.h"
#include "platform/desktop_open.h"
#include "shell/gtk/clipboard.h"
#include "shell/gtk/drag_out.h"
#include "shell/gtk/file_dialogs.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/print.h"
#include "shell/gtk/window_ops.h"

namespace vistelo::gtk {

namespace {

using json = nlohmann::json;

Result<std::string> text_arg(const json& args, const char* key) {
    // The key must be known to exist before it is read, since indexing const JSON with a missing
    // key is undefined.
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return fail(std::string("expected a text ") + key);
    return args[key].get<std::string>();
}

// A chooser's answer as the page reads it: null when cancelled, a list when several files could
// be chosen, else the one path (or null).
json dialog_answer(const FileDialogOptions& options,
                   const std::optional<std::vector<std::string>>& chosen) {
    if (!chosen) return json();
    // A save ignores `multiple` and answers with one path. An empty choice gives an empty list for
    // several files, but null for one.
    if (options.multiple && !options.save) return json(*chosen);
    return chosen->empty() ? json() : json(chosen->front());
}

void dialog_op(ShellWindow& w, bool save, const json& args, PageReply reply) {
    auto options = read_file_dialog_options(args, save);
    if (!options) return reply(fail(options.error()));
    // The callback owns copies of the options and the reply, because the answer may come after
    // this function has returned.
    show_file_dialog(w, *options, [options = *options, reply = std::move(reply)](auto chosen) {
        reply(dialog_answer(options, chosen));
    });
}

// True means the reply has been given; false means the operation is unknown and the reply is
// untouched, so run_page_op answers instead.
bool opener_op(const std::string& op, const json& args, const PageReply& reply) {
    if (op == "openUrl") {
        auto url = text_arg(args, "url");
        if (!url) return reply(fail(url.error())), true;
        return reply(empty_result(platform::open_uri(*url))), true;
    }
    // Checked before the operation's name, so an unknown operation without a path is answered with
    // the path error.
    auto path = text_arg(args, "path");
    if (!path) return reply(fail(path.error())), true;
    if (op == "openPath") return reply(empty_result(platform::open_path(*path))), true;
    if (op == "revealItemInDir")
        return reply(empty_result(platform::reveal_in_file_manager(*path))), true;
    return false;
}

// Returns as opener_op does. The reply is a mutable reference because readText moves it into its
// callback; that branch returns true, so the caller never uses an emptied reply.
bool clipboard_op(const std::string& op, const json& args, PageReply& reply) {
    if (op == "writeText") {
        auto text = text_arg(args, "text");
        if (!text) return reply(fail(text.error())), true;
        clipboard_write_text(*text);
        return reply(json()), true;
    }
    if (op == "writeHtml") {
        auto html = text_arg(args, "html");
        if (!html) return reply(fail(html.error())), true;
        // Without a text altText, the markup itself serves as the plain-text form. text_arg has
        // already shown that args is an object.
        std::string alt = args.contains("altText") && args["altText"].is_string()
                              ? args["altText"].get<std::string>()
                              : *html;
        clipboard_write_html(*html, alt);
        return reply(json()), true;
    }
    if (op == "readText") {
        // Answered from the callback, with null when the clipboard gives no text.
        clipboard_read_text([reply = std::move(reply)](std::optional<std::string> text) {
            reply(text ? json(*text) : json());
        });
        return true;
    }
    return false;
}

// Bad arguments are answered at once, before any drag starts; otherwise the reply travels with the
// drag and is called at its end.
void drag_op(ShellWindow& w, const json& args, PageReply reply) {
    auto drag = read_drag_out(args);
    if (!drag) return reply(fail(drag.error()));
    start_drag_out(w, std::move(*drag), [reply = std::move(reply)](Result<DragOutEnd> end) {
        if (!end) return reply(fail(end.error()));
        reply(json{{"result", *end == DragOutEnd::cancelled ? "cancelled" : "dropped"}});
    });
}

void print_op(ShellWindow& w, PageReply reply) {
    print_page(w, [reply = std::move(reply)](Result<PrintEnd> end) {
        if (!end) return reply(fail(end.error()));
        reply(json(*end == PrintEnd::printed ? "printed" : "cancelled"));
    });
}

}  // namespace

// Each branch that takes the operation returns at once, having used the reply or passed it on.
// Anything else, such as an unknown operation of a known kind, falls through with the reply intact
// to the error at the end, so the page still gets an answer.
void run_page_op(GtkShell&, ShellWindow& w, const std::string& kind, const std::string& op,
                 const json& args, PageReply reply) {
    if (kind == "window") return reply(run_window_op(w, op, args));
    if (kind == "dialog") {
        if (op == "open" || op == "save") return dialog_op(w, op == "save", args, std::move(reply));
    } else if (kind == "opener") {
        if (opener_op(op, args, reply)) return;
    } else if (kind == "clipboard") {
        if (clipboard_op(op, args, reply)) return;
    } else if (kind == "drag") {
        if (op == "start") return drag_op(w, args, std::move(reply));
    } else if (kind == "print") {
        if (op == "page") return print_op(w, std::move(reply));
    }
    reply(fail("unknown shell operation: " + kind + "." + op));
}

}  // namespace vistelo::gtk
