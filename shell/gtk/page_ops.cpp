// The operations the page calls on the shell itself: its window, file dialogs, the opener, the
// clipboard and dragging files out.
#include <glib.h>

#include "platform/desktop_open.h"
#include "shell/gtk/gtk_shell.h"

namespace vistelo::gtk {

namespace {

using json = nlohmann::json;
using Reply = std::function<void(Result<json>)>;

json arg(const json& args, std::size_t i) {
    return args.is_array() && i < args.size() ? args[i] : json();
}

Unit unit_of(const json& value) {
    return value.is_string() && (value == "physical" || value == "Physical") ? Unit::physical
                                                                             : Unit::logical;
}

json monitor_json(const Monitor& m) {
    return {{"name", m.name},
            {"position", {{"x", m.position.x}, {"y", m.position.y}}},
            {"size", {{"width", m.size.width}, {"height", m.size.height}}},
            {"workArea",
             {{"position", {{"x", m.work_position.x}, {"y", m.work_position.y}}},
              {"size", {{"width", m.work_size.width}, {"height", m.work_size.height}}}}},
            {"scaleFactor", m.scale_factor},
            {"primary", m.primary}};
}

Result<json> done(Result<void> r) {
    if (!r) return fail(r.error());
    return json();
}

Result<Size> size_arg(const json& value) {
    if (!value.is_object() || !value.contains("width") || !value.contains("height") ||
        !value["width"].is_number() || !value["height"].is_number())
        return fail("expected {width, height}");
    double w = value["width"].get<double>(), h = value["height"].get<double>();
    if (!(w >= 1 && h >= 1 && w < 1e6 && h < 1e6)) return fail("size out of range");
    return Size{static_cast<std::uint32_t>(std::lround(w)),
                static_cast<std::uint32_t>(std::lround(h))};
}

Result<json> window_op(ShellWindow& w, const std::string& op, const json& args) {
    auto flag = [&](std::size_t i) {
        return arg(args, i).is_boolean() && arg(args, i).get<bool>();
    };
    if (op == "startDragging") {
        w.start_move_drag();
        return json();
    }
    // A double click on the drag region; a window kept on top (the pinned picture) stays small.
    if (op == "dragRegionDoubleClick") {
        if (!w.is_always_on_top() && !w.is_fullscreen()) w.toggle_maximize();
        return json();
    }
    if (op == "toggleMaximize") {
        w.toggle_maximize();
        return json();
    }
    if (op == "minimize") return done(w.minimize());
    if (op == "unminimize") return done(w.unminimize());
    if (op == "maximize") return done(w.maximize());
    if (op == "unmaximize") return done(w.unmaximize());
    if (op == "show") return done(w.show());
    if (op == "hide") return done(w.hide());
    if (op == "setFocus") return done(w.set_focus());
    if (op == "close") return done(w.close());
    if (op == "center") return done(w.center());
    if (op == "isMaximized") return json(w.is_maximized());
    if (op == "isMinimized") return json(w.is_minimized());
    if (op == "isVisible") return json(w.is_visible());
    if (op == "isFullscreen") return json(w.is_fullscreen());
    if (op == "isResizable") return json(w.is_resizable());
    if (op == "isAlwaysOnTop") return json(w.is_always_on_top());
    if (op == "scaleFactor") return json(w.scale_factor());
    if (op == "title") return json(w.title());
    if (op == "outerPosition" || op == "innerPosition") {
        auto p = op == "outerPosition" ? w.outer_position() : w.inner_position();
        if (!p) return fail(p.error());
        return json{{"x", p->x}, {"y", p->y}};
    }
    if (op == "outerSize" || op == "innerSize") {
        auto s = op == "outerSize" ? w.outer_size() : w.inner_size();
        if (!s) return fail(s.error());
        return json{{"width", s->width}, {"height", s->height}};
    }
    if (op == "setTitle") {
        if (!arg(args, 0).is_string()) return fail("setTitle: expected a text");
        return done(w.set_title(arg(args, 0).get<std::string>()));
    }
    if (op == "setResizable") return done(w.set_resizable(flag(0)));
    if (op == "setAlwaysOnTop") return done(w.set_always_on_top(flag(0)));
    if (op == "setFullscreen") return done(w.set_fullscreen(flag(0)));
    if (op == "setSize") {
        auto s = size_arg(arg(args, 0));
        if (!s) return fail(s.error());
        return done(w.set_size(*s, unit_of(arg(args, 1))));
    }
    if (op == "setMinSize") {
        if (arg(args, 0).is_null()) return done(w.set_min_size(std::nullopt, Unit::logical));
        auto s = size_arg(arg(args, 0));
        if (!s) return fail(s.error());
        return done(w.set_min_size(*s, unit_of(arg(args, 1))));
    }
    if (op == "setPosition") {
        const json p = arg(args, 0);
        if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() ||
            !p["y"].is_number())
            return fail("setPosition: expected {x, y}");
        double x = p["x"].get<double>(), y = p["y"].get<double>();
        if (!(std::abs(x) < 1e6 && std::abs(y) < 1e6)) return fail("position out of range");
        return done(w.set_position(
            {static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y))},
            unit_of(arg(args, 1))));
    }
    if (op == "currentMonitor" || op == "primaryMonitor") {
        auto m = op == "currentMonitor" ? w.current_monitor() : w.primary_monitor();
        return m ? monitor_json(*m) : json();
    }
    if (op == "availableMonitors") {
        json list = json::array();
        for (const auto& m : w.available_monitors()) list.push_back(monitor_json(m));
        return list;
    }
    return fail("unknown window operation: " + op);
}

