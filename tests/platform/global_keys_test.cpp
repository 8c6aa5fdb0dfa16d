// Runs under its own X server (xvfb-run), without a window manager; keys are typed with xdotool.
#include "platform/global_keys.h"

#include <gtest/gtest.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <poll.h>

#include <chrono>
#include <cstdlib>

namespace vistelo::platform {
namespace {

// Another program's connection. Its errors are recorded here instead of ending the test; the
// handler goes in before any GlobalKeys connection so that theirs passes these on to it.
int g_other_error = 0;
int on_other_error(Display*, XErrorEvent* e) {
    if (g_other_error == 0) g_other_error = e->error_code;
    return 0;
}

struct OtherClient {
    Display* dpy = nullptr;
    OtherClient() {
        static const bool installed = (XSetErrorHandler(on_other_error), true);
        (void)installed;
        dpy = XOpenDisplay(nullptr);
    }
    ~OtherClient() {
        if (dpy) XCloseDisplay(dpy);
    }
    // Grabs keysym with exactly these modifiers; the X error code (0 when it was granted).
    int grab(KeySym sym, unsigned modifiers) {
        XSync(dpy, False);
        g_other_error = 0;
        XGrabKey(dpy, XKeysymToKeycode(dpy, sym), modifiers, DefaultRootWindow(dpy), False,
                 GrabModeAsync, GrabModeAsync);
        XSync(dpy, False);
        return g_other_error;
    }
    void ungrab(KeySym sym, unsigned modifiers) {
        XUngrabKey(dpy, XKeysymToKeycode(dpy, sym), modifiers, DefaultRootWindow(dpy));
        XSync(dpy, False);
    }
    unsigned lock_state() {
        XkbStateRec state{};
        XkbGetState(dpy, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }
};

std::unique_ptr<GlobalKeys> open_keys() {
    OtherClient installs_handler_first;
    auto keys = GlobalKeys::open();
    EXPECT_TRUE(keys) << keys.error();
    return keys ? std::move(*keys) : nullptr;
}

// Pumps the key connection until `done` holds; gives up after a generous bound so a lost event
// fails the test instead of hanging it.
template <class Done>
bool pump_until(GlobalKeys& keys, Done done) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        pollfd p{keys.fd(), POLLIN, 0};
        poll(&p, 1, 100);
        keys.dispatch();
    }
    return true;
}

TEST(ParseAccelerator, ReadsModifiersAndOneKey) {
    struct Case {
        const char* text;
        std::uint8_t modifiers;
        KeySym keysym;
    } cases[] = {
        {"Ctrl+Alt+Digit1", kModCtrl | kModAlt, XK_1},
        {"Ctrl+Alt+1", kModCtrl | kModAlt, XK_1},
        {"ctrl+shift+digit3", kModCtrl | kModShift, XK_3},
        {"Ctrl+Backquote", kModCtrl, XK_grave},
        {"Super+KeyA", kModSuper, XK_a},
        {"Alt+Shift+Ctrl+Super+z", kModCtrl | kModAlt | kModShift | kModSuper, XK_z},
        {"Shift+V", kModShift, XK_v},
        {"Ctrl+F12", kModCtrl, XK_F12},
        {"F24", 0, XK_F24},
        {"Alt+Numpad7", kModAlt, XK_KP_7},
        {"Ctrl+PageDown", kModCtrl, XK_Next},
        {"Ctrl+Quote", kModCtrl, XK_apostrophe},
    };
    for (const auto& c : cases) {
        auto r = parse_accelerator(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(*r, (Accelerator{c.modifiers, c.keysym})) << c.text;
    }
}

TEST(ParseAccelerator, RefusesMalformedTexts) {
    for (const char* text : {"", "Ctrl+", "+1", "Ctrl++1", "Ctrl+Alt", "Ctrl+Digit1+Digit2",
                             "Ctrl+Ctrl+1", "Hyper+A", "Ctrl+Digit12", "Ctrl+KeyAB", "Ctrl+F0",
                             "Ctrl+F25", "Ctrl+F01", "Ctrl+ 1", "Ctrl+Alt+1 ", "Ctrl+Digit"}) {
        auto r = parse_accelerator(text);
        EXPECT_FALSE(r) << '"' << text << "\" was read as a combination";
    }
}

TEST(GlobalKeys, HoldsTheCombinationInEveryLockState) {
    auto keys = open_keys();
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->add("Ctrl+Alt+Digit1", [](bool) {}));
    EXPECT_TRUE(keys->holds("Ctrl+Alt+Digit1"));
    EXPECT_TRUE(keys->holds("ctrl+alt+1"));
    EXPECT_FALSE(keys->holds("Ctrl+Alt+Digit2"));

    // Held in every lock state: another program can grab none of them.
    OtherClient other;
    const unsigned base = ControlMask | Mod1Mask;
    for (unsigned lock :
         {0u, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
        EXPECT_EQ(other.grab(XK_1, base | lock), BadAccess) << "lock state " << lock;
    // Registering it twice is refused by us, not by the server.
    auto again = keys->add("Ctrl+Alt+1", [](bool) {});
    EXPECT_FALSE(again);

    keys->remove_all();
    EXPECT_FALSE(keys->holds("Ctrl+Alt+Digit1"));
    EXPECT_EQ(other.grab(XK_1, base | Mod2Mask), 0) << "still grabbed after remove_all";
    other.ungrab(XK_1, base | Mod2Mask);
}

TEST(GlobalKeys, LetsOneCombinationGoAndKeepsTheOthers) {
    auto keys = open_keys();
    ASSERT_TRUE(keys);
    ASSERT_TRUE(keys->add("Shift+V", [](bool) {}));
    ASSERT_TRUE(keys->add("Shift+E", [](bool) {}));
    keys->remove("shift+v");
    keys->remove("Shift+Q");  // not held: nothing happens
    EXPECT_FALSE(keys->holds("Shift+V"));
    EXPECT_TRUE(keys->holds("Shift+E"));
    OtherClient other;
    for (unsigned lock : {0u, unsigned(LockMask), unsigned(Mod2Mask)}) {
        EXPECT_EQ(other.grab(XK_v, ShiftMask | lock), 0) << "given back in lock state " << lock;
        other.ungrab(XK_v, ShiftMask | lock);
        EXPECT_EQ(other.grab(XK_e, ShiftMask | lock), BadAccess) << "kept in lock state " << lock;
    }
    EXPECT_TRUE(keys->add("Shift+V", [](bool) {})) << "it can be held again";
}

TEST(GlobalKeys, ListsWhatAnotherProgramHoldsAndRegistersTheRest) {
    OtherClient other;
    const unsigned base = ControlMask | Mod1Mask;
    ASSERT_EQ(other.grab(XK_2, base), 0);

    auto keys = open_keys();
    ASSERT_TRUE(keys);
    const KeyBinding rows[] = {{"Ctrl+Alt+Digit1", {}},
                               {"Ctrl+Alt+Digit2", {}},
                               {"Ctrl+Alt+Hyper", {}},
                               {"Ctrl+Alt+Digit3", {}}};
    const auto failed = keys->add_all(rows);
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].accelerator, "Ctrl+Alt+Digit2");
    EXPECT_EQ(failed[0].reason, "快捷键已被其他程序占用");
    EXPECT_EQ(failed[1].accelerator, "Ctrl+Alt+Hyper");
    EXPECT_FALSE(failed[1].reason.empty());
    EXPECT_TRUE(keys->holds("Ctrl+Alt+Digit1"));
    EXPECT_FALSE(keys->holds("Ctrl+Alt+Digit2"));
    EXPECT_TRUE(keys->holds("Ctrl+Alt+Digit3"));

    // The lock states grabbed before the refusal were given back.
    for (unsigned lock : {unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)}) {
        EXPECT_EQ(other.grab(XK_2, base | lock), 0) << "lock state " << lock << " kept";
        other.ungrab(XK_2, base | lock);
    }
    other.ungrab(XK_2, base);
    // Once the other program lets go, the combination can be ours.
    EXPECT_TRUE(keys->add("Ctrl+Alt+Digit2", {}));
}

