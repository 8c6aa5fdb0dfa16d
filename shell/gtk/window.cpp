// The toplevel of a shell window: it is mapped off screen until its page has painted, then
// revealed where it belongs; its state, place and size are kept for callers on any thread.
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <utility>

#include "base/logger.h"
#include "base/startup_trace.h"
#include "base/text.h"
#include "shell/gtk/file_drop.h"
#include "shell/gtk/first_picture.h"
#include "shell/gtk/gtk_shell.h"
#include "shell/gtk/monitor_cover.h"
#include "shell/gtk/paging_picture.h"
#include "shell/gtk/resize_edges.h"
#include "shell/gtk/web_view.h"

namespace vistelo::gtk {

namespace {

// Where a window waits, mapped, until its page has painted: far outside every monitor.
constexpr int kOffscreen = -30000;

}  // namespace

// Runs on the main thread and builds in a fixed order: the view and its load first, then the
// toplevel, then the signal handlers, and only then the first showing. The handlers must be
// connected before that showing, since state and configure events keep maximized_, fullscreen_ and
// mapped_ current. The end picks one of four starts: a window covering its monitor, one already on
// screen, one revealed at once, or one left waiting off screen for show(), set_focus() or the
// first picture.
ShellWindow::ShellWindow(GtkShell& shell, const WindowRecord& record)
    : shell_(shell), record_(record) {
    title_ = record.title;
    resizable_ = record.resizable;
    above_ = record.always_on_top;
    if (record.min_size) min_size_ = record.min_size;
    // GTK places toplevels in its own (logical) units; before the window exists its scale is
    // unknown, so a configured position counts at scale 1.
    if (record.position) target_position_ = record.position;

    web_ = std::make_unique<WebView>(shell, *this, record);
    if (record.file_drop)
        drop_ = std::make_unique<FileDrop>(GTK_WIDGET(web_->widget()), [this](auto paths) {
            shell_.window_event(*this, WindowEvent{WindowEvent::Kind::file_drop, std::move(paths)});
        });

    // The web process starts with the first load; the toplevel and its widgets are built while it
    // does.
    web_->load(record.url);
    startup_mark("load started");

    // The program's entry may have shown this window already, with the launch picture painted.
    std::unique_ptr<EarlyWindow> early = take_early_window(record.label);
    window_ = early ? early->window : GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window_, record.title.c_str());
    gtk_window_set_decorated(window_, record.decorations);
    // A window taken over is already on screen at its own size, so only a new one gets the
    // configured size here.
    if (!early)
        gtk_window_set_default_size(window_, static_cast<int>(record.size.width),
                                    static_cast<int>(record.size.height));
    gtk_window_set_keep_above(window_, record.always_on_top);
    // While a new window waits off screen it is kept out of the taskbar whatever the record says;
    // reveal() puts the record's choice in. A window taken over is already in view and never goes
    // through reveal(), so it gets that choice now.
    gtk_window_set_skip_taskbar_hint(window_, early ? record.skip_taskbar : TRUE);
    gtk_window_set_accept_focus(window_, record.focus);
    if (!early) gtk_window_set_role(window_, record.label.c_str());

