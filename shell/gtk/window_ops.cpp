/*
 * Carries out a window operation that the page names by text: the name picks a call on
 * ShellWindow, the JSON arguments become typed values, and the outcome goes back as JSON or as an
 * error. run_window_op compares the name with one operation after another and returns at the first
 * match, so an unknown name falls through to the error at the end. The helpers above it check or
 * default the arguments before the window is touched. Nothing is kept here between calls.
 */
#include "shell/gtk/window_ops.h"

#include <cmath>

#include "shell/gtk/page_ops.h"

namespace vistelo::gtk {

namespace {

using json = nlohmann::json;

// A missing argument reads as null, so callers test only the type and never the count. The bounds
// check has to come first, because indexing a const array past its end is undefined.
json arg(const json& args, std::size_t i) {
    return args.is_array() && i < args.size() ? args[i] : json();
}

// Anything but the two accepted spellings means logical, including a missing argument: setSize
// with only a size is taken in logical pixels.
Unit unit_of(const json& value) {
    return value.is_string() && (value == "physical" || value == "Physical") ? Unit::physical
                                                                             : Unit::logical;
}

// Each braced entry must keep its text key first: the JSON library makes an object only from a
// list of such pairs, otherwise an array.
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

// The types are checked before the numbers are read, since get<double>() throws on a value that is
// not a number.
Result<Size> size_arg(const json& value) {
    if (!value.is_object() || !value.contains("width") || !value.contains("height") ||
        !value["width"].is_number() || !value["height"].is_number())
        return fail("expected {width, height}");
    double w = value["width"].get<double>(), h = value["height"].get<double>();
    // Tested before rounding, so 0.6 is refused although it would round to 1, while 799.5 passes
    // and becomes 800. The negated form also refuses NaN, and the upper bound keeps the casts
    // below within 32 bits.
    if (!(w >= 1 && h >= 1 && w < 1e6 && h < 1e6)) return fail("size out of range");
    return Size{static_cast<std::uint32_t>(std::lround(w)),
                static_cast<std::uint32_t>(std::lround(h))};
}

}  // namespace

Result<json> run_window_op(ShellWindow& w, const std::string& op, const json& args) {
    // Only a JSON true counts as on. A missing argument, or a number such as 1, reads as false, so
    // setResizable without arguments turns resizing off.
    auto flag = [&](std::size_t i) {
        return arg(args, i).is_boolean() && arg(args, i).get<bool>();
    };
    if (op == "startDragging") {
        w.start_move_drag();
        return json();
    }
    // A double click on the drag region; a window kept on top (the pinned picture) stays small.
    if (op == "dragRegionDoubleClick") {
        // The page gets null whether or not the window was toggled.
        if (!w.is_always_on_top() && !w.is_fullscreen()) w.toggle_maximize();
        return json();
    }
    if (op == "toggleMaximize") {
        w.toggle_maximize();
        return json();
    }
    if (op == "minimize") return empty_result(w.minimize());
    if (op == "unminimize") return empty_result(w.unminimize());
    if (op == "maximize") return empty_result(w.maximize());
    if (op == "unmaximize") return empty_result(w.unmaximize());
    if (op == "show") return empty_result(w.show());
    if (op == "hide") return empty_result(w.hide());
    if (op == "setFocus") return empty_result(w.set_focus());
    if (op == "close") return empty_result(w.close());
    if (op == "center") return empty_result(w.center());
    if (op == "isMaximized") return json(w.is_maximized());
    if (op == "isMinimized") return json(w.is_minimized());
    if (op == "isVisible") return json(w.is_visible());
    if (op == "isFullscreen") return json(w.is_fullscreen());
    if (op == "isResizable") return json(w.is_resizable());
    if (op == "isAlwaysOnTop") return json(w.is_always_on_top());
    if (op == "scaleFactor") return json(w.scale_factor());
    if (op == "title") return json(w.title());
    // ShellWindow answers the inner position with the outer one, so both names give the same
    // point; the sizes below behave alike.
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
        return empty_result(w.set_title(arg(args, 0).get<std::string>()));
    }
    if (op == "setResizable") return empty_result(w.set_resizable(flag(0)));
    if (op == "setAlwaysOnTop") return empty_result(w.set_always_on_top(flag(0)));
    if (op == "setFullscreen") return empty_result(w.set_fullscreen(flag(0)));
    if (op == "setSize") {
        auto s = size_arg(arg(args, 0));
        if (!s) return fail(s.error());
        return empty_result(w.set_size(*s, unit_of(arg(args, 1))));
    }
    if (op == "setMinSize") {
        // Null or no argument removes the minimum. This must come before size_arg, which would
        // refuse null as a malformed size.
        if (arg(args, 0).is_null())
            return empty_result(w.set_min_size(std::nullopt, Unit::logical));
        auto s = size_arg(arg(args, 0));
        if (!s) return fail(s.error());
        return empty_result(w.set_min_size(*s, unit_of(arg(args, 1))));
    }
    if (op == "setPosition") {
        const json p = arg(args, 0);
        // contains() has to precede the indexing: p is const, and looking up an absent key in a
        // const object is undefined.
        if (!p.is_object() || !p.contains("x") || !p.contains("y") || !p["x"].is_number() ||
            !p["y"].is_number())
            return fail("setPosition: expected {x, y}");
        double x = p["x"].get<double>(), y = p["y"].get<double>();
        // Unlike a size, a position may be zero or negative, as on a monitor left of the primary
        // one. Halves round away from zero, so -10.5 becomes -11.
        if (!(std::abs(x) < 1e6 && std::abs(y) < 1e6)) return fail("position out of range");
        return empty_result(w.set_position(
            {static_cast<std::int32_t>(std::lround(x)), static_cast<std::int32_t>(std::lround(y))},
            unit_of(arg(args, 1))));
    }
    if (op == "currentMonitor" || op == "primaryMonitor") {
        auto m = op == "currentMonitor" ? w.current_monitor() : w.primary_monitor();
        // No monitor is an answer rather than an error: the page receives null.
        return m ? monitor_json(*m) : json();
    }
    if (op == "availableMonitors") {
        // Created as an array so that an empty monitor list reaches the page as [] and not as
        // null.
        json list = json::array();
        for (const auto& m : w.available_monitors()) list.push_back(monitor_json(m));
        return list;
    }
    return fail("unknown window operation: " + op);
}

}  // namespace vistelo::gtk
