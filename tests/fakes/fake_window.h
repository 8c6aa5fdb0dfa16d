// Windows and a tray that record what the commands did to them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/tray.h"
#include "shell/window.h"

namespace vistelo::fakes {

// Keeps window state in plain fields and logs commands by name, so a test can drive code that
// expects real windows and then look at what happened. Commands that return Result<void> go
// through act(), which logs the name, then either fails with the text set in errors or applies the
// change. Queries read the same public fields back without logging, so a test may also set them by
// hand. FakeWindows owns the windows by label and lends out pointers, while FakeTray keeps its own
// counters and failure switch. There is no locking, so use from several threads needs outside
// ordering.
class FakeWindow : public Window {
  public:
    explicit FakeWindow(std::string label) : label_(std::move(label)) {}
    std::string label() const override { return label_; }

    Result<void> show() override {
        return act("show", [&] {
            visible = true;
            minimized = false;
        });
    }
    Result<void> hide() override {
        return act("hide", [&] { visible = false; });
    }
    bool is_visible() const override { return visible; }
    // Focusing also shows and restores the window, so no earlier show() is needed. Nothing in this
    // class clears focused again: it stays true after hide() or minimize().
    Result<void> set_focus() override {
        return act("set_focus", [&] {
            visible = true;
            minimized = false;
            focused = true;
        });
    }
    // Leaves visible alone, so a minimized window still answers true to is_visible().
    Result<void> minimize() override {
        return act("minimize", [&] { minimized = true; });
    }
    Result<void> unminimize() override {
        return act("unminimize", [&] { minimized = false; });
    }
    bool is_minimized() const override { return minimized; }
    Result<void> maximize() override {
        return act("maximize", [&] { maximized = true; });
    }
    Result<void> unmaximize() override {
        return act("unmaximize", [&] { maximized = false; });
    }
    bool is_maximized() const override { return maximized; }
    Result<void> set_fullscreen(bool on) override {
        return act("set_fullscreen", [&] { fullscreen = on; });
    }
    bool is_fullscreen() const override { return fullscreen; }
    Result<void> set_always_on_top(bool on) override {
        return act("set_always_on_top", [&] { always_on_top = on; });
    }
    bool is_always_on_top() const override { return always_on_top; }
    Result<void> set_resizable(bool on) override {
        return act("set_resizable", [&] { resizable = on; });
    }
    bool is_resizable() const override { return resizable; }

    // While geometry_error is set, all four position and size queries fail with it. Naming
    // Result<Position> on the failing branch gives the conditional a type the plain position can
    // convert to.
    Result<Position> outer_position() const override {
        return geometry_error ? Result<Position>(fail(*geometry_error)) : position;
    }
    Result<Position> inner_position() const override { return outer_position(); }
    Result<Size> outer_size() const override {
        return geometry_error ? Result<Size>(fail(*geometry_error)) : size;
    }
    Result<Size> inner_size() const override { return outer_size(); }
    double scale_factor() const override { return scale; }
    // The stored size is physical. A logical size is multiplied by the scale in force now and
    // truncated: 801x600 at 1.5 becomes 1201x900. Changing scale later does not touch the stored
    // size.
    Result<void> set_size(Size s, Unit unit) override {
        return act("set_size", [&] {
            size = unit == Unit::physical
                       ? s
                       : Size{unsigned(s.width * scale), unsigned(s.height * scale)};
        });
    }
    // The cast truncates toward zero, so a logical x of -3 at scale 1.5 is stored as -4.
    Result<void> set_position(Position p, Unit unit) override {
        return act("set_position", [&] {
            position = unit == Unit::physical ? p : Position{int(p.x * scale), int(p.y * scale)};
        });
    }
    // Keeps the numbers as passed, without scaling by unit, and does not resize the window to fit
    // them. An empty value clears the limit.
    Result<void> set_min_size(std::optional<Size> s, Unit) override {
        return act("set_min_size", [&] { min_size = s; });
    }
    // Only logged: position keeps its value, so tests check calls for this one.
    Result<void> center() override {
        return act("center", [] {});
    }

    std::vector<Monitor> available_monitors() const override { return monitors; }
    // The first monitor flagged primary wins. A list with none flagged gives an empty result, just
    // as an empty list does.
    std::optional<Monitor> primary_monitor() const override {
        for (const auto& m : monitors)
            if (m.primary) return m;
        return std::nullopt;
    }
    // A monitor set in current takes precedence and need not be in monitors.
    std::optional<Monitor> current_monitor() const override {
        if (current) return current;
        return primary_monitor();
    }

