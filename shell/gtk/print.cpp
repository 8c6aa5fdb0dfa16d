/*
 * Carries one print request from the page to its answer. print_page takes references on the view
 * and its window and queues run_dialog on the main loop; the heap-allocated PrintJob then travels
 * through the callbacks as their user data. A cancelled dialog ends the job in run_dialog, a
 * confirmed one in on_finished, and both go through finish.
 */
#include "shell/gtk/print.h"

#include <webkit2/webkit2.h>

#include <string>
#include <utility>

namespace vistelo::gtk {

namespace {

struct PrintJob {
    WebKitWebView* view;
    GtkWindow* parent;
    PrintDone done;
    std::string error;
};

// The callback runs before the references are dropped, so the view and its window are still alive
// during it. The job is deleted here, so callers must not touch it afterwards.
void finish(PrintJob* job, Result<PrintEnd> end) {
    job->done(std::move(end));
    g_object_unref(job->view);
    g_object_unref(job->parent);
    delete job;
}

// Only keeps the message: WebKit emits "finished" after "failed" as well, and on_finished turns a
// non-empty error into the failed result.
void on_failed(WebKitPrintOperation*, GError* error, gpointer data) {
    static_cast<PrintJob*>(data)->error = error && error->message ? error->message : "打印失败";
}

void on_finished(WebKitPrintOperation* op, gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    if (job->error.empty())
        finish(job, PrintEnd::printed);
    else
        finish(job, fail(job->error));
    g_object_unref(op);
}

// The dialog runs its own loop until it closes; started from an idle callback, it never runs
// inside the bridge message that asked for it.
gboolean run_dialog(gpointer data) {
    auto* job = static_cast<PrintJob*>(data);
    WebKitPrintOperation* op = webkit_print_operation_new(job->view);
    g_signal_connect(op, "failed", G_CALLBACK(on_failed), job);
    if (webkit_print_operation_run_dialog(op, job->parent) ==
        WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
        g_signal_connect(op, "finished", G_CALLBACK(on_finished), job);
        return G_SOURCE_REMOVE;
    }
    g_object_unref(op);
    finish(job, PrintEnd::cancelled);
    return G_SOURCE_REMOVE;
}

}  // namespace

void print_page(ShellWindow& window, PrintDone done) {
    WebKitWebView* view = window.view();
    GtkWindow* parent = window.toplevel();
    if (!view || !parent) return done(fail("打印不可用：窗口没有页面"));
    auto* job = new PrintJob{
        WEBKIT_WEB_VIEW(g_object_ref(view)), GTK_WINDOW(g_object_ref(parent)), std::move(done), {}};
    g_idle_add(run_dialog, job);
}

}  // namespace vistelo::gtk