    GtkWidget* overlay = early ? GTK_WIDGET(early->overlay) : gtk_overlay_new();
    overlay_ = GTK_OVERLAY(overlay);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(web_->widget()));
    // Without decorations there is no frame to resize by, so the window gets edges of its own. A
    // window that covers its monitor gets none, as its size is not the user's to change; edges_
    // then stays null, which update_edges() allows for.
    if (!record.decorations && !record.cover_monitor)
        edges_ = std::make_unique<ResizeEdges>(GTK_OVERLAY(overlay));
    if (!early) gtk_container_add(GTK_CONTAINER(window_), overlay);
    paging_ = std::make_unique<PagingPainter>(overlay_);
    // This goes through on_main() and uses window_ and web_, so both have to exist by now.
    set_background_color(record.background);
    apply_hints();

    g_signal_connect(window_, "delete-event", G_CALLBACK(on_delete), this);
    g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
    g_signal_connect(window_, "window-state-event", G_CALLBACK(on_state), this);
    g_signal_connect(window_, "configure-event", G_CALLBACK(on_configure), this);
    g_signal_connect(window_, "key-press-event", G_CALLBACK(on_key_press), this);
    g_signal_connect(window_, "focus-in-event", G_CALLBACK(on_focus_in), this);
    g_signal_connect(window_, "focus-out-event", G_CALLBACK(on_focus_out), this);
    g_signal_connect(window_, "notify::scale-factor", G_CALLBACK(on_scale), this);

    gtk_widget_show_all(overlay);
    update_edges();
    if (record.cover_monitor) {
        // The page lays itself out at the monitor's size from the start, so that revealing it
        // changes nothing it has painted.
        Position at = placement();
        GdkRectangle area = MonitorCover::monitor_at(window_, at.x, at.y);
        gtk_window_set_default_size(window_, area.width, area.height);
        gtk_widget_realize(GTK_WIDGET(window_));
        gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(window_)), TRUE);
        gtk_window_move(window_, kOffscreen, kOffscreen);
        gtk_widget_show(GTK_WIDGET(window_));
        cover_ = std::make_unique<MonitorCover>(window_, GTK_WIDGET(web_->widget()));
        // A covering window that is not to be visible yet stays mapped off screen with revealed_
        // false; show() or set_focus() brings it over the monitor later.
        if (record.visible) reveal();
    } else if (early) {
        // Already where it belongs and managed: the page takes over the picture it shows.
        first_picture_ = std::move(early->picture);
        // Makes show_first_picture() succeed without doing anything, as the launch picture is
        // already painted and a second layer would only repeat it.
        painted_early_ = true;
        revealed_ = true;
        mapped_ = gtk_widget_get_mapped(GTK_WIDGET(window_));
        // State changes from before the handlers were connected never reached on_state(), so a
        // window maximized or fullscreen by now would count as normal until its next change. The
        // flags are read once from GDK instead.
        if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_))) {
            const GdkWindowState state = gdk_window_get_state(gdk);
            maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
            fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
        }
        // The first call ran before these flags were read; a window found maximized or fullscreen
        // must have its resize edges switched off.
        update_edges();
        // The window was shown before the page's view existed, so nothing in it has the keyboard.
        gtk_widget_grab_focus(GTK_WIDGET(web_->widget()));
    } else if (record.visible) {
        reveal();
    } else {
        // Mapped where nobody sees it, without the window manager (which might move it back on
        // screen) and without relying on a compositor: the page paints, and requestAnimationFrame
        // runs, before the window is revealed.
        gtk_widget_realize(GTK_WIDGET(window_));
        gdk_window_set_override_redirect(gtk_widget_get_window(GTK_WIDGET(window_)), TRUE);
        gtk_window_move(window_, kOffscreen, kOffscreen);
        gtk_widget_show(GTK_WIDGET(window_));
        // An override-redirect window is not managed, so nobody would act on a request to maximize
        // it or make it fullscreen. The wishes wait here until reveal() has handed the window to
        // the window manager.
        pending_maximize_ = record.maximized;
        pending_fullscreen_ = record.fullscreen;
    }
}

ShellWindow::~ShellWindow() {
    // Gives up the reference taken when the provider was created; the window's style context holds
    // one of its own.
    if (css_) g_object_unref(css_);
}

WebKitWebView* ShellWindow::view() const { return web_->widget(); }

const GdkEvent* ShellWindow::last_press() const { return web_->last_press(); }

GdkDragContext* ShellWindow::page_drag() const { return web_->page_drag(); }

// The way for callers on any thread to reach GTK, which may only be used on the main one. Success
// means that the work was accepted, not that it has been done or that GTK granted it. gone_ is
// looked at twice: now, to give the caller an error, and again when the work runs, since the
// window may be destroyed in between; the work is then dropped silently.
Result<void> ShellWindow::on_main(std::function<void()> fn) {
    if (gone_) return fail("the window is closed");
    if (!shell_.post([this, fn = std::move(fn)] {
            if (!gone_) fn();
        }))
        return fail("the main loop has ended");
    return {};
}