// ---- file dialogs -----------------------------------------------------------------------

void add_filters(GtkFileChooser* chooser, const json& options) {
    const json filters = options.value("filters", json::array());
    if (!filters.is_array()) return;
    for (const auto& f : filters) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        std::string name = f.value("name", std::string());
        gtk_file_filter_set_name(filter, name.c_str());
        for (const auto& ext : f.value("extensions", json::array())) {
            if (!ext.is_string()) continue;
            std::string e = ext.get<std::string>();
            if (e == "*") {
                gtk_file_filter_add_pattern(filter, "*");
                continue;
            }
            // Case-insensitive patterns: "jpg" matches "*.JPG" too.
            std::string pattern = "*.";
            for (char c : e) {
                if (g_ascii_isalpha(c)) {
                    pattern += '[';
                    pattern += g_ascii_tolower(c);
                    pattern += g_ascii_toupper(c);
                    pattern += ']';
                } else {
                    pattern += c;
                }
            }
            gtk_file_filter_add_pattern(filter, pattern.c_str());
        }
        gtk_file_chooser_add_filter(chooser, filter);
    }
}

void file_dialog(ShellWindow& w, bool save, const json& options, Reply reply) {
    if (!options.is_object()) return reply(fail("dialog: expected options"));
    bool directory = options.value("directory", false);
    bool multiple = options.value("multiple", false);
    std::string title = options.value("title", std::string());
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    GtkWidget* dialog = gtk_file_chooser_dialog_new(
        title.empty() ? nullptr : title.c_str(), w.toplevel(), action, "取消", GTK_RESPONSE_CANCEL,
        save ? "保存" : "打开", GTK_RESPONSE_ACCEPT, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_select_multiple(chooser, multiple && !save);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, options);
    std::string start = options.value("defaultPath", std::string());
    if (!start.empty()) {
        if (g_file_test(start.c_str(), G_FILE_TEST_IS_DIR)) {
            gtk_file_chooser_set_current_folder(chooser, start.c_str());
        } else if (save) {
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
    auto* held = new Reply(std::move(reply));
    g_object_set_data_full(G_OBJECT(dialog), "vistelo-reply", held,
                           [](gpointer p) { delete static_cast<Reply*>(p); });
    g_object_set_data(G_OBJECT(dialog), "vistelo-multiple", GINT_TO_POINTER(multiple && !save));
    g_signal_connect(
        dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer) {
            auto* r = static_cast<Reply*>(g_object_get_data(G_OBJECT(d), "vistelo-reply"));
            bool many = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(d), "vistelo-multiple"));
            json answer;
            if (response == GTK_RESPONSE_ACCEPT) {
                if (many) {
                    answer = json::array();
                    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                    for (GSList* n = names; n; n = n->next) {
                        answer.push_back(static_cast<char*>(n->data));
                        g_free(n->data);
                    }
                    g_slist_free(names);
                } else if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))) {
                    answer = name;
                    g_free(name);
                }
            }
            (*r)(answer);
            gtk_widget_destroy(GTK_WIDGET(d));
        }),
        nullptr);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_widget_show(dialog);
}

