/*
 * Turns a page's JSON options into a GTK file chooser and returns the chosen paths through a
 * callback. read_file_dialog_options checks and copies the options, and show_file_dialog builds
 * the chooser from them and returns without waiting. The callback travels with the dialog as
 * object data, so nothing on the caller's stack is needed when the response arrives. The response
 * handler calls it and then destroys the dialog, which frees it.
 */
#include "shell/gtk/file_dialogs.h"

#include <memory>

namespace vistelo::gtk {

namespace {

using json = nlohmann::json;

// Case-insensitive patterns: "jpg" matches "*.JPG" too.
std::string extension_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        // Only ASCII letters get a bracket pair; other characters are copied, so "mp4" becomes
        // "*.[mM][pP]4".
        if (g_ascii_isalpha(c)) {
            pattern += '[';
            pattern += g_ascii_tolower(c);
            pattern += g_ascii_toupper(c);
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

void add_filters(GtkFileChooser* chooser, const std::vector<FileFilter>& filters) {
    for (const auto& f : filters) {
        GtkFileFilter* filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, f.name.c_str());
        for (const auto& e : f.extensions)
            gtk_file_filter_add_pattern(filter, e == "*" ? "*" : extension_pattern(e).c_str());
        // The chooser takes over the new filter's floating reference, so it is not released here.
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void set_start(GtkFileChooser* chooser, const std::string& start, bool save) {
    if (start.empty()) return;
    if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(chooser, start.c_str());
    } else if (save) {
        // A save target need not exist yet, so it is split: "/home/u/new.txt" gives the folder
        // "/home/u" and the suggested name "new.txt". If the folder is missing, the name is still
        // suggested.
        gchar* folder = g_path_get_dirname(start.c_str());
        gchar* name = g_path_get_basename(start.c_str());
        if (g_file_test(folder, G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, folder);
        gtk_file_chooser_set_current_name(chooser, name);
        g_free(folder);
        g_free(name);
    } else {
        gtk_file_chooser_set_filename(chooser, start.c_str());
    }
}

std::vector<std::string> chosen_paths(GtkFileChooser* chooser, bool many) {
    std::vector<std::string> paths;
    if (many) {
        GSList* names = gtk_file_chooser_get_filenames(chooser);
        for (GSList* n = names; n; n = n->next) {
            // The string is copied, so GTK's own can be freed at once; the list cells are freed
            // after the loop.
            paths.emplace_back(static_cast<char*>(n->data));
            g_free(n->data);
        }
        g_slist_free(names);
    } else if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
        paths.emplace_back(name);
        g_free(name);
    }
    return paths;
}

}  // namespace

Result<FileDialogOptions> read_file_dialog_options(const json& options, bool save) {
    if (!options.is_object()) return fail("dialog: expected options");
    FileDialogOptions read;
    read.save = save;
    read.directory = options.value("directory", false);
    read.multiple = options.value("multiple", false);
    read.title = options.value("title", std::string());
    read.default_path = options.value("defaultPath", std::string());
    const json filters = options.value("filters", json::array());
    // Filters are optional: a value that is not an array leaves the dialog unfiltered, and the
    // loop skips entries of the wrong type rather than failing.
    if (!filters.is_array()) return read;
    for (const auto& f : filters) {
        if (!f.is_object()) continue;
        FileFilter filter{f.value("name", std::string()), {}};
        for (const auto& ext : f.value("extensions", json::array()))
            if (ext.is_string()) filter.extensions.push_back(ext.get<std::string>());
        read.filters.push_back(std::move(filter));
    }
    return read;
}

void show_file_dialog(ShellWindow& window, const FileDialogOptions& options, FileDialogDone done) {
    // GTK does not allow multiple selection in a save chooser, so `multiple` is dropped there.
    bool many = options.multiple && !options.save;
    // Saving wins if `directory` is set as well.
    GtkFileChooserAction action = options.save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                      : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        options.title.empty() ? nullptr : options.title.c_str(), window.toplevel(), action, "取消",
        GTK_RESPONSE_CANCEL, options.save ? "保存" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, many);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options.filters);
    set_start(chooser, options.default_path, options.save);
    // Moved to the heap because the dialog outlives this call; the destroy function below deletes
    // it along with the dialog.
    auto* held = new FileDialogDone(std::move(done));
    g_object_set_data_full(G_OBJECT(dialog), "vistelo-done", held,
                           [](gpointer p) { delete static_cast<FileDialogDone*>(p); });
    g_object_set_data(G_OBJECT(dialog), "vistelo-multiple", GINT_TO_POINTER(many));
    // A GTK callback is a plain function pointer, so the lambda captures nothing and reads its
    // state back from the dialog.
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
            auto* finish =
                static_cast<FileDialogDone*>(g_object_get_data(G_OBJECT(d), "vistelo-done"));
            bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "vistelo-multiple"));
            std::optional<std::vector<std::string>> chosen;
            // Any other response, such as closing the window, leaves `chosen` without a value,
            // which means cancelled.
            if (response == GTK_RESPONSE_ACCEPT) chosen = chosen_paths(GTK_FILE_CHOOSER(d), many);
            (*finish)(std::move(chosen));
            // Must follow the callback, since destroying the dialog deletes `finish`.
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
}

}  // namespace vistelo::gtk