// Brings a value back from the main thread, where on_main() only sends work there. The caller gets
// the fallback when the window is gone, when the work cannot be posted, or when no answer comes in
// time, so a fallback must be a value the caller can live with or an error.
template <class T>
T ShellWindow::query(std::function<T()> fn, T fallback) const {
    if (gone_) return fallback;
    // On the main thread the function runs directly: posting it and then waiting would block the
    // very loop that has to answer, until the wait runs out.
    if (shell_.on_main_thread()) return fn();
    // The promise is shared with the posted work because the caller may give up first. A late
    // answer then still has somewhere to go instead of writing into a stack frame that has ended.
    auto answer = std::make_shared<std::promise<T>>();
    auto future = answer->get_future();
    if (!shell_.post([this, answer, fn, fallback] { answer->set_value(gone_ ? fallback : fn()); }))
        return fallback;
    // A main loop that is busy for this long is stuck; the caller gets the fallback.
    if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) return fallback;
    return future.get();
}

// ---- visibility -------------------------------------------------------------------------

Position ShellWindow::placement() const {
    std::lock_guard lock(mutex_);
    // A place that was asked for, or that hide() kept, wins over centring. The value is not used
    // up here; reveal(), cover() and show() clear it once they have applied it.
    if (target_position_) return *target_position_;
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return {0, 0};
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    // Centres in the work area, which leaves out panels and docks. With a work area at 0,27 of
    // 1920 by 1053 and a window of 1000 by 700, x is 0 + 920 / 2 = 460 and y is 27 + 353 / 2 =
    // 203, the half pixel being dropped.
    return {area.x + (area.width - width) / 2, area.y + (area.height - height) / 2};
}

// Needs cover_. The target position only serves to choose the monitor, so it is read before it is
// cleared. After hide() it holds the old place, which brings the window back on the monitor it was
// on.
void ShellWindow::cover() {
    Position at = placement();
    {
        std::lock_guard lock(mutex_);
        target_position_.reset();
    }
    revealed_ = true;
    hidden_ = false;
    cover_->show_over(MonitorCover::monitor_at(window_, at.x, at.y));
}

// Moves the window from its waiting place to where it belongs and hands it to the window manager.
// The place is worked out first, while target_position_ still holds the request. Main thread only,
// as it calls GTK directly.
void ShellWindow::reveal() {
    startup_mark("reveal " + record_.label);
    if (cover_) {
        cover();
        return;
    }
    Position at = placement();
    GtkWidget* widget = GTK_WIDGET(window_);
    if (gtk_widget_get_realized(widget)) {
        // A window manager looks at override-redirect when a window is mapped, so the window is
        // unmapped, the flag cleared, and the window mapped again further down. A window not
        // realized yet has no GDK window and never had the flag set, so it skips this.
        gtk_widget_hide(widget);
        gdk_window_set_override_redirect(gtk_widget_get_window(widget), FALSE);
    }
    gtk_window_move(window_, at.x, at.y);
    gtk_window_set_skip_taskbar_hint(window_, record_.skip_taskbar);
    revealed_ = true;
    hidden_ = false;
    gtk_widget_show(widget);
    // Until the window manager's placement is reported back, GTK may still give the off-screen
    // coordinates. position_now() answers with this place meanwhile, and on_configure() drops it
    // at the first position that is not the waiting one.
    placing_at_ = at;
    // Asked for only after the window is shown and managed. Taking the wish and clearing it in one
    // step keeps it from being applied a second time.
    if (pending_maximize_.exchange(false)) gtk_window_maximize(window_);
    if (pending_fullscreen_.exchange(false)) gtk_window_fullscreen(window_);
    {
        std::lock_guard lock(mutex_);
        target_position_.reset();
    }
}

Position ShellWindow::position_now() const {
    if (placing_at_) return *placing_at_;
    Position at;
    gtk_window_get_position(window_, &at.x, &at.y);
    return at;
}