    Result<void> set_title(const std::string& t) override {
        return act("set_title", [&] { title_ = t; });
    }
    std::string title() const override { return title_; }
    // Bypasses act(), so it is not in calls and cannot be made to fail through errors.
    void set_background_color(Rgba color) override { background = color; }

    // Neither close() nor destroy() changes any state or removes the window from FakeWindows, so
    // pointers to it stay valid afterwards.
    Result<void> close() override {
        return act("close", [] {});
    }
    Result<void> destroy() override {
        return act("destroy", [] {});
    }
    std::uint64_t native_handle() const override { return handle; }
    Result<void> reload() override {
        return act("reload", [] {});
    }
    Result<void> set_webview_visible(bool v) override {
        return act("set_webview_visible", [&] { webview_visible = v; });
    }
    // The completion is held, not run: the test calls suspend_done with the outcome it wants. A
    // second request replaces the one pending, and a request failed through errors leaves the
    // earlier one in place.
    Result<void> try_suspend_webview(std::function<void(bool)> done) override {
        return act("try_suspend_webview", [&] { suspend_done = std::move(done); });
    }
    Result<void> resume_webview() override {
        return act("resume_webview", [] {});
    }
    // Makes the window visible but, unlike show(), leaves minimized as it was.
    Result<void> show_first_picture(const FirstPicture& picture) override {
        return act("show_first_picture", [&] {
            first_picture = picture;
            visible = true;
        });
    }
    void end_first_picture() override {
        (void)act("end_first_picture", [] {});
    }

    // What was called, in order.
    std::vector<std::string> calls;
    // Set: every operation named here fails with the text.
    std::map<std::string, std::string> errors;
    std::optional<std::string> geometry_error;  // set: position and size queries fail

    bool visible = false, focused = false, minimized = false, maximized = false, fullscreen = false;
    bool always_on_top = false, resizable = true, webview_visible = true;
    Position position;
    Size size{1200, 800};
    std::optional<Size> min_size;
    double scale = 1.0;
    std::vector<Monitor> monitors;
    std::optional<Monitor> current;
    std::uint64_t handle = 0;
    std::function<void(bool)> suspend_done;  // the pending suspend's completion
    std::optional<Rgba> background;
    std::optional<FirstPicture> first_picture;  // the last one asked for

  private:
    // Logs before checking for failure, so refused attempts appear in calls too. On failure the
    // change is not run and the state stays as it was. The name must match the key in errors
    // exactly.
    template <class F>
    Result<void> act(const std::string& name, F&& change) {
        calls.push_back(name);
        // A lookup with find() adds nothing; operator[] would insert an empty text and make the
        // next call of that name fail.
        if (auto it = errors.find(name); it != errors.end()) return fail(it->second);
        change();
        return ok();
    }

    std::string label_;
    std::string title_;
};

class FakeWindows : public Windows {
  public:
    // Adding a label again destroys the earlier window, so references and pointers to that one
    // must no longer be used.
    FakeWindow& add(const std::string& label) {
        auto& w = windows_[label];
        w = std::make_unique<FakeWindow>(label);
        return *w;
    }
    // An unknown label gives null and creates nothing. The pointer is borrowed; the map keeps
    // ownership.
    Window* find(const std::string& label) override {
        auto it = windows_.find(label);
        return it == windows_.end() ? nullptr : it->second.get();
    }

  private:
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

class FakeTray : public Tray {
  public:
    // Failed attempts count as well, and they leave present as it was, so a tray built earlier
    // still exists.
    Result<void> build() override {
        ++builds;
        if (build_error) return fail(*build_error);
        present = true;
        return ok();
    }
    // Counts and runs the hook even when no tray is present. The flag drops first, so on_remove
    // already sees exists() as false.
    void remove() override {
        ++removes;
        present = false;
        if (on_remove) on_remove();
    }
    bool exists() const override { return present; }

    std::optional<std::string> build_error;  // set: build() fails with this text
    std::function<void()> on_remove;         // runs inside remove()
    bool present = false;
    int builds = 0;
    int removes = 0;
};

}  // namespace vistelo::fakes