TEST(GlobalKeys, DeliversPressAndReleaseWhateverTheLockLights) {
    auto keys = open_keys();
    ASSERT_TRUE(keys);
    std::vector<bool> one, three;
    ASSERT_TRUE(keys->add("Ctrl+Alt+Digit1", [&](bool pressed) { one.push_back(pressed); }));
    ASSERT_TRUE(keys->add("Ctrl+Alt+Digit3", [&](bool pressed) { three.push_back(pressed); }));

    ASSERT_EQ(std::system("xdotool key ctrl+alt+1"), 0);
    ASSERT_TRUE(pump_until(*keys, [&] { return one.size() >= 2; })) << "no key event arrived";
    EXPECT_EQ(one, (std::vector<bool>{true, false}));
    EXPECT_TRUE(three.empty());

    // With Num Lock and Caps Lock on, the server adds their bits to the event's state.
    OtherClient other;
    ASSERT_EQ(std::system("xdotool key Num_Lock Caps_Lock"), 0);
    ASSERT_NE(other.lock_state() & Mod2Mask, 0u) << "Num Lock did not turn on";
    ASSERT_NE(other.lock_state() & LockMask, 0u) << "Caps Lock did not turn on";
    ASSERT_EQ(std::system("xdotool key ctrl+alt+3"), 0);
    const bool arrived = pump_until(*keys, [&] { return three.size() >= 2; });
    ASSERT_EQ(std::system("xdotool key Num_Lock Caps_Lock"), 0);
    ASSERT_TRUE(arrived) << "no key event with the locks on";
    EXPECT_EQ(three, (std::vector<bool>{true, false}));
    EXPECT_EQ(one.size(), 2u);
}

}  // namespace
}  // namespace vistelo::platform