// Handles three cases: a window never revealed is revealed, and presented if the record wants
// focus; a hidden one goes back to its kept place; one already on view is just shown again. A
// covering window goes through cover() for the first two and is left alone otherwise.
Result<void> ShellWindow::show() {
    return on_main([this] {
        if (cover_) {
            if (!revealed_ || hidden_) cover();
            return;
        }
        if (!revealed_) {
            reveal();
            if (record_.focus) gtk_window_present(window_);
            return;
        }
        if (hidden_) {
            std::optional<Position> back;
            {
                std::lock_guard lock(mutex_);
                back = target_position_;
                target_position_.reset();
            }
            // Moved before it is shown, so that it does not appear somewhere else first. The kept
            // place may have been changed by set_position() or center() while the window was
            // hidden.
            if (back) gtk_window_move(window_, back->x, back->y);
            hidden_ = false;
        }
        gtk_widget_show(GTK_WIDGET(window_));
    });
}

Result<void> ShellWindow::hide() {
    return on_main([this] {
        // A window not revealed yet is already out of sight and has to stay mapped, or its page
        // would stop painting.
        if (!revealed_ || hidden_) return;
        // The place is read while the window is still mapped and then kept as the target. From
        // here on outer_position(), current_monitor() and the next show() all work from that
        // target.
        Position at = position_now();
        placing_at_.reset();
        {
            std::lock_guard lock(mutex_);
            target_position_ = at;
        }
        hidden_ = true;
        gtk_widget_hide(GTK_WIDGET(window_));
    });
}

// A window waiting off screen is mapped as far as GTK knows, so mapped_ alone would call it
// visible; the reveal and hide flags are needed too.
bool ShellWindow::is_visible() const { return !gone_ && revealed_ && !hidden_ && mapped_; }

Result<void> ShellWindow::set_focus() {
    return on_main([this] {
        if (cover_) {
            if (!revealed_ || hidden_)
                cover();
            else
                cover_->take_focus();
            return;
        }
        if (!revealed_) reveal();
        if (hidden_) {
            hidden_ = false;
            gtk_widget_show(GTK_WIDGET(window_));
        }
        gtk_window_deiconify(window_);
        gtk_window_present_with_time(window_, gtk_get_current_event_time());
    });
}

Result<void> ShellWindow::minimize() {
    return on_main([this] { gtk_window_iconify(window_); });
}

Result<void> ShellWindow::unminimize() {
    return on_main([this] { gtk_window_deiconify(window_); });
}

// Before the reveal only the wish is recorded, and is_maximized() reports that wish, so a caller
// reads back what it asked for. Once revealed, is_maximized() reports what the window manager has
// confirmed through on_state(), which may come later or not at all.
Result<void> ShellWindow::maximize() {
    return on_main([this] {
        if (!revealed_)
            pending_maximize_ = true;
        else
            gtk_window_maximize(window_);
    });
}

Result<void> ShellWindow::unmaximize() {
    return on_main([this] {
        pending_maximize_ = false;
        if (revealed_) gtk_window_unmaximize(window_);
    });
}

bool ShellWindow::is_maximized() const {
    return revealed_ ? maximized_.load() : pending_maximize_.load();
}

Result<void> ShellWindow::set_fullscreen(bool on) {
    return on_main([this, on] {
        if (!revealed_)
            pending_fullscreen_ = on;
        else if (on)
            gtk_window_fullscreen(window_);
        else
            gtk_window_unfullscreen(window_);
    });
}

bool ShellWindow::is_fullscreen() const {
    return revealed_ ? fullscreen_.load() : pending_fullscreen_.load();
}

Result<void> ShellWindow::set_always_on_top(bool on) {
    above_ = on;
    return on_main([this, on] { gtk_window_set_keep_above(window_, on); });
}

Result<void> ShellWindow::set_resizable(bool on) {
    // Set before the work is posted, because apply_hints() and update_edges() read the field when
    // that work runs.
    resizable_ = on;
    return on_main([this] {
        apply_hints();
        update_edges();
    });
}

void ShellWindow::toggle_maximize() {
    if (!resizable_) return;
    if (maximized_)
        gtk_window_unmaximize(window_);
    else
        gtk_window_maximize(window_);
}

