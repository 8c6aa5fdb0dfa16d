// The EGL the web processes get: written out from the program, found by the EGL dispatcher, and
// a display that initialises and offers nothing to draw with, failing each request cleanly.
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "shell/gtk/web_process_egl.h"
#include "tests/support/test_env.h"

namespace vistelo::gtk {
namespace {

using testing::TempHome;

bool has_word(const char* list, const std::string& word) {
    const std::string padded = " " + std::string(list ? list : "") + " ";
    return padded.find(" " + word + " ") != std::string::npos;
}

// First in this file: the dispatcher reads its list of vendors once, at the first EGL call.
TEST(EglWithoutGl, TheWrittenVendorIsTheDisplayEglGives) {
    TempHome home;
    ASSERT_TRUE(use_egl_without_gl());
    const char* config = std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES");
    ASSERT_NE(config, nullptr);
    const auto description = nlohmann::json::parse(testing::read_file(config));
    const std::string library = description["ICD"]["library_path"];
    EXPECT_EQ(std::filesystem::path(library).parent_path(), home.runtime() / "vistelo");
    EXPECT_EQ(testing::read_file(library), testing::read_file(VISTELO_EGL_VENDOR_FILE));
    EXPECT_TRUE(use_egl_without_gl());  // again: the same files, still ours

    const char* client = eglQueryString(EGL_NO_DISPLAY, EGL_EXTENSIONS);
    for (const char* word : {"EGL_EXT_platform_base", "EGL_MESA_platform_surfaceless"})
        EXPECT_TRUE(has_word(client, word)) << word << " in " << (client ? client : "");

    EGLDisplay display =
        eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    ASSERT_NE(display, EGL_NO_DISPLAY);
    EGLint count = -1;
    EXPECT_FALSE(eglChooseConfig(display, nullptr, nullptr, 0, &count));
    EXPECT_EQ(eglGetError(), EGL_NOT_INITIALIZED);
    EGLint major = 0, minor = 0;
    ASSERT_TRUE(eglInitialize(display, &major, &minor));
    EXPECT_EQ(major * 10 + minor, 15);
    EXPECT_STREQ(eglQueryString(display, EGL_VENDOR), "Vistelo (no GL)");

    const EGLint attributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    ASSERT_TRUE(eglChooseConfig(display, attributes, nullptr, 0, &count));
    EXPECT_EQ(count, 0);
    ASSERT_TRUE(eglBindAPI(EGL_OPENGL_ES_API));
    const EGLint version[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EXPECT_EQ(eglCreateContext(display, nullptr, EGL_NO_CONTEXT, version), EGL_NO_CONTEXT);
    EXPECT_EQ(eglGetError(), EGL_BAD_CONFIG);
    EXPECT_EQ(eglGetError(), EGL_SUCCESS);  // read once
    EXPECT_EQ(eglCreatePbufferSurface(display, nullptr, nullptr), EGL_NO_SURFACE);
    EXPECT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
    EXPECT_TRUE(eglTerminate(display));
}

TEST(EglWithoutGl, AFileThatChangedIsWrittenAgain) {
    TempHome home;
    ASSERT_TRUE(use_egl_without_gl());
    const nlohmann::json description =
        nlohmann::json::parse(testing::read_file(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES")));
    const std::string library = description["ICD"]["library_path"];
    // Another file by that name (in place of the one this process has loaded, which stays).
    std::filesystem::remove(library);
    testing::write_file(library, "not a library");
    ASSERT_TRUE(use_egl_without_gl());
    EXPECT_EQ(testing::read_file(library), testing::read_file(VISTELO_EGL_VENDOR_FILE));
}

TEST(EglWithoutGl, TheUsersChoiceOfVendorsStaysAndGivingBackRestoresTheSystems) {
    TempHome home;
    ASSERT_TRUE(use_egl_without_gl());
    give_back_system_egl();
    EXPECT_EQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), nullptr);
    setenv("__EGL_VENDOR_LIBRARY_FILENAMES", "/etc/mine.json", 1);
    EXPECT_FALSE(use_egl_without_gl());
    EXPECT_STREQ(std::getenv("__EGL_VENDOR_LIBRARY_FILENAMES"), "/etc/mine.json");
    unsetenv("__EGL_VENDOR_LIBRARY_FILENAMES");
}

}  // namespace
}  // namespace vistelo::gtk
