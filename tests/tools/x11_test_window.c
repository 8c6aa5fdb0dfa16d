// vistelo-test-window: a plain X client for the capture tests.
//
//   vistelo-test-window window WIDTH HEIGHT X Y   a window of exactly WIDTH × HEIGHT (client
//                                                 area) asked for at X, Y, filled with one
//                                                 colour; prints "ready <id>" once it is mapped
//   vistelo-test-window grab KEYSYM MODS          holds the combination on the root window
//                                                 (MODS: letters c a s for Ctrl, Alt, Shift)
//                                                 in every lock state; prints "ready <id>" once
//                                                 the server granted it
//
// Either way it then runs until killed.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static _Noreturn void grab_forever(Display* dpy) {
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
    }
}

static int grab(Display* dpy, const char* keysym, const char* mods) {
    KeySym sym = XStringToKeysym(keysym);
    KeyCode code = sym ? XKeysymToKeycode(dpy, sym) : 0;
    if (!code) return fprintf(stderr, "no key %s\n", keysym), 1;
    unsigned m = 0;
    if (strchr(mods, 'c')) m |= ControlMask;
    if (strchr(mods, 'a')) m |= Mod1Mask;
    if (strchr(mods, 's')) m |= ShiftMask;
    // Caps Lock and Num Lock (Mod2 on the usual maps) in every combination.
    const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    for (int i = 0; i < 4; i++)
        XGrabKey(dpy, code, m | locks[i], DefaultRootWindow(dpy), False, GrabModeAsync,
                 GrabModeAsync);
    XSync(dpy, False);
    printf("ready %lu\n", (unsigned long)DefaultRootWindow(dpy));
    fflush(stdout);
    grab_forever(dpy);
}

static _Noreturn void window(Display* dpy, int width, int height, int x, int y) {
    const int screen = DefaultScreen(dpy);
    Window w = XCreateSimpleWindow(dpy, RootWindow(dpy, screen), x, y, (unsigned)width,
                                   (unsigned)height, 0, 0, 0x2E7D32);
    XStoreName(dpy, w, "capture test window");
    XSizeHints* hints = XAllocSizeHints();
    hints->flags = PPosition | PSize | PMinSize | PMaxSize | USPosition;
    hints->x = x, hints->y = y;
    hints->width = hints->min_width = hints->max_width = width;
    hints->height = hints->min_height = hints->max_height = height;
    XSetWMNormalHints(dpy, w, hints);
    XFree(hints);
    XSelectInput(dpy, w, StructureNotifyMask | ExposureMask);
    XMapRaised(dpy, w);
    for (;;) {
        XEvent e;
        XNextEvent(dpy, &e);
        if (e.type == MapNotify) {
            printf("ready %lu\n", (unsigned long)w);
            fflush(stdout);
        }
    }
}

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) return fprintf(stderr, "no display\n"), 1;
    if (argc == 6 && strcmp(argv[1], "window") == 0)
        window(dpy, atoi(argv[2]), atoi(argv[3]), atoi(argv[4]), atoi(argv[5]));
    if (argc == 4 && strcmp(argv[1], "grab") == 0) return grab(dpy, argv[2], argv[3]);
    fprintf(stderr, "usage: vistelo-test-window window W H X Y | grab KEYSYM MODS\n");
    return 2;
}