void ShellWindow::start_move_drag() {
    // A move drag needs the button, root position and time of a real press. The page's request
    // arrives after that press was handled, so the copy the view kept is used. With no press so
    // far there is nothing to drag by and the call does nothing.
    const GdkEvent* last = web_->last_press();
    if (!revealed_ || !last) return;
    const auto& press = last->button;
    gtk_window_begin_move_drag(window_, static_cast<int>(press.button),
                               static_cast<int>(press.x_root), static_cast<int>(press.y_root),
                               press.time);
}

// ---- geometry ---------------------------------------------------------------------------

double ShellWindow::scale_factor() const {
    return query<double>(
        [this] { return double(gtk_widget_get_scale_factor(GTK_WIDGET(window_))); }, 1.0);
}

Result<Position> ShellWindow::outer_position() const {
    // Checked here as well as in query(), so that a closed window is reported as closed and not
    // with the fallback's message about the main loop.
    if (gone_) return fail("the window is closed");
    return query<Result<Position>>(
        [this]() -> Result<Position> {
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
            Position at;
            at = !revealed_ || hidden_ ? placement() : position_now();
            // GTK works in logical units while callers get physical pixels: at scale 2 a window at
            // 100,50 is reported at 200,100. An unrevealed or hidden window reports where it will
            // appear, not the off-screen spot.
            return Position{at.x * scale, at.y * scale};
        },
        fail("the main loop does not answer"));
}

Result<Size> ShellWindow::outer_size() const {
    if (gone_) return fail("the window is closed");
    return query<Result<Size>>(
        [this]() -> Result<Size> {
            int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window_));
            int width = 0, height = 0;
            gtk_window_get_size(window_, &width, &height);
            return Size{static_cast<std::uint32_t>(width * scale),
                        static_cast<std::uint32_t>(height * scale)};
        },
        fail("the main loop does not answer"));
}

Result<void> ShellWindow::set_size(Size size, Unit unit) {
    if (size.width == 0 || size.height == 0) return fail("a window size must not be zero");
    return on_main([this, size, unit] {
        int scale = unit == Unit::physical ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
        // Integer division could reach zero: a physical width of 1 at scale 2 gives 0, which is
        // raised to 1. A width of 801 becomes 400.
        gtk_window_resize(window_, std::max(1, int(size.width) / scale),
                          std::max(1, int(size.height) / scale));
        if (!resizable_) apply_hints();
    });
}

Result<void> ShellWindow::set_position(Position position, Unit unit) {
    return on_main([this, position, unit] {
        int scale = unit == Unit::physical ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
        // Division drops the fraction towards zero: at scale 2 a physical x of 301 becomes 150 and
        // -301 becomes -150. Logical positions pass unchanged, as their scale is 1.
        Position at{position.x / scale, position.y / scale};
        if (!revealed_ || hidden_) {
            std::lock_guard lock(mutex_);
            target_position_ = at;
            return;
        }
        gtk_window_move(window_, at.x, at.y);
        // While the last placement is still unconfirmed, the remembered place must follow the new
        // move, or position_now() would go on reporting the old one.
        if (placing_at_) placing_at_ = at;
    });
}

Result<void> ShellWindow::set_min_size(std::optional<Size> size, Unit unit) {
    return on_main([this, size, unit] {
        int scale = unit == Unit::physical ? gtk_widget_get_scale_factor(GTK_WIDGET(window_)) : 1;
        {
            // The lock covers only the field and ends before apply_hints(), which takes it again.
            std::lock_guard lock(mutex_);
            if (size)
                min_size_ = Size{size->width / unsigned(scale), size->height / unsigned(scale)};
            else
                min_size_.reset();
        }
        apply_hints();
    });
}

Result<void> ShellWindow::center() {
    return on_main([this] {
        {
            std::lock_guard lock(mutex_);
            // The old target has to go first, because placement() would return it instead of the
            // centre. The lock is let go before that call, since placement() takes it too.
            target_position_.reset();
        }
        Position at = placement();
        if (!revealed_ || hidden_) {
            std::lock_guard lock(mutex_);
            target_position_ = at;
            return;
        }
        gtk_window_move(window_, at.x, at.y);
        if (placing_at_) placing_at_ = at;
    });
}

