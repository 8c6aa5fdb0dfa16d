// An EGL vendor for the EGL dispatcher that offers a display and nothing to draw with.
//
// The views draw without the GPU, yet WebKit's web process opens an EGL display when it starts,
// and refuses to start without one. With Mesa that display loads the software renderer and LLVM:
// some 30 MB of every web process, for a renderer nothing calls. Handed this vendor instead
// (see web_process_egl.h), the web process gets a display that initialises and has no
// configurations, so every context or surface it might ask for later fails cleanly and the engine
// keeps to its software paths.
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <glvnd/libeglabi.h>

#include <cstring>

namespace {

// The one display; its address is its handle.
struct Display {
    // A flag, not a count: after two calls of initialize, one terminate is enough to make the
    // display unusable again.
    bool initialised = false;
} the_display;

// EGL keeps errors per thread, so a failure on one thread does not show up in another's get_error.
thread_local EGLint last_error = EGL_SUCCESS;
// OpenGL ES is the API EGL prescribes for a thread that has not bound one.
thread_local EGLenum bound_api = EGL_OPENGL_ES_API;

EGLDisplay handle() { return &the_display; }

// Records the error for get_error and returns the failure value, so a caller can fail in one
// return statement.
EGLBoolean fail(EGLint error) {
    last_error = error;
    return EGL_FALSE;
}

// For entry points that return a handle or pointer: `nothing` is the null value of that type, such
// as EGL_NO_CONTEXT.
template <typename T>
T fail(EGLint error, T nothing) {
    last_error = error;
    return nothing;
}

// Clears the error too, so get_error after a successful call does not report an older failure.
EGLBoolean succeed() {
    last_error = EGL_SUCCESS;
    return EGL_TRUE;
}

bool ours(EGLDisplay dpy) { return dpy == handle(); }

// The platforms a display is offered for: the ones the engine picks from.
constexpr const char* kPlatforms =
    "EGL_KHR_platform_gbm EGL_MESA_platform_gbm EGL_MESA_platform_surfaceless "
    "EGL_KHR_platform_x11 EGL_EXT_platform_x11";
// Returned by query_string when no display is named. It repeats the platforms of kPlatforms, so
// keep the two lists in step.
constexpr const char* kClientExtensions =
    "EGL_EXT_client_extensions EGL_EXT_platform_base EGL_KHR_platform_gbm EGL_MESA_platform_gbm "
    "EGL_MESA_platform_surfaceless EGL_KHR_platform_x11 EGL_EXT_platform_x11";

// Platform, native display and attributes are ignored: the same handle comes back for each
// request, and most calls refuse it until initialize has run.
EGLDisplay EGLAPIENTRY get_platform_display(EGLenum, void*, const EGLAttrib*) {
    last_error = EGL_SUCCESS;
    return handle();
}

EGLDisplay EGLAPIENTRY get_display(EGLNativeDisplayType) { return handle(); }

// Either version pointer may be null. The 1.5 reported here has to agree with the EGL_VERSION
// string in query_string.
EGLBoolean EGLAPIENTRY initialize(EGLDisplay dpy, EGLint* major, EGLint* minor) {
    if (!ours(dpy)) return fail(EGL_BAD_DISPLAY);
    the_display.initialised = true;
    if (major) *major = 1;
    if (minor) *minor = 5;
    return succeed();
}

EGLBoolean EGLAPIENTRY terminate(EGLDisplay dpy) {
    if (!ours(dpy)) return fail(EGL_BAD_DISPLAY);
    the_display.initialised = false;
    return succeed();
}

// Fails for a display that is not this one, or not initialised.
bool usable(EGLDisplay dpy) {
    // Ownership is checked first, so a foreign handle gives EGL_BAD_DISPLAY whether or not this
    // display is initialised. The error is already recorded when false is returned, and callers
    // must not overwrite it.
    if (!ours(dpy)) return fail(EGL_BAD_DISPLAY);
    if (!the_display.initialised) return fail(EGL_NOT_INITIALIZED);
    return true;
}

const char* EGLAPIENTRY query_string(EGLDisplay dpy, EGLint name) {
    // Has to come before the usable check, which would reject EGL_NO_DISPLAY. Clients ask this
    // before they have a display, to learn which platforms they can request.
    if (dpy == EGL_NO_DISPLAY && name == EGL_EXTENSIONS) return kClientExtensions;
    if (!usable(dpy)) return nullptr;
    switch (name) {
        case EGL_VENDOR: return "Vistelo (no GL)";
        case EGL_VERSION: return "1.5";
        case EGL_CLIENT_APIS: return "";
        case EGL_EXTENSIONS: return "";
        default: return fail(EGL_BAD_PARAMETER, static_cast<const char*>(nullptr));
    }
}

EGLBoolean EGLAPIENTRY get_configs(EGLDisplay dpy, EGLConfig*, EGLint, EGLint* count) {
    if (!usable(dpy)) return EGL_FALSE;
    // The count is the only output, so it is required. The config array is not written and may be
    // null, whatever its size.
    if (!count) return fail(EGL_BAD_PARAMETER);
    *count = 0;
    // Having no configurations is a valid answer rather than an error: the caller sees EGL_TRUE
    // with a count of 0.
    return succeed();
}

// The wanted attributes are not looked at, since no configuration exists that could match them.
// The call succeeds with a count of 0, as get_configs does.
EGLBoolean EGLAPIENTRY choose_config(EGLDisplay dpy, const EGLint*, EGLConfig* configs, EGLint size,
                                     EGLint* count) {
    return get_configs(dpy, configs, size, count);
}

// With no configurations to hand out, whatever config is named is a bad one; the output value is
// left untouched.
EGLBoolean EGLAPIENTRY get_config_attrib(EGLDisplay dpy, EGLConfig, EGLint, EGLint*) {
    if (!usable(dpy)) return EGL_FALSE;
    return fail(EGL_BAD_CONFIG);
}

// An unusable display is reported before the config, so a caller that forgot initialize sees
// EGL_NOT_INITIALIZED and not EGL_BAD_CONFIG. The surface functions below keep the same order.
EGLContext EGLAPIENTRY create_context(EGLDisplay dpy, EGLConfig, EGLContext, const EGLint*) {
    if (!usable(dpy)) return EGL_NO_CONTEXT;
    return fail(EGL_BAD_CONFIG, EGL_NO_CONTEXT);
}

EGLSurface EGLAPIENTRY create_window_surface(EGLDisplay dpy, EGLConfig, EGLNativeWindowType,
                                             const EGLint*) {
    if (!usable(dpy)) return EGL_NO_SURFACE;
    return fail(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

EGLSurface EGLAPIENTRY create_pbuffer_surface(EGLDisplay dpy, EGLConfig, const EGLint*) {
    if (!usable(dpy)) return EGL_NO_SURFACE;
    return fail(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

EGLSurface EGLAPIENTRY create_pixmap_surface(EGLDisplay dpy, EGLConfig, EGLNativePixmapType,
                                             const EGLint*) {
    if (!usable(dpy)) return EGL_NO_SURFACE;
    return fail(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

// Serves both the platform window and the platform pixmap entry of kEntries, whose signatures are
// the same.
EGLSurface EGLAPIENTRY create_platform_surface(EGLDisplay dpy, EGLConfig, void*, const EGLAttrib*) {
    if (!usable(dpy)) return EGL_NO_SURFACE;
    return fail(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

EGLSurface EGLAPIENTRY create_pbuffer_from_client_buffer(EGLDisplay dpy, EGLenum, EGLClientBuffer,
                                                         EGLConfig, const EGLint*) {
    if (!usable(dpy)) return EGL_NO_SURFACE;
    return fail(EGL_BAD_CONFIG, EGL_NO_SURFACE);
}

// Nothing can have been made, so any context, surface, image or sync named is a bad one.
EGLBoolean EGLAPIENTRY destroy_context(EGLDisplay dpy, EGLContext) {
    // When usable fails it has already set the error, so the other branch returns a bare EGL_FALSE
    // and keeps it. The functions below written in this form rely on the same thing.
    return usable(dpy) ? fail(EGL_BAD_CONTEXT) : EGL_FALSE;
}

EGLBoolean EGLAPIENTRY query_context(EGLDisplay dpy, EGLContext, EGLint, EGLint*) {
    return usable(dpy) ? fail(EGL_BAD_CONTEXT) : EGL_FALSE;
}

EGLBoolean EGLAPIENTRY destroy_surface(EGLDisplay dpy, EGLSurface) {
    return usable(dpy) ? fail(EGL_BAD_SURFACE) : EGL_FALSE;
}

EGLBoolean EGLAPIENTRY query_surface(EGLDisplay dpy, EGLSurface, EGLint, EGLint*) {
    return usable(dpy) ? fail(EGL_BAD_SURFACE) : EGL_FALSE;
}

EGLBoolean EGLAPIENTRY surface_attrib(EGLDisplay dpy, EGLSurface, EGLint, EGLint) {
    return usable(dpy) ? fail(EGL_BAD_SURFACE) : EGL_FALSE;
}

// Stands behind eglSwapBuffers, which takes just a display and a surface.
EGLBoolean EGLAPIENTRY surface_call(EGLDisplay dpy, EGLSurface) {
    return usable(dpy) ? fail(EGL_BAD_SURFACE) : EGL_FALSE;
}

// Shared by eglBindTexImage and eglReleaseTexImage, which have the same parameters.
EGLBoolean EGLAPIENTRY tex_image_call(EGLDisplay dpy, EGLSurface, EGLint) {
    return usable(dpy) ? fail(EGL_BAD_SURFACE) : EGL_FALSE;
}

EGLBoolean EGLAPIENTRY copy_buffers(EGLDisplay dpy, EGLSurface, EGLNativePixmapType) {
    return usable(dpy) ? fail(EGL_BAD_SURFACE) : EGL_FALSE;
}

// The interval belongs to the current context, and there is none, hence a context error rather
// than a surface one.
EGLBoolean EGLAPIENTRY swap_interval(EGLDisplay dpy, EGLint) {
    return usable(dpy) ? fail(EGL_BAD_CONTEXT) : EGL_FALSE;
}

// Releasing the current context is all that can be asked of a display without contexts.
EGLBoolean EGLAPIENTRY make_current(EGLDisplay dpy, EGLSurface draw, EGLSurface read,
                                    EGLContext context) {
    if (!usable(dpy)) return EGL_FALSE;
    // Succeeds without changing state, because the current_ functions below return constants.
    if (context == EGL_NO_CONTEXT && draw == EGL_NO_SURFACE && read == EGL_NO_SURFACE)
        return succeed();
    // A surface without a context is a mismatch, giving EGL_BAD_MATCH; if a context is named, that
    // handle is itself the bad one, giving EGL_BAD_CONTEXT.
    return fail(context == EGL_NO_CONTEXT ? EGL_BAD_MATCH : EGL_BAD_CONTEXT);
}

EGLImage EGLAPIENTRY create_image(EGLDisplay dpy, EGLContext, EGLenum, EGLClientBuffer,
                                  const EGLAttrib*) {
    if (!usable(dpy)) return EGL_NO_IMAGE;
    return fail(EGL_BAD_PARAMETER, EGL_NO_IMAGE);
}

EGLBoolean EGLAPIENTRY destroy_image(EGLDisplay dpy, EGLImage) {
    return usable(dpy) ? fail(EGL_BAD_PARAMETER) : EGL_FALSE;
}

EGLSync EGLAPIENTRY create_sync(EGLDisplay dpy, EGLenum, const EGLAttrib*) {
    if (!usable(dpy)) return EGL_NO_SYNC;
    return fail(EGL_BAD_MATCH, EGL_NO_SYNC);
}

EGLBoolean EGLAPIENTRY destroy_sync(EGLDisplay dpy, EGLSync) {
    return usable(dpy) ? fail(EGL_BAD_PARAMETER) : EGL_FALSE;
}

// Returns an EGLint, not a boolean: EGL_FALSE is the failure value, distinct from the codes for a
// timeout and a satisfied condition.
EGLint EGLAPIENTRY client_wait_sync(EGLDisplay dpy, EGLSync, EGLint, EGLTime) {
    if (!usable(dpy)) return EGL_FALSE;
    return fail(EGL_BAD_PARAMETER);
}

EGLBoolean EGLAPIENTRY get_sync_attrib(EGLDisplay dpy, EGLSync, EGLint, EGLAttrib*) {
    return usable(dpy) ? fail(EGL_BAD_PARAMETER) : EGL_FALSE;
}

EGLBoolean EGLAPIENTRY wait_sync(EGLDisplay dpy, EGLSync, EGLint) {
    return usable(dpy) ? fail(EGL_BAD_PARAMETER) : EGL_FALSE;
}

// Just remembers the choice per thread for query_api; no other function reads it. An unknown API
// fails and leaves the earlier binding in place.
EGLBoolean EGLAPIENTRY bind_api(EGLenum api) {
    if (api != EGL_OPENGL_ES_API && api != EGL_OPENGL_API && api != EGL_OPENVG_API)
        return fail(EGL_BAD_PARAMETER);
    bound_api = api;
    return succeed();
}

EGLenum EGLAPIENTRY query_api() { return bound_api; }

// No rendering is ever queued here, so waiting is finished at once. It serves eglWaitClient,
// eglWaitGL and eglReleaseThread.
EGLBoolean EGLAPIENTRY nothing_to_wait_for() { return succeed(); }
// The same for eglWaitNative, kept apart because its signature has an engine argument.
EGLBoolean EGLAPIENTRY nothing_to_wait_for_engine(EGLint) { return succeed(); }

// make_current accepts nothing but a release, so these three answers hold at all times.
EGLContext EGLAPIENTRY current_context() { return EGL_NO_CONTEXT; }
EGLDisplay EGLAPIENTRY current_display() { return EGL_NO_DISPLAY; }
EGLSurface EGLAPIENTRY current_surface(EGLint) { return EGL_NO_SURFACE; }

// Reading resets the error, so it is copied first; a second call in a row returns EGL_SUCCESS.
EGLint EGLAPIENTRY get_error() {
    const EGLint error = last_error;
    last_error = EGL_SUCCESS;
    return error;
}

// No GL, and no EGL extension to look up.
__eglMustCastToProperFunctionPointerType EGLAPIENTRY get_proc_address(const char*) {
    // This is what a client's eglGetProcAddress gets. The dispatcher finds the EGL functions
    // themselves through vendor_proc_address.
    return nullptr;
}

struct Entry {
    const char* name;
    void* function;
};

// The cast drops the signature, so the compiler cannot check a function against its EGL name.
// Parameters, return type and EGLAPIENTRY must match the real entry point by hand.
template <typename F>
void* as_pointer(F* function) {
    return reinterpret_cast<void*>(function);
}

// One function may stand under several names. The lookup is a linear search, so the alphabetical
// order is for readers only.
const Entry kEntries[] = {
    {"eglBindAPI", as_pointer(bind_api)},
    {"eglBindTexImage", as_pointer(tex_image_call)},
    {"eglChooseConfig", as_pointer(choose_config)},
    {"eglClientWaitSync", as_pointer(client_wait_sync)},
    {"eglCopyBuffers", as_pointer(copy_buffers)},
    {"eglCreateContext", as_pointer(create_context)},
    {"eglCreateImage", as_pointer(create_image)},
    {"eglCreatePbufferFromClientBuffer", as_pointer(create_pbuffer_from_client_buffer)},
    {"eglCreatePbufferSurface", as_pointer(create_pbuffer_surface)},
    {"eglCreatePixmapSurface", as_pointer(create_pixmap_surface)},
    {"eglCreatePlatformPixmapSurface", as_pointer(create_platform_surface)},
    {"eglCreatePlatformWindowSurface", as_pointer(create_platform_surface)},
    {"eglCreateSync", as_pointer(create_sync)},
    {"eglCreateWindowSurface", as_pointer(create_window_surface)},
    {"eglDestroyContext", as_pointer(destroy_context)},
    {"eglDestroyImage", as_pointer(destroy_image)},
    {"eglDestroySurface", as_pointer(destroy_surface)},
    {"eglDestroySync", as_pointer(destroy_sync)},
    {"eglGetConfigAttrib", as_pointer(get_config_attrib)},
    {"eglGetConfigs", as_pointer(get_configs)},
    {"eglGetCurrentContext", as_pointer(current_context)},
    {"eglGetCurrentDisplay", as_pointer(current_display)},
    {"eglGetCurrentSurface", as_pointer(current_surface)},
    {"eglGetDisplay", as_pointer(get_display)},
    {"eglGetError", as_pointer(get_error)},
    {"eglGetPlatformDisplay", as_pointer(get_platform_display)},
    {"eglGetProcAddress", as_pointer(get_proc_address)},
    {"eglGetSyncAttrib", as_pointer(get_sync_attrib)},
    {"eglInitialize", as_pointer(initialize)},
    {"eglMakeCurrent", as_pointer(make_current)},
    {"eglQueryAPI", as_pointer(query_api)},
    {"eglQueryContext", as_pointer(query_context)},
    {"eglQueryString", as_pointer(query_string)},
    {"eglQuerySurface", as_pointer(query_surface)},
    {"eglReleaseTexImage", as_pointer(tex_image_call)},
    {"eglReleaseThread", as_pointer(nothing_to_wait_for)},
    {"eglSurfaceAttrib", as_pointer(surface_attrib)},
    {"eglSwapBuffers", as_pointer(surface_call)},
    {"eglSwapInterval", as_pointer(swap_interval)},
    {"eglTerminate", as_pointer(terminate)},
    {"eglWaitClient", as_pointer(nothing_to_wait_for)},
    {"eglWaitGL", as_pointer(nothing_to_wait_for)},
    {"eglWaitNative", as_pointer(nothing_to_wait_for_engine)},
    {"eglWaitSync", as_pointer(wait_sync)},
};

// Names are compared exactly, and one missing from the table gives null.
void* vendor_proc_address(const char* name) {
    for (const Entry& e : kEntries)
        if (std::strcmp(e.name, name) == 0) return e.function;
    return nullptr;
}

// Answers for GL and GL ES even though no context can be created; that failure comes later, from
// create_context.
EGLBoolean supports_api(EGLenum api) { return api == EGL_OPENGL_ES_API || api == EGL_OPENGL_API; }

// Only the platform extension string is offered; null tells the dispatcher there is nothing under
// another name.
const char* vendor_string(int name) {
    return name == __EGL_VENDOR_STRING_PLATFORM_EXTENSIONS ? kPlatforms : nullptr;
}

// Null because this vendor adds no functions that would need a dispatch stub, which also leaves no
// index for the next function to store.
void* no_dispatch_address(const char*) { return nullptr; }
void no_dispatch_index(const char*, int) {}

}  // namespace

// The dispatcher looks this symbol up by name after loading the library, so it needs C linkage and
// default visibility. The rest stays in the unnamed namespace and is reached through the pointers
// set here.
extern "C" __attribute__((visibility("default"))) EGLBoolean __egl_Main(uint32_t version,
                                                                        const __EGLapiExports*,
                                                                        __EGLvendorInfo*,
                                                                        __EGLapiImports* imports) {
    // Checked before `imports` is touched, since a different major version may lay the table out
    // differently. A minor difference is accepted.
    if (EGL_VENDOR_ABI_GET_MAJOR_VERSION(version) != EGL_VENDOR_ABI_MAJOR_VERSION) return EGL_FALSE;
    imports->getPlatformDisplay = get_platform_display;
    imports->getSupportsAPI = supports_api;
    imports->getVendorString = vendor_string;
    imports->getProcAddress = vendor_proc_address;
    imports->getDispatchAddress = no_dispatch_address;
    imports->setDispatchIndex = no_dispatch_index;
    return EGL_TRUE;
}