// ---- clipboard --------------------------------------------------------------------------

struct HtmlClip {
    std::string html, text;
};

void write_html(const std::string& html, const std::string& alt) {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string("text/html"), 0, 1);
    gtk_target_list_add_text_targets(list, 2);
    int count = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &count);
    gtk_target_list_unref(list);
    auto* clip = new HtmlClip{html, alt};
    gtk_clipboard_set_with_data(
        clipboard, targets, static_cast<guint>(count),
        [](GtkClipboard*, GtkSelectionData* data, guint info, gpointer p) {
            auto* c = static_cast<HtmlClip*>(p);
            if (info == 1)
                gtk_selection_data_set(data, gdk_atom_intern_static_string("text/html"), 8,
                                       reinterpret_cast<const guchar*>(c->html.data()),
                                       static_cast<gint>(c->html.size()));
            else
                gtk_selection_data_set_text(data, c->text.c_str(),
                                            static_cast<gint>(c->text.size()));
        },
        [](GtkClipboard*, gpointer p) { delete static_cast<HtmlClip*>(p); }, clip);
    gtk_target_table_free(targets, count);
}

// ---- drag-out ---------------------------------------------------------------------------

struct DragOut {
    std::vector<std::string> uris;
    GdkPixbuf* icon = nullptr;
    Reply reply;
    bool failed = false;
    ~DragOut() {
        if (icon) g_object_unref(icon);
    }
};

GdkPixbuf* pixbuf_from_data_url(const std::string& url) {
    auto bytes = data_url_bytes(url);
    if (!bytes) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    GdkPixbuf* pixbuf = nullptr;
    if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(bytes->data()),
                                bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
        if (pixbuf) g_object_ref(pixbuf);
    } else {
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return pixbuf;
}

void start_drag(ShellWindow& w, const json& spec, Reply reply) {
    if (!spec.is_object() || !spec.contains("item") || !spec["item"].is_array() ||
        spec["item"].empty())
        return reply(fail("拖出需要至少一个文件"));
    auto drag = std::make_unique<DragOut>();
    for (const auto& item : spec["item"]) {
        if (!item.is_string()) return reply(fail("拖出的路径应为文本"));
        std::string path = item;
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        if (!uri) return reply(fail("不是绝对路径：" + path));
        drag->uris.emplace_back(uri);
        g_free(uri);
    }
    if (spec.contains("image") && spec["image"].is_string())
        drag->icon = pixbuf_from_data_url(spec["image"]);
    const GdkEvent* press = w.last_press();
    if (!press) return reply(fail("没有按下的鼠标键"));
    drag->reply = std::move(reply);

    GtkWidget* source =
        gtk_invisible_new_for_screen(gtk_widget_get_screen(GTK_WIDGET(w.toplevel())));
    gtk_widget_realize(source);
    g_object_set_data_full(G_OBJECT(source), "vistelo-drag", drag.release(),
                           [](gpointer p) { delete static_cast<DragOut*>(p); });
    g_signal_connect(
        source, "drag-begin", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext* context, gpointer) {
            auto* d = static_cast<DragOut*>(g_object_get_data(G_OBJECT(widget), "vistelo-drag"));
            if (d->icon)
                gtk_drag_set_icon_pixbuf(context, d->icon, gdk_pixbuf_get_width(d->icon) / 2,
                                         gdk_pixbuf_get_height(d->icon) / 2);
        }),
        nullptr);
    g_signal_connect(
        source, "drag-data-get",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, GtkSelectionData* data, guint, guint,
                       gpointer) {
            auto* d = static_cast<DragOut*>(g_object_get_data(G_OBJECT(widget), "vistelo-drag"));
            std::vector<gchar*> list;
            for (auto& u : d->uris) list.push_back(u.data());
            list.push_back(nullptr);
            gtk_selection_data_set_uris(data, list.data());
        }),
        nullptr);
    g_signal_connect(
        source, "drag-failed",
        G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, GtkDragResult, gpointer) -> gboolean {
            static_cast<DragOut*>(g_object_get_data(G_OBJECT(widget), "vistelo-drag"))->failed =
                true;
            return FALSE;
        }),
        nullptr);
    g_signal_connect(
        source, "drag-end", G_CALLBACK(+[](GtkWidget* widget, GdkDragContext*, gpointer) {
            auto* d = static_cast<DragOut*>(g_object_get_data(G_OBJECT(widget), "vistelo-drag"));
            d->reply(json{{"result", d->failed ? "cancelled" : "dropped"}});
            // Destroyed after the drag machinery is done with it.
            g_idle_add(
                [](gpointer p) -> gboolean {
                    gtk_widget_destroy(GTK_WIDGET(p));
                    return G_SOURCE_REMOVE;
                },
                widget);
        }),
        nullptr);

    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // Copy only: the receiving program must never move the user's original away.
    GdkDragContext* context = gtk_drag_begin_with_coordinates(
        source, targets, GDK_ACTION_COPY, static_cast<gint>(press->button.button),
        const_cast<GdkEvent*>(press), -1, -1);
    gtk_target_list_unref(targets);
    if (!context) {
        auto* d = static_cast<DragOut*>(g_object_get_data(G_OBJECT(source), "vistelo-drag"));
        d->reply(fail("拖动没有开始"));
        gtk_widget_destroy(source);
    }
}