// Minimum size, and for a window that may not be resized the current size as both limits.
void ShellWindow::apply_hints() {
    if (record_.cover_monitor) return;  // its size is the monitor's, whatever is asked
    GdkGeometry hints{};
    int flags = 0;
    std::optional<Size> min;
    {
        std::lock_guard lock(mutex_);
        min = min_size_;
    }
    // A fixed size takes precedence over the minimum: both limits become the current size, and
    // min_size_ is kept for when the window may be resized again. With neither, the flags stay 0,
    // which lifts limits set earlier.
    if (!resizable_) {
        int width = 0, height = 0;
        gtk_window_get_size(window_, &width, &height);
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        flags = GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE;
    } else if (min) {
        hints.min_width = static_cast<int>(min->width);
        hints.min_height = static_cast<int>(min->height);
        flags = GDK_HINT_MIN_SIZE;
    }
    gtk_window_set_geometry_hints(window_, nullptr, &hints, static_cast<GdkWindowHints>(flags));
}

Monitor ShellWindow::monitor_of(GdkMonitor* monitor) const { return describe_monitor(monitor); }

std::vector<Monitor> ShellWindow::available_monitors() const {
    return query<std::vector<Monitor>>(
        [this] {
            std::vector<Monitor> list;
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
            int count = gdk_display_get_n_monitors(display);
            for (int i = 0; i < count; ++i)
                if (GdkMonitor* monitor = gdk_display_get_monitor(display, i))
                    list.push_back(monitor_of(monitor));
            return list;
        },
        {});
}

std::optional<Monitor> ShellWindow::primary_monitor() const {
    return query<std::optional<Monitor>>(
        [this]() -> std::optional<Monitor> {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_));
            GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
            // Not every display names a primary monitor; the first one then stands in, the same
            // choice placement() makes.
            if (!monitor) monitor = gdk_display_get_monitor(display, 0);
            if (!monitor) return std::nullopt;
            return monitor_of(monitor);
        },
        std::nullopt);
}

std::optional<Monitor> ShellWindow::current_monitor() const {
    return query<std::optional<Monitor>>(
        [this]() -> std::optional<Monitor> {
            // Off screen the window is on no monitor; it will be revealed where it is placed.
            if (!revealed_ || hidden_) {
                Position at = placement();
                int width = 0, height = 0;
                gtk_window_get_size(window_, &width, &height);
                // The middle of the window decides. Placed at 1900,100 with a size of 800 by 600,
                // the point is 2300,400, which lies on the second monitor when the first is 1920
                // wide, although the window's left edge is on the first.
                GdkMonitor* monitor =
                    gdk_display_get_monitor_at_point(gtk_widget_get_display(GTK_WIDGET(window_)),
                                                     at.x + width / 2, at.y + height / 2);
                if (!monitor) return std::nullopt;
                return monitor_of(monitor);
            }
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
            if (!gdk) return std::nullopt;
            GdkMonitor* monitor =
                gdk_display_get_monitor_at_window(gtk_widget_get_display(GTK_WIDGET(window_)), gdk);
            if (!monitor) return std::nullopt;
            return monitor_of(monitor);
        },
        std::nullopt);
}

// ---- title, colour, life ----------------------------------------------------------------

Result<void> ShellWindow::set_title(const std::string& title) {
    {
        // Stored before GTK is told, so title() returns the new text at once on any thread, even
        // while the main loop is busy.
        std::lock_guard lock(mutex_);
        title_ = title;
    }
    return on_main([this, title] { gtk_window_set_title(window_, title.c_str()); });
}

std::string ShellWindow::title() const {
    std::lock_guard lock(mutex_);
    return title_;
}

