/*
 * Turns text such as Ctrl+Alt+Digit1 into modifier bits and a key symbol, grabs that key on the X
 * root window and runs a handler when it goes down or up. A grab gets no reply, so add() syncs,
 * sends its grabs, syncs again and reads what on_x_error recorded for the connection. The
 * constructor works out the modifier masks and lock variants that grabbing, ungrabbing and
 * dispatch() share. The caller waits on fd() and then calls dispatch().
 */
#include "platform/global_keys.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <utility>

namespace vistelo::platform {

namespace {

// Key names as a web key event's `code` gives them, besides letters, digits and F-keys.
constexpr std::pair<std::string_view, KeySym> kNamedKeys[] = {
    {"backquote", XK_grave},
    {"minus", XK_minus},
    {"equal", XK_equal},
    {"bracketleft", XK_bracketleft},
    {"bracketright", XK_bracketright},
    {"backslash", XK_backslash},
    {"semicolon", XK_semicolon},
    {"quote", XK_apostrophe},
    {"comma", XK_comma},
    {"period", XK_period},
    {"slash", XK_slash},
    {"space", XK_space},
    {"enter", XK_Return},
    {"tab", XK_Tab},
    {"escape", XK_Escape},
    {"backspace", XK_BackSpace},
    {"insert", XK_Insert},
    {"delete", XK_Delete},
    {"home", XK_Home},
    {"end", XK_End},
    {"pageup", XK_Prior},
    {"pagedown", XK_Next},
    {"arrowup", XK_Up},
    {"arrowdown", XK_Down},
    {"arrowleft", XK_Left},
    {"arrowright", XK_Right},
    {"printscreen", XK_Print},
    {"pause", XK_Pause},
};

constexpr std::pair<std::string_view, std::uint8_t> kModifierNames[] = {
    {"ctrl", kModCtrl}, {"alt", kModAlt}, {"shift", kModShift}, {"super", kModSuper}};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// A number 1..max written after `prefix` (no leading zero), or 0.
int numbered(std::string_view name, std::string_view prefix, int max) {
    if (!name.starts_with(prefix)) return 0;
    name.remove_prefix(prefix.size());
    // Two digits at most keep n below 100, so it cannot overflow: f05 and f100 are refused here,
    // f25 by the range test at the end.
    if (name.empty() || name.size() > 2 || name[0] == '0') return 0;
    int n = 0;
    for (char c : name) {
        if (c < '0' || c > '9') return 0;
        n = n * 10 + (c - '0');
    }
    return n <= max ? n : 0;
}

// Expects a lower-case name, as parse_accelerator passes it. A single character is tried first, so
// f alone is the letter and f5 a function key. An unknown name gives 0, which is no key symbol.
KeySym key_of(const std::string& name) {
    if (name.size() == 1 && std::isalnum(static_cast<unsigned char>(name[0])))
        return static_cast<KeySym>(name[0]);  // Latin-1 key symbols equal their characters
    if (name.size() == 6 && name.starts_with("digit") && std::isdigit(name[5]))
        return static_cast<KeySym>(name[5]);
    if (name.size() == 4 && name.starts_with("key") && std::isalpha(name[3]))
        return static_cast<KeySym>(name[3]);
    if (name.size() == 7 && name.starts_with("numpad") && std::isdigit(name[6]))
        return XK_KP_0 + static_cast<KeySym>(name[6] - '0');
    // Function key symbols are consecutive: f12 gives n = 12 and XK_F1 + 11, which is XK_F12.
    if (int n = numbered(name, "f", 24)) return XK_F1 + static_cast<KeySym>(n - 1);
    for (auto [key, sym] : kNamedKeys)
        if (key == name) return sym;
    return 0;
}

// Errors on the key connections are recorded per connection, never fatal; errors on other
// connections go to the handler that was installed before.
std::mutex g_errors_mutex;
std::map<Display*, int> g_errors;
XErrorHandler g_previous = nullptr;

int on_x_error(Display* dpy, XErrorEvent* event) {
    {
        std::lock_guard lock(g_errors_mutex);
        if (auto it = g_errors.find(dpy); it != g_errors.end()) {
            // The first error is kept, because a refused grab may be followed by more errors for
            // the other lock states.
            if (it->second == 0) it->second = event->error_code;
            return 0;
        }
    }
    return g_previous ? g_previous(dpy, event) : 0;
}

// Reads and clears in one step. Errors arrive only as Xlib reads from the server, so callers sync
// first.
int take_error(Display* dpy) {
    std::lock_guard lock(g_errors_mutex);
    return std::exchange(g_errors[dpy], 0);
}

}  // namespace

// Walks the parts between plus signs: Ctrl+Alt+Digit1 gives modifiers 1 | 2 = 3 and the symbol of
// the character 1.
Result<Accelerator> parse_accelerator(std::string_view text) {
    Accelerator out;
    bool has_key = false;
    std::size_t start = 0;
    while (true) {
        const std::size_t plus = text.find('+', start);
        const std::string part =
            lower(text.substr(start, plus == std::string_view::npos ? plus : plus - start));
        if (part.empty()) return fail("快捷键格式错误: \"" + std::string(text) + "\"");
        // Tested before modifiers are looked up, so the key must come last: A+Ctrl is refused as
        // well as A+B.
        if (has_key) return fail("快捷键只能有一个非修饰键: \"" + std::string(text) + "\"");
        const auto mod = std::find_if(std::begin(kModifierNames), std::end(kModifierNames),
                                      [&](const auto& m) { return m.first == part; });
        if (mod != std::end(kModifierNames)) {
            if (out.modifiers & mod->second)
                return fail("修饰键重复: \"" + std::string(text) + "\"");
            out.modifiers |= mod->second;
        } else {
            out.keysym = key_of(part);
            if (out.keysym == 0) return fail("无法识别的按键: \"" + part + "\"");
            has_key = true;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!has_key) return fail("快捷键缺少按键: \"" + std::string(text) + "\"");
    return out;
}

Result<std::unique_ptr<GlobalKeys>> GlobalKeys::open() {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return fail("无法连接 X 服务器");
    {
        std::lock_guard lock(g_errors_mutex);
        // Installed once per process: a second call would store on_x_error itself in g_previous,
        // and the handler would then call itself without end.
        static const bool installed = [] {
            g_previous = XSetErrorHandler(on_x_error);
            return true;
        }();
        (void)installed;
        g_errors[dpy] = 0;
    }
    return std::unique_ptr<GlobalKeys>(new GlobalKeys(dpy));
}

GlobalKeys::GlobalKeys(_XDisplay* display) : display_(display) {
    // Which ModN bits carry Alt, Super, Num Lock and Scroll Lock depends on the server's map.
    unsigned num_lock = 0, scroll_lock = 0;
    alt_mask_ = Mod1Mask, super_mask_ = Mod4Mask;
    if (XModifierKeymap* map = XGetModifierMapping(display_)) {
        for (int mod = Mod1MapIndex; mod <= Mod5MapIndex; ++mod) {
            for (int i = 0; i < map->max_keypermod; ++i) {
                const KeyCode code = map->modifiermap[mod * map->max_keypermod + i];
                if (code == 0) continue;
                const KeySym sym = XkbKeycodeToKeysym(display_, code, 0, 0);
                // The map index is also the bit number: Mod1MapIndex is 3, and 1 << 3 is Mod1Mask.
                const unsigned mask = 1u << mod;
                if (sym == XK_Num_Lock) num_lock = mask;
                if (sym == XK_Scroll_Lock) scroll_lock = mask;
                if (sym == XK_Alt_L || sym == XK_Alt_R) alt_mask_ = mask;
                if (sym == XK_Super_L || sym == XK_Super_R) super_mask_ = mask;
            }
        }
        XFreeModifiermap(map);
    }
    // With LockMask 2 and Num Lock on 16, locks is 18 and the loop below gives 0, 2, 16 and 18:
    // the subtraction carries across the bits outside locks, and the mask then drops them. A lock
    // key missing from the map adds no variants.
    const unsigned locks = LockMask | num_lock | scroll_lock;
    // Every subset of the lock bits, so a combination fires whatever lock lights are on.
    for (unsigned subset = 0;; subset = (subset - locks) & locks) {
        lock_variants_.push_back(subset);
        if (subset == locks) break;
    }
}

GlobalKeys::~GlobalKeys() {
    // Ends with a sync, so errors from the ungrabs are collected while the connection still has
    // its entry; after the erase they would go to the earlier handler.
    remove_all();
    {
        std::lock_guard lock(g_errors_mutex);
        g_errors.erase(display_);
    }
    XCloseDisplay(display_);
}

// Ctrl+Alt is 1 | 2 in our bits and becomes 4 | 8 = 12 when Alt is on Mod1.
unsigned GlobalKeys::x_modifiers(std::uint8_t modifiers) const {
    return ((modifiers & kModCtrl) ? ControlMask : 0) | ((modifiers & kModShift) ? ShiftMask : 0) |
           ((modifiers & kModAlt) ? alt_mask_ : 0) | ((modifiers & kModSuper) ? super_mask_ : 0);
}

// Must cover the same variants as add(), or a grab would stay behind for some lock state. Callers
// sync and clear errors afterwards.
void GlobalKeys::ungrab(unsigned keycode, unsigned modifiers) {
    const Window root = DefaultRootWindow(display_);
    for (unsigned lock : lock_variants_)
        XUngrabKey(display_, static_cast<int>(keycode), modifiers | lock, root);
}

Result<void> GlobalKeys::add(std::string_view accelerator,
                             std::function<void(bool pressed)> on_key) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return std::move(parsed).take_error();
    const KeyCode keycode = XKeysymToKeycode(display_, parsed->keysym);
    if (keycode == 0) return fail("键盘上没有这个键: \"" + std::string(accelerator) + "\"");
    const unsigned modifiers = x_modifiers(parsed->modifiers);
    // Compared after translation, so Ctrl+A and Ctrl+KeyA count as the same. The server does not
    // refuse a second grab by the same connection, so the check has to be made here.
    for (const Held& h : held_)
        if (h.keycode == keycode && h.modifiers == modifiers)
            return fail("快捷键已被本程序注册: \"" + std::string(accelerator) + "\"");

    const Window root = DefaultRootWindow(display_);
    // Settles earlier requests, so that their errors are not blamed on this grab.
    XSync(display_, False);
    take_error(display_);
    for (unsigned lock : lock_variants_)
        XGrabKey(display_, keycode, modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
    if (const int error = take_error(display_)) {
        // Some states may have been grabbed before the refusal: give them back, so that the
        // combination is either wholly ours or not at all.
        ungrab(keycode, modifiers);
        XSync(display_, False);
        take_error(display_);
        if (error == BadAccess) return fail("快捷键已被其他程序占用");
        char text[256] = {};
        XGetErrorText(display_, error, text, sizeof text);
        return fail(std::string("注册快捷键失败: ") + text);
    }
    held_.push_back({std::string(accelerator), keycode, modifiers, std::move(on_key)});
    return ok();
}

std::vector<KeyFailure> GlobalKeys::add_all(std::span<const KeyBinding> bindings) {
    std::vector<KeyFailure> failed;
    for (const KeyBinding& b : bindings)
        if (auto r = add(b.accelerator, b.on_key); !r) failed.push_back({b.accelerator, r.error()});
    return failed;
}

// Compares keycode and mask rather than text, so another spelling of a held combination is found
// too.
bool GlobalKeys::holds(std::string_view accelerator) const {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return false;
    const KeyCode keycode = XKeysymToKeycode(display_, parsed->keysym);
    const unsigned modifiers = x_modifiers(parsed->modifiers);
    return std::any_of(held_.begin(), held_.end(), [&](const Held& h) {
        return keycode != 0 && h.keycode == keycode && h.modifiers == modifiers;
    });
}

void GlobalKeys::remove(std::string_view accelerator) {
    auto parsed = parse_accelerator(accelerator);
    if (!parsed) return;
    const KeyCode keycode = XKeysymToKeycode(display_, parsed->keysym);
    const unsigned modifiers = x_modifiers(parsed->modifiers);
    auto it = std::find_if(held_.begin(), held_.end(), [&](const Held& h) {
        return keycode != 0 && h.keycode == keycode && h.modifiers == modifiers;
    });
    if (it == held_.end()) return;
    ungrab(it->keycode, it->modifiers);
    held_.erase(it);
    XSync(display_, False);
    take_error(display_);
}

void GlobalKeys::remove_all() {
    // Ungrabs before the list is cleared, since the list is the record of what was grabbed.
    for (const Held& h : held_) ungrab(h.keycode, h.modifiers);
    held_.clear();
    XSync(display_, False);
    take_error(display_);
}

int GlobalKeys::fd() const { return ConnectionNumber(display_); }

void GlobalKeys::dispatch() {
    // Lock and mouse button bits are left out of the comparison: Ctrl with Num Lock on Mod2
    // arrives as 4 | 16 = 20 and is compared as 4.
    const unsigned relevant = ControlMask | ShiftMask | alt_mask_ | super_mask_;
    // XPending also counts events Xlib has already queued, and XNextEvent does not block while it
    // is above zero.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MappingNotify) {
            XRefreshKeyboardMapping(&event.xmapping);
            continue;
        }
        if (event.type != KeyPress && event.type != KeyRelease) continue;
        const bool press = event.type == KeyPress;
        const unsigned modifiers = event.xkey.state & relevant;
        for (Held& h : held_) {
            if (h.keycode != event.xkey.keycode) continue;
            // The modifiers may be let go before the key: its release belongs to the
            // combination whose press was delivered.
            if (press ? h.modifiers != modifiers : !h.down) continue;
            h.down = press;
            // A copy: the handler may change the held keys.
            auto on_key = h.on_key;
            if (on_key) on_key(press);
            // The handler may have added or removed keys, so neither h nor the loop may be used
            // after it.
            break;
        }
    }
}

}  // namespace vistelo::platform