Result<std::string> text_arg(const json& args, const char* key) {
    if (!args.is_object() || !args.contains(key) || !args[key].is_string())
        return fail(std::string("expected a text ") + key);
    return args[key].get<std::string>();
}

}  // namespace

std::optional<std::string> data_url_bytes(const std::string& url) {
    if (url.rfind("data:", 0) != 0) return std::nullopt;
    auto comma = url.find(',');
    if (comma == std::string::npos) return std::nullopt;
    std::string head = url.substr(5, comma - 5);
    std::string body = url.substr(comma + 1);
    if (head.size() >= 7 && head.compare(head.size() - 7, 7, ";base64") == 0) {
        gsize length = 0;
        guchar* bytes = g_base64_decode(body.c_str(), &length);
        if (!bytes) return std::nullopt;
        std::string out(reinterpret_cast<char*>(bytes), length);
        g_free(bytes);
        return out;
    }
    gchar* plain = g_uri_unescape_string(body.c_str(), nullptr);
    if (!plain) return std::nullopt;
    std::string out(plain);
    g_free(plain);
    return out;
}

void run_page_op(GtkShell&, ShellWindow& w, const std::string& kind, const std::string& op,
                 const json& args, Reply reply) {
    if (kind == "window") return reply(window_op(w, op, args));
    if (kind == "dialog") {
        if (op == "open" || op == "save")
            return file_dialog(w, op == "save", args, std::move(reply));
    } else if (kind == "opener") {
        if (op == "openUrl") {
            auto url = text_arg(args, "url");
            if (!url) return reply(fail(url.error()));
            return reply(done(platform::open_uri(*url)));
        }
        auto path = text_arg(args, "path");
        if (!path) return reply(fail(path.error()));
        if (op == "openPath") return reply(done(platform::open_path(*path)));
        if (op == "revealItemInDir") return reply(done(platform::reveal_in_file_manager(*path)));
    } else if (kind == "clipboard") {
        if (op == "writeText") {
            auto text = text_arg(args, "text");
            if (!text) return reply(fail(text.error()));
            gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), text->c_str(),
                                   static_cast<gint>(text->size()));
            return reply(json());
        }
        if (op == "writeHtml") {
            auto html = text_arg(args, "html");
            if (!html) return reply(fail(html.error()));
            std::string alt = args.contains("altText") && args["altText"].is_string()
                                  ? args["altText"].get<std::string>()
                                  : *html;
            write_html(*html, alt);
            return reply(json());
        }
        if (op == "readText") {
            auto* held = new Reply(std::move(reply));
            gtk_clipboard_request_text(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                [](GtkClipboard*, const gchar* text, gpointer p) {
                    std::unique_ptr<Reply> r(static_cast<Reply*>(p));
                    (*r)(text ? json(text) : json());
                },
                held);
            return;
        }
    } else if (kind == "drag") {
        if (op == "start") return start_drag(w, args, std::move(reply));
    }
    reply(fail("unknown shell operation: " + kind + "." + op));
}

}  // namespace vistelo::gtk