// Colours both the page's view and the window behind it, so that the same colour shows where the
// page has not painted. The provider is added to the window's style once; each later call loads
// new rules into it, which replace the old ones.
void ShellWindow::set_background_color(Rgba color) {
    (void)on_main([this, color] {
        web_->set_background(color);
        if (!css_) {
            css_ = gtk_css_provider_new();
            gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_)),
                                           GTK_STYLE_PROVIDER(css_),
                                           GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        std::string css = "window { background-color: rgba(" + std::to_string(color.r) + "," +
                          std::to_string(color.g) + "," + std::to_string(color.b) + "," +
                          std::to_string(color.a / 255.0) + "); }";
        gtk_css_provider_load_from_data(css_, css.c_str(), -1, nullptr);
    });
}

// A true answer from the shell keeps the window open; otherwise it is destroyed and on_destroy()
// does the rest. destroy() skips the question.
void ShellWindow::request_close() {
    WindowEvent event{WindowEvent::Kind::close_requested, {}};
    if (!shell_.window_event(*this, event)) gtk_widget_destroy(GTK_WIDGET(window_));
}

Result<void> ShellWindow::close() {
    return on_main([this] { request_close(); });
}

Result<void> ShellWindow::destroy() {
    return on_main([this] { gtk_widget_destroy(GTK_WIDGET(window_)); });
}

std::uint64_t ShellWindow::native_handle() const {
    return query<std::uint64_t>(
        [this]() -> std::uint64_t {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window_));
            // Only X11 windows have an id to give. On another GDK backend, or before the window is
            // realized, the answer is 0, as it is for a closed window.
            if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return 0;
            return GDK_WINDOW_XID(gdk);
        },
        0);
}

// ---- the page and the edges, by their own files -----------------------------------------

Result<void> ShellWindow::reload() {
    return on_main([this] { web_->reload(); });
}

Result<void> ShellWindow::set_webview_visible(bool visible) {
    return on_main([this, visible] { web_->set_visible(visible); });
}

Result<void> ShellWindow::try_suspend_webview(std::function<void(bool)> done) {
    if (gone_) return fail("the window is closed");
    // Called without on_main(), because the view posts the work itself and has to report through
    // `done`.
    return web_->try_suspend(std::move(done));
}

Result<void> ShellWindow::resume_webview() { return set_webview_visible(true); }

// Unlike the methods that post, this calls WebKit directly, so it belongs on the main thread. A
// script for a closed window is dropped without an error.
void ShellWindow::run_script(const std::string& script) {
    if (gone_) return;
    web_->run_script(script);
}

Result<void> ShellWindow::show_first_picture(const FirstPicture& picture) {
    if (gone_) return fail("the window is closed");
    if (painted_early_) return {};
    // Decoded on the calling thread, so that a caller off the main thread does not hold up the
    // main loop; only the finished surface is handed over.
    auto surface = decode_first_picture(picture.path);
    if (!surface) return fail(surface.error());
    return on_main([this, surface = *surface, picture] {
        // The page may have taken over while the picture was decoding. A layer added now would
        // cover the live page, with the call that removes it already past.
        if (first_picture_over_) return;
        first_picture_ = std::make_unique<FirstPictureLayer>(overlay_, surface, picture);
        startup_mark("first picture painted by the shell");
        if (!revealed_) {
            reveal();
            if (record_.focus) gtk_window_present(window_);
        }
    });
}

void ShellWindow::end_first_picture() {
    (void)on_main([this] {
        // Set even when no picture has been shown, so that one still being decoded is turned away
        // when it arrives.
        first_picture_over_ = true;
        if (first_picture_) startup_mark("the page took over the first picture");
        first_picture_.reset();
    });
}

// Does one of two things. With `painted` set it only passes that serial to the painter and ignores
// the picture. Otherwise it withdraws what was armed, decodes the new picture on the calling
// thread, and arms it on the main one. Without a picture it stops after the withdrawal.
Result<void> ShellWindow::update_paging(std::uint64_t serial, std::optional<PagingPicture> picture,
                                        std::optional<std::uint64_t> painted) {
    if (gone_) return fail("the window is closed");
    if (painted) return on_main([this, painted] { paging_->painted(*painted); });
    // What was armed before no longer holds, even while this picture decodes.
    if (auto posted = on_main([this, serial] { paging_->supersede(serial); }); !posted || !picture)
        return posted;
    auto decoded = decode_paging(*picture, serial);
    if (!decoded) return fail(decoded.error());
    return on_main([this, armed = std::move(*decoded)] { paging_->arm(armed); });
}

void ShellWindow::update_edges() {
    if (edges_) edges_->set_active(resizable_ && !maximized_ && !fullscreen_);
}

// ---- signals ----------------------------------------------------------------------------

gboolean ShellWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    WindowEvent event{WindowEvent::Kind::close_requested, {}};
    // TRUE stops GTK's default answer to a close, which is to destroy the window. This is the same
    // question request_close() asks, here for a close that comes from the window manager.
    return w->shell_.window_event(*w, event) ? TRUE : FALSE;
}

void ShellWindow::on_destroy(GtkWidget*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // GTK may emit "destroy" more than once for a widget; the exchange lets only the first go on,
    // so the shell forgets the window once. The flag is set before that, so from then on new
    // requests are refused.
    if (w->gone_.exchange(true)) return;
    w->shell_.forget(w);
}

gboolean ShellWindow::on_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    auto state = event->new_window_state;
    w->minimized_ = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    w->maximized_ = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    w->fullscreen_ = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    w->mapped_ = (state & GDK_WINDOW_STATE_WITHDRAWN) == 0;
    if (w->revealed_ && w->mapped_ && startup_trace_on()) startup_mark("mapped " + w->label());
    w->update_edges();
    return FALSE;
}

gboolean ShellWindow::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    w->mapped_ = gtk_widget_get_mapped(GTK_WIDGET(w->window_));
    // Configure events also come for plain moves. Comparing with the last size keeps the armed
    // picture through those and drops it only when the size has really changed.
    if (event->width != w->configured_width_ || event->height != w->configured_height_) {
        // The page lays its viewer out anew: a neighbour fitted for the old box would not match.
        w->configured_width_ = event->width;
        w->configured_height_ = event->height;
        w->paging_->forget();
    }
    if (w->placing_at_) {
        // Configures of the off-screen window may still be on their way; the first one elsewhere
        // is the window manager's placement.
        int x = 0, y = 0;
        gtk_window_get_position(w->window_, &x, &y);
        if (x != kOffscreen || y != kOffscreen) w->placing_at_.reset();
    }
    // Moves to and from the waiting place are not the user's and are not reported. Otherwise both
    // events go out each time, so receiving "resized" does not prove that the size is different.
    if (w->revealed_ && !w->hidden_) {
        w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::moved, {}});
        w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::resized, {}});
    }
    return FALSE;
}

// Runs before the window hands the key to the page.
gboolean ShellWindow::on_key_press(GtkWidget*, GdkEventKey* event, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // Only a key that reaches the page steps it, and the launch picture is above everything.
    if (w->first_picture_ || gtk_window_get_focus(w->window_) != GTK_WIDGET(w->web_->widget()))
        return FALSE;
    // When the painter takes the key it returns the serial of the picture it painted, and the
    // shell is told which one. FALSE is still returned, so the page gets the same key and makes
    // its own step.
    if (auto serial = w->paging_->press(*event)) {
        WindowEvent painted{WindowEvent::Kind::paging_painted, {}};
        painted.serial = *serial;
        w->shell_.window_event(*w, painted);
    }
    return FALSE;
}

gboolean ShellWindow::on_focus_in(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // Focus changes before the reveal concern a window nobody can see, so they are not passed on.
    if (w->revealed_) w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::focused, {}});
    return FALSE;
}

gboolean ShellWindow::on_focus_out(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    if (w->revealed_) w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::unfocused, {}});
    return FALSE;
}

void ShellWindow::on_scale(GObject*, GParamSpec*, gpointer self) {
    auto* w = static_cast<ShellWindow*>(self);
    // Sent before the reveal too, unlike focus, move and resize events, as the page is already
    // laid out while it waits off screen.
    w->shell_.window_event(*w, WindowEvent{WindowEvent::Kind::scale_changed, {}});
}

}  // namespace vistelo::gtk
