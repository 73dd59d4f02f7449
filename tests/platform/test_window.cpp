// The window on a real X server (the tests run under Xvfb).
#include <gtest/gtest.h>

#include "common/private_xvfb.h"

#include <GL/gl.h>
#include <SDL.h>
#include <SDL_syswm.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/read_file.h"
#include "common/scoped_env.h"
#include "platform/kova_input.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"
#include "platform/kova_window.h"

using testsupport::read_file;

// POSIX leaves it to the program to declare this variable. spawn_child reads it to hand the
// inherited environment on.
extern char **environ;

namespace {

// The process id in the name keeps two runs of this program apart: "log.txt" becomes
// "rl_window_1234_log.txt" in the temporary directory when the id is 1234.
std::string temp_path(const std::string &name)
{
    return std::string(::testing::TempDir()) + "rl_window_" + std::to_string(getpid()) + "_" + name;
}

// Expects the lines in this order somewhere in the log.
void expect_in_order(const std::string &log, const std::vector<std::string> &lines)
{
    size_t at = 0;
    for (const std::string &line : lines) {
        // The search starts where the last match ended, so a line that stands only before its
        // predecessor counts as missing. The assertion leaves this helper only; the calling test
        // goes on.
        size_t found = log.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing \"" << line << "\" in\n" << log;
        at = found + line.size();
    }
}

// Pumps and begins frames until one comes whose size matches (any size when
// width is 0); the frame is returned held.
KovaSurface *wait_for_frame(KovaWindow *window, int width = 0, int height = 0)
{
    // The number of tries is bounded, so a window that never reaches the size gives a null result
    // instead of a hang.
    for (int attempt = 0; attempt < 300; attempt++) {
        kova_pump_messages(window);
        if (KovaSurface *surface = kova_begin_frame(window)) {
            if (width == 0 || (surface->width == width && surface->height == height))
                return surface;
            // A frame of the wrong size must be ended before the next pump, since a display mode
            // switch does not run inside a frame.
            kova_end_frame(window);
        }
        kova_sleep(0, 20000);
    }
    return nullptr;
}

// The X window of a KovaWindow whose first frame has been drawn; 0 when SDL
// does not say (not an X11 window).
unsigned long x_window_of(KovaWindow *window)
{
    SDL_SysWMinfo info;
    // SDL reads the version to learn which layout of the structure the caller was built with, so
    // it must be filled in before the query.
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(kova_window_sdl(window), &info) || info.subsystem != SDL_SYSWM_X11)
        return 0;
    return static_cast<unsigned long>(info.info.x11.window);
}

// Opens a window of the given size and draws its first frame.
KovaWindow *open_shown_window(const char *title, int width, int height)
{
    KovaWindow *window = kova_open_window(title, width, height, 24, 0, 16, 0, 0);
    if (!window)
        return nullptr;
    // On failure the window is closed here, so the caller gets either a window that has drawn or
    // null with nothing left to close.
    if (!wait_for_frame(window)) {
        kova_close_window(window);
        return nullptr;
    }
    kova_end_frame(window);
    return window;
}

struct Pixel {
    int r, g, b;
};

// Reads one pixel counted from the lower left corner, as OpenGL does. In a double-buffered context
// the read comes from the back buffer, so call it after drawing and before the frame is ended.
Pixel read_pixel(int x, int y)
{
    unsigned char rgba[4] = {};
    glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return {rgba[0], rgba[1], rgba[2]};
}

// The margin of 2 takes in the rounding of colours: 0.5 is 127.5 of 255 and may come back as 127
// or 128.
void expect_pixel(int x, int y, Pixel want)
{
    Pixel got = read_pixel(x, y);
    EXPECT_NEAR(got.r, want.r, 2) << "at " << x << "," << y;
    EXPECT_NEAR(got.g, want.g, 2) << "at " << x << "," << y;
    EXPECT_NEAR(got.b, want.b, 2) << "at " << x << "," << y;
}

void clear_to(float r, float g, float b)
{
    glClearColor(r, g, b, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
}

// Takes the first entry of the mode list as the desktop. DisplayModesStartWithTheDesktopAndAreKept
// checks that entry against what SDL reports.
void desktop_size(int *width, int *height)
{
    const KovaDisplayMode *modes = kova_display_modes();
    ASSERT_NE(modes, nullptr);
    *width = modes[0].width;
    *height = modes[0].height;
}

// The window tests switch display modes and go full screen: they run on an
// X server of their own, so other test programs never see those changes.
PrivateXvfb window_xvfb;

// Gives each test an empty log of its own, while the X server is started once and shared by the
// whole suite. Tests therefore close their windows themselves before they end.
class WindowTest : public ::testing::Test {
protected:
    std::string log_path = temp_path("log.txt");

    static void SetUpTestSuite() { window_xvfb.start("1280x1024x24"); }
    static void TearDownTestSuite() { window_xvfb.stop(); }

    void SetUp() override
    {
        // A fatal failure here makes googletest skip the test body, so without a server no test
        // goes on to open a window.
        ASSERT_FALSE(window_xvfb.display.empty()) << "Xvfb did not start";
        setenv("KOVA_LOGFILE", log_path.c_str(), 1);
        kova_log_reset();
    }
    void TearDown() override
    {
        // Undone here as well as in the test that uses it: an assertion may leave that test early,
        // and every later open in this process would then fail.
        kova_window_test_fail_lock(0);
        kova_log_reset();
        unsetenv("KOVA_LOGFILE");
        std::remove(log_path.c_str());
    }
    std::string log() { return read_file(log_path); }
};

}  // namespace

TEST_F(WindowTest, CompatibilityContextDrawsAndReadsBack)
{
    KovaWindow *window = kova_open_window("Rutline test", 640, 480, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    EXPECT_EQ(kova_current_window(), window);
    KovaSurface *surface = wait_for_frame(window);
    ASSERT_NE(surface, nullptr);
    // Drawing goes through OpenGL, so the surface carries a size but no pixel memory, and its
    // pitch is 0.
    EXPECT_EQ(surface->pixels, nullptr);
    EXPECT_EQ(surface->width, 640);
    EXPECT_EQ(surface->height, 480);
    EXPECT_EQ(surface->pitch, 0);

    GLint depth_bits = 0, double_buffered = 0;
    glGetIntegerv(GL_DEPTH_BITS, &depth_bits);
    glGetIntegerv(GL_DOUBLEBUFFER, &double_buffered);
    EXPECT_GE(depth_bits, 16);
    EXPECT_TRUE(double_buffered);
    int major = 0, minor = 0;
    // The version text starts with the major and minor number, as in "4.5 ...", and whatever
    // follows is ignored.
    std::sscanf(reinterpret_cast<const char *>(glGetString(GL_VERSION)), "%d.%d", &major, &minor);
    // The profile mask can only be asked for from version 3.2 on. An older context would answer
    // with an error that stays pending and fails the glGetError check further down.
    if (major > 3 || (major == 3 && minor >= 2)) {
        GLint profile = 0;
        glGetIntegerv(0x9126 /* GL_CONTEXT_PROFILE_MASK */, &profile);
        EXPECT_EQ(profile & 1 /* core */, 0);
    }

    clear_to(0.25f, 0.5f, 0.75f);
    // The clear values times 255 are 63.75, 127.5 and 191.25, hence 64, 128 and 191.
    expect_pixel(320, 240, {64, 128, 191});

    // Fixed function: a display list with an immediate-mode quad over the
    // left half of the window.
    glViewport(0, 0, 640, 480);
    // One unit becomes one pixel with the origin at the lower left, the same count read_pixel
    // uses, so the corners of the quad can be read as pixel positions.
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, 640, 0, 480, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    GLuint list = glGenLists(1);
    // GL_COMPILE only records the commands; nothing is drawn until glCallList, so the red pixel
    // proves that the list was replayed.
    glNewList(list, GL_COMPILE);
    glColor3f(1.0f, 0.0f, 0.0f);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(320, 0);
    glVertex2f(320, 480);
    glVertex2f(0, 480);
    glEnd();
    glEndList();
    glCallList(list);
    expect_pixel(100, 100, {255, 0, 0});
    // x 500 lies to the right of the quad, which ends at 320, and must still show the clear
    // colour.
    expect_pixel(500, 100, {64, 128, 191});
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDeleteLists(list, 1);
    EXPECT_EQ(kova_end_frame(window), 1);

    kova_close_window(window);
    EXPECT_EQ(kova_current_window(), nullptr);
    // The texts begin at the bracket that closes the prefix of a log line, so the varying part
    // before it does not matter. The context must go before the window it belongs to.
    expect_in_order(log(), {"] Options:\n", "]  threaded: [off]\n", "] Creating window\n",
                            "] Creating OpenGL context\n", "] Deleting OpenGL context\n", "] Destroying window\n",
                            "] Window shutdown complete\n"});
}

TEST_F(WindowTest, FrameCyclesAndRefusedFrames)
{
    // Every call of the frame cycle accepts a null window. The pump and the close have no result
    // to check and pass by returning.
    EXPECT_EQ(kova_begin_frame(nullptr), nullptr);
    EXPECT_EQ(kova_end_frame(nullptr), 0);
    kova_pump_messages(nullptr);
    kova_close_window(nullptr);

    KovaWindow *window = kova_open_window("Rutline test", 320, 200, 16, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    ASSERT_NE(wait_for_frame(window), nullptr);
    EXPECT_EQ(kova_end_frame(window), 1);
    // Many frames in a row, each cleared to its own shade.
    for (int frame = 0; frame < 60; frame++) {
        kova_pump_messages(window);
        KovaSurface *surface = kova_begin_frame(window);
        ASSERT_NE(surface, nullptr) << frame;
        clear_to(frame / 64.0f, 0, 0);
        // The shade is frame * 255 / 64, a little under frame * 4: frame 59 gives about 235
        // against 236. Neighbouring frames lie about 4 apart, more than the margin of 2, so a
        // picture left over from the frame before would fail.
        EXPECT_NEAR(read_pixel(10, 10).r, frame * 4, 2);
        EXPECT_EQ(kova_end_frame(window), 1);
    }
    // Nothing of the window shows: no frame may be drawn.
    SDL_HideWindow(kova_window_sdl(window));
    EXPECT_EQ(kova_begin_frame(window), nullptr);
    SDL_ShowWindow(kova_window_sdl(window));
    // Showing a window takes the X server a while, so this waits for a frame instead of expecting
    // the very next one.
    ASSERT_NE(wait_for_frame(window), nullptr);
    EXPECT_EQ(kova_end_frame(window), 1);
    kova_close_window(window);
}

// A close request becomes one event stamped when it came; the window stays
// open and draws on, since the game decides what closing means.
TEST_F(WindowTest, CloseRequestIsAnEventAndTheWindowStaysOpen)
{
    KovaWindow *window = kova_open_window("Rutline test", 320, 240, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    ASSERT_NE(wait_for_frame(window), nullptr);
    EXPECT_EQ(kova_end_frame(window), 1);
    int code = 0, pressed = 0;
    // Empties the queue of whatever opening the window brought, so that only events from the
    // requests below are counted.
    while (kova_read_event(window, &code, &pressed)) {
    }
    long before_s, before_us;
    // Taken before the requests are pushed, so that it is a lower bound for their stamp.
    kova_time_now(&before_s, &before_us);
    SDL_Event request{};
    request.type = SDL_WINDOWEVENT;
    request.window.event = SDL_WINDOWEVENT_CLOSE;
    // SDL has one queue for all windows. This request names a different window id and must be
    // passed over, or two closes would be counted below.
    request.window.windowID = SDL_GetWindowID(kova_window_sdl(window)) + 100;  // another window's
    ASSERT_EQ(SDL_PushEvent(&request), 1);
    request.window.windowID = SDL_GetWindowID(kova_window_sdl(window));
    ASSERT_EQ(SDL_PushEvent(&request), 1);
    // Not stamped before the request was made ...
    EXPECT_EQ(kova_read_event_before(window, &code, &pressed, before_s, before_us - 1000), 0);
    int closes = 0;
    // No pump is called between pushing the requests and this loop: reading events has to take
    // them in from SDL by itself.
    while (kova_read_event(window, &code, &pressed)) {
        if (code == KOVA_EVENT_CLOSE) {
            closes++;
            EXPECT_EQ(pressed, 1);
        }
    }
    EXPECT_EQ(closes, 1);
    EXPECT_FALSE(SDL_GetWindowFlags(kova_window_sdl(window)) & SDL_WINDOW_HIDDEN);
    ASSERT_NE(wait_for_frame(window), nullptr);
    EXPECT_EQ(kova_end_frame(window), 1);
    kova_close_window(window);
}

TEST_F(WindowTest, ResizeFromOutsideIsSeenByTheNextFrame)
{
    KovaWindow *window = open_shown_window("Rutline test", 640, 480);
    ASSERT_NE(window, nullptr) << log();
    const unsigned long x_window = x_window_of(window);
    ASSERT_NE(x_window, 0u);
    // xdotool resizes the window as a window manager or the user would.
    std::string command = "xdotool windowsize " + std::to_string(x_window) + " 500 400";
    // The result is 0 only when the shell found xdotool and the command succeeded. The new size
    // may reach the window later, so the next line waits for a frame that has it.
    ASSERT_EQ(std::system(command.c_str()), 0);
    KovaSurface *surface = wait_for_frame(window, 500, 400);
    ASSERT_NE(surface, nullptr);
    clear_to(0, 1, 0);
    // The far corner of a 500x400 window, since positions start at 0.
    expect_pixel(499, 399, {0, 255, 0});
    kova_end_frame(window);
    kova_close_window(window);
    expect_in_order(log(), {"] WM_SIZE message 500x400\n"});
}

// A click that comes with the focus (the program busy meanwhile, so both
// reach it in one pump, as when the game is still loading) acts like any
// other: SDL would drop it as the click that focused the window.
TEST_F(WindowTest, AClickThatBringsTheFocusActs)
{
    KovaWindow *window = open_shown_window("Rutline test", 320, 240);
    ASSERT_NE(window, nullptr) << log();
    ASSERT_NE(x_window_of(window), 0u);
    const std::string x_window = std::to_string(x_window_of(window));
    int code = 0, pressed = 0;
    // The second round shows that a click is still accepted after the window has lost the focus
    // once more, not just the first time.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        // The focus away from the window and its events taken.
        ASSERT_EQ(std::system("xdotool search --maxdepth 0 --name '' windowfocus --sync"), 0);
        // The change of focus arrives some time after the command. Pumping for a while lets it in,
        // and the loop after this one throws its events away so that they cannot count as the
        // click.
        for (int k = 0; k < 20; k++) {
            kova_pump_messages(window);
            kova_sleep(0, 5000);
        }
        while (kova_read_event(window, &code, &pressed)) {
        }
        // One command does the focus, the move and the click, and nothing is pumped until it has
        // returned, so the focus and the click wait together for the next pump.
        ASSERT_EQ(std::system(("xdotool windowfocus --sync " + x_window + " mousemove --window " + x_window +
                               " 40 30 click 1")
                                  .c_str()),
                  0);
        bool clicked = false;
        for (int k = 0; k < 1000 && !clicked; k++) {
            // Reads on after a hit, which empties the queue for the next round. A hit is kept by
            // the "clicked ||", and the release of the button does not count because pressed is 0.
            while (kova_read_event(window, &code, &pressed))
                clicked = clicked || (code == KOVA_MOUSE_LEFT && pressed);
            if (!clicked)
                kova_sleep(0, 10000);
        }
        EXPECT_TRUE(clicked) << "the click that focused the window was dropped";
    }
    kova_close_window(window);
}

TEST_F(WindowTest, SwitchesBetweenWindowedAndFullScreenAtTheNextFrame)
{
    int desktop_width, desktop_height;
    desktop_size(&desktop_width, &desktop_height);
    // Full screen and the 640x480 window could not be told apart by size on a desktop no wider
    // than that.
    ASSERT_GT(desktop_width, 640);
    KovaWindow *window = kova_open_window("Rutline test", 640, 480, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    ASSERT_NE(wait_for_frame(window, 640, 480), nullptr);
    EXPECT_EQ(kova_end_frame(window), 1);

    // Asked during a frame: the frame goes on unchanged, and even a pump
    // inside it leaves the switch for later.
    ASSERT_NE(kova_begin_frame(window), nullptr);
    // The result 1 says the request was taken, not that the mode has changed: the flag checked
    // below is still clear.
    EXPECT_EQ(kova_set_display_mode(window, 0, 0, KOVA_WINDOW_FULLSCREEN), 1);
    kova_pump_messages(window);
    EXPECT_FALSE(SDL_GetWindowFlags(kova_window_sdl(window)) & SDL_WINDOW_FULLSCREEN);
    EXPECT_EQ(kova_end_frame(window), 1);
    // The next frame is refused while the switch runs.
    EXPECT_EQ(kova_begin_frame(window), nullptr);
    EXPECT_TRUE(SDL_GetWindowFlags(kova_window_sdl(window)) & SDL_WINDOW_FULLSCREEN);
    // The new size comes with a later message, so the flag alone does not mean that frames have
    // the desktop size.
    KovaSurface *surface = wait_for_frame(window, desktop_width, desktop_height);
    ASSERT_NE(surface, nullptr) << "full screen never reached the desktop size";
    clear_to(1, 1, 0);
    expect_pixel(desktop_width - 1, desktop_height - 1, {255, 255, 0});
    EXPECT_EQ(kova_end_frame(window), 1);

    // A size no listed mode can hold falls back on the desktop size.
    kova_set_display_mode(window, 4000, 3000, KOVA_WINDOW_FULLSCREEN);
    // The window is full screen at the desktop size already, but a request still costs one refused
    // frame.
    EXPECT_EQ(kova_begin_frame(window), nullptr);
    ASSERT_NE(wait_for_frame(window, desktop_width, desktop_height), nullptr);
    EXPECT_EQ(kova_end_frame(window), 1);

    // Back to a window, switched by the message pump this time.
    kova_set_display_mode(window, 800, 600, 0);
    // With no frame held, the pump runs the switch at once, unlike the pump inside the frame
    // above.
    kova_pump_messages(window);
    EXPECT_FALSE(SDL_GetWindowFlags(kova_window_sdl(window)) & SDL_WINDOW_FULLSCREEN);
    surface = wait_for_frame(window, 800, 600);
    ASSERT_NE(surface, nullptr) << "windowed mode never reached 800x600";
    clear_to(0, 0, 1);
    expect_pixel(799, 599, {0, 0, 255});
    EXPECT_EQ(kova_end_frame(window), 1);

    // Two requests before a frame: the last one counts.
    kova_set_display_mode(window, 0, 0, KOVA_WINDOW_FULLSCREEN);
    kova_set_display_mode(window, 512, 384, 0);
    // 512x384 belongs to the second request. Had the full-screen request been carried out last,
    // this size would never come and the wait would run out.
    ASSERT_NE(wait_for_frame(window, 512, 384), nullptr);
    EXPECT_FALSE(SDL_GetWindowFlags(kova_window_sdl(window)) & SDL_WINDOW_FULLSCREEN);
    EXPECT_EQ(kova_end_frame(window), 1);
    kova_close_window(window);
}

TEST_F(WindowTest, OpensFullScreenAtTheDesktopSizeForZeroSides)
{
    int desktop_width, desktop_height;
    desktop_size(&desktop_width, &desktop_height);
    // The colour depth and the window flags share one argument: 24 is the depth and the flag is
    // added with a bitwise or.
    KovaWindow *window = kova_open_window("Rutline test", 0, 0, 24 | KOVA_WINDOW_FULLSCREEN, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    // Checked before any pump or frame, so the window must be opened full screen and not switched
    // by its first frame.
    EXPECT_TRUE(SDL_GetWindowFlags(kova_window_sdl(window)) & SDL_WINDOW_FULLSCREEN);
    KovaSurface *surface = wait_for_frame(window, desktop_width, desktop_height);
    ASSERT_NE(surface, nullptr);
    clear_to(1, 0, 1);
    expect_pixel(desktop_width / 2, desktop_height / 2, {255, 0, 255});
    EXPECT_EQ(kova_end_frame(window), 1);
    kova_close_window(window);
}

TEST_F(WindowTest, DisplayModesStartWithTheDesktopAndAreKept)
{
    const KovaDisplayMode *modes = kova_display_modes();
    ASSERT_NE(modes, nullptr);
    // SDL counts the starts of a subsystem, so this start is matched by the quit below. The list
    // is read after that quit and must not depend on the video subsystem still running.
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0);
    SDL_DisplayMode desktop;
    ASSERT_EQ(SDL_GetDesktopDisplayMode(0, &desktop), 0);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    EXPECT_EQ(modes[0].width, desktop.w);
    EXPECT_EQ(modes[0].height, desktop.h);
    EXPECT_EQ(modes[0].bits, static_cast<int>(SDL_BITSPERPIXEL(desktop.format)));
    int count = 0;
    // The list has no count; an entry with width, height and bits all zero ends it.
    for (const KovaDisplayMode *mode = modes; mode->width || mode->height || mode->bits; mode++, count++) {
        // Compares each entry with those before it. The same size may come again with another
        // depth, but not with all three numbers equal.
        for (const KovaDisplayMode *other = modes; other != mode; other++)
            EXPECT_FALSE(other->width == mode->width && other->height == mode->height && other->bits == mode->bits);
    }
    EXPECT_GE(count, 1);
    // The same pointer comes back on a second call: the list stays with the window code, and
    // callers must not free it.
    EXPECT_EQ(kova_display_modes(), modes);
}

TEST_F(WindowTest, WindowLargerThanTheDisplayIsBroughtDownToIt)
{
    int desktop_width, desktop_height;
    desktop_size(&desktop_width, &desktop_height);
    const std::string fitted = "does not fit the display";
    // Each side is limited on its own. On a display of 1280x1024 a request for 500x1025 becomes
    // 500x1024, and one of 2147483647x300 becomes 1280x300, so the largest int must not overflow
    // on the way.
    struct Case {
        int width, height;
        int want_width, want_height;
    } cases[] = {
        {40000, 40000, desktop_width, desktop_height},
        {16384, 16384, desktop_width, desktop_height},
        {2147483647, 300, desktop_width, 300},
        {500, desktop_height + 1, 500, desktop_height},
        {desktop_width, desktop_height, desktop_width, desktop_height},  // fits as it is
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // Every case starts on an empty log, or the note written for an earlier case would be
        // found again for the window that fits.
        kova_log_reset();
        std::remove(log_path.c_str());
        KovaWindow *window = kova_open_window("Rutline test", c.width, c.height, 24, 0, 16, 0, 0);
        ASSERT_NE(window, nullptr) << log();
        EXPECT_NE(wait_for_frame(window, c.want_width, c.want_height), nullptr) << log();
        kova_end_frame(window);
        kova_close_window(window);
        bool brought_down = c.width != c.want_width || c.height != c.want_height;
        // Checks both directions: the note must be there when a side was cut and must be absent
        // when the size was kept.
        EXPECT_EQ(log().find(fitted) != std::string::npos, brought_down) << log();
    }

    // A switch back to a window too large for the display fits it as well.
    KovaWindow *window = kova_open_window("Rutline test", 0, 0, 24 | KOVA_WINDOW_FULLSCREEN, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    ASSERT_NE(wait_for_frame(window, desktop_width, desktop_height), nullptr);
    kova_end_frame(window);
    // The width fits and is kept; only the height is cut to that of the desktop.
    kova_set_display_mode(window, 320, 40000, 0);
    ASSERT_NE(wait_for_frame(window, 320, desktop_height), nullptr) << log();
    EXPECT_FALSE(SDL_GetWindowFlags(kova_window_sdl(window)) & SDL_WINDOW_FULLSCREEN);
    kova_end_frame(window);
    kova_close_window(window);
}

TEST_F(WindowTest, WindowLockThatCannotBeMadeFailsTheOpen)
{
    // Makes the creation of the lock fail although the window is already there, which is why the
    // log below must show that window being destroyed again.
    kova_window_test_fail_lock(1);
    EXPECT_EQ(kova_open_window("Rutline test", 320, 240, 24, 0, 16, 0, 0), nullptr);
    EXPECT_EQ(kova_current_window(), nullptr);
    kova_window_test_fail_lock(0);
    expect_in_order(log(), {"] Creating window\n", "] Error: Can't create window lock\n", "] Destroying window\n",
                            "] Window shutdown complete\n"});
    // Nothing is left behind: the next open works.
    KovaWindow *window = kova_open_window("Rutline test", 320, 240, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    ASSERT_NE(wait_for_frame(window), nullptr);
    EXPECT_EQ(kova_end_frame(window), 1);
    kova_close_window(window);
}

TEST_F(WindowTest, UnreachableMinimumsFailTheOpen)
{
    // The sixth argument is the least number of depth buffer bits, 16 in the other tests. No
    // configuration has 200, so the open has to fail and leave no current window.
    EXPECT_EQ(kova_open_window("Rutline test", 320, 240, 24, 0, 200, 0, 0), nullptr);
    EXPECT_EQ(kova_current_window(), nullptr);
    expect_in_order(log(), {"] Creating window\n", "] Error: Can't create window!\n", "] Window shutdown complete\n"});
}

TEST_F(WindowTest, ClosingInsideAFrameReleasesTheLock)
{
    KovaWindow *window = kova_open_window("Rutline test", 320, 240, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    ASSERT_NE(wait_for_frame(window), nullptr);
    // The frame is now held twice and never ended. The close must cope with both holds, and the
    // open that follows shows that a new window can still be made.
    ASSERT_NE(kova_begin_frame(window), nullptr);  // the lock is recursive
    kova_close_window(window);                     // as the out-of-memory stop does
    EXPECT_EQ(kova_current_window(), nullptr);
    window = kova_open_window("Rutline test", 320, 240, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    kova_close_window(window);
}

// --- message boxes without a display ---

using testsupport::ScopedEnv;

TEST(MessageBox, WithoutDisplayGoesToStandardError)
{
    ScopedEnv no_switch("KOVA_NO_MESSAGE_BOX", nullptr);
    ScopedEnv no_x11("DISPLAY", nullptr);
    ScopedEnv no_wayland("WAYLAND_DISPLAY", "");
    ::testing::internal::CaptureStderr();
    // This text ends in a newline and the next one does not, yet each gives exactly one line: the
    // newline is added only where it is missing.
    kova_message_box("Problem starting Rutline", "Can't find game data\n");
    kova_message_box("Error", "Out of %s memory", "virtual");
    // The formatted text is cut to 1023 characters, and the newline still follows the cut text.
    std::string long_text(3000, 'x');
    kova_message_box("Long", "%s", long_text.c_str());
    std::string out = ::testing::internal::GetCapturedStderr();
    std::string expected = "Problem starting Rutline: Can't find game data\nError: Out of virtual memory\nLong: " +
                           std::string(1023, 'x') + "\n";
    EXPECT_EQ(out, expected);
}

TEST(MessageBox, SwitchKeepsBoxesOffADisplay)
{
    // The switch wins over a display that is set. The text goes to standard error, where an open
    // box would have kept the test waiting for someone to close it.
    ScopedEnv no_box("KOVA_NO_MESSAGE_BOX", "1");
    ScopedEnv x11("DISPLAY", ":0");
    ::testing::internal::CaptureStderr();
    kova_message_box("Error", "Out of virtual memory");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Error: Out of virtual memory\n");
}

// --- child processes: a fresh program for each run ---

namespace {

// Runs one of the DISABLED_WindowChild tests below in a new process of this
// program with the given extra environment; returns its pid.
pid_t spawn_child(const char *test, const std::vector<std::string> &extra_env)
{
    // The filter names a single test. The second option is needed too, since googletest leaves out
    // tests whose names start with DISABLED_.
    std::string filter = std::string("--gtest_filter=DISABLED_WindowChild.") + test;
    char also[] = "--gtest_also_run_disabled_tests";
    char self[] = "/proc/self/exe";
    char *argv[] = {self, also, filter.data(), nullptr};
    // The extra entries come first because getenv returns the first match. The parent's own
    // KOVA_LOGFILE is copied as well, but behind the one meant for the child, so the child logs to
    // its own file.
    std::vector<std::string> env_text(extra_env);
    for (char **entry = environ; *entry; entry++)
        env_text.push_back(*entry);
    // Filled only once env_text is complete: a growing vector moves its strings, and pointers
    // taken earlier would dangle.
    std::vector<char *> envp;
    for (std::string &text : env_text)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    // posix_spawn returns an error number instead of setting errno. Callers see a failure as -1
    // and check for a pid above 0.
    if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()) != 0)
        return -1;
    return pid;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its relatives. A wait
// interrupted by a signal is started again.
int wait_child(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

}  // namespace

// Opens a window, tells the parent it is ready and runs frames as the main
// loop does until a frame cannot be ended, then shuts down in order.
TEST(DISABLED_WindowChild, MainLoop)
{
    const char *ready = std::getenv("RL_CHILD_READY");
    ASSERT_NE(ready, nullptr);
    KovaWindow *window = kova_open_window("Rutline child", 320, 240, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    // The temporary stream is closed at the end of this statement. The parent looks only for the
    // file, so it must not appear before the window is open.
    std::ofstream(ready) << "ready\n";
    bool ended = false;
    // The limit makes a child that never gets its signal stop by itself and fail the check on
    // ended.
    for (int frame = 0; frame < 3000 && !ended; frame++) {
        kova_pump_messages(window);
        if (kova_begin_frame(window)) {
            clear_to(0, 0, 0);
            // An end that returns 0 is the sign to leave the loop. A refused begin is not, since
            // that also happens while a window is hidden or being switched.
            ended = kova_end_frame(window) == 0;
        }
        kova_sleep(0, 10000);
    }
    EXPECT_TRUE(ended);
    kova_close_window(window);
    // Written after the close, so this line proves that control came back to the main program once
    // the window was gone.
    kova_log("Orderly shutdown after signal %d\n", kova_termination_signal());
}

// Opens a window, writes its X window id for the parent and runs frames as
// the main loop does until the program is ended from outside.
TEST(DISABLED_WindowChild, FramesUntilEnded)
{
    const char *ready = std::getenv("RL_CHILD_READY");
    ASSERT_NE(ready, nullptr);
    KovaWindow *window = open_shown_window("Rutline child", 320, 240);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(x_window_of(window), 0u);
    // The id goes into a second file that is then renamed. A rename replaces the name in one step,
    // so the polling parent finds either no file or the whole id.
    std::ofstream(ready + std::string(".tmp")) << x_window_of(window) << "\n";
    std::rename((ready + std::string(".tmp")).c_str(), ready);
    for (int round = 0; round < 3000; round++) {
        kova_pump_messages(window);
        if (kova_begin_frame(window)) {
            clear_to(0, 0, 0);
            kova_end_frame(window);
        }
        kova_sleep(0, 1000);
    }
    kova_close_window(window);
    // The parent expects the window code to end the process inside the loop, so arriving here is a
    // failure.
    ADD_FAILURE() << "still running";
}

TEST(DISABLED_WindowChild, OneFrame)
{
    KovaWindow *window = kova_open_window("Rutline child", 320, 240, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(wait_for_frame(window), nullptr);
    EXPECT_EQ(kova_end_frame(window), 1);
    kova_close_window(window);
}

TEST_F(WindowTest, TerminationSignalsEndTheMainLoopInOrder)
{
    for (int signal_number : {SIGTERM, SIGINT}) {
        std::string ready = temp_path("ready_" + std::to_string(signal_number));
        std::string child_log = temp_path("child_" + std::to_string(signal_number) + ".txt");
        // A file left by an earlier process with the same id would make the parent signal a child
        // that is not ready.
        std::remove(ready.c_str());
        pid_t pid = spawn_child("MainLoop", {"RL_CHILD_READY=" + ready, "KOVA_LOGFILE=" + child_log});
        ASSERT_GT(pid, 0);
        bool is_ready = false;
        // 3000 waits of 10 ms, so about 30 seconds before the test gives up.
        for (int wait = 0; wait < 3000 && !is_ready; wait++) {
            is_ready = access(ready.c_str(), F_OK) == 0;
            if (!is_ready)
                usleep(10000);
        }
        ASSERT_TRUE(is_ready);
        usleep(100000);  // let it run a few frames
        ASSERT_EQ(kill(pid, signal_number), 0);
        int status = wait_child(pid);
        // An unhandled SIGTERM or SIGINT would kill the child. A normal exit shows that the signal
        // was turned into a request to stop.
        ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
        // googletest returns 0 only if the child's own checks held, among them that a frame end
        // told it to stop.
        EXPECT_EQ(WEXITSTATUS(status), 0);
        std::string text = read_file(child_log);
        // The number is that of the signal: for SIGTERM, which is 15, the line reads "Signal 15:
        // closing the window".
        std::string signal_line = "] Signal " + std::to_string(signal_number) + ": closing the window\n";
        expect_in_order(text, {signal_line, "] Deleting OpenGL context\n", "] Window shutdown complete\n",
                               "] Orderly shutdown after signal " + std::to_string(signal_number) + "\n"});
        std::remove(ready.c_str());
        std::remove(child_log.c_str());
    }
}

TEST_F(WindowTest, ThreadedOptionIsLoggedAndTheWindowRunsWithoutIt)
{
    struct Case {
        const char *options;
        const char *line;
        bool not_available;
    } cases[] = {
        {"KOVA_OPTIONS=[threaded:on]", "]  threaded: [on]\n", true},
        {"KOVA_OPTIONS=[threaded:off]", "]  threaded: [off]\n", false},
    };
    for (const Case &c : cases) {
        std::string child_log = temp_path("threaded.txt");
        // Each case gets a new process, so the options are read afresh and no earlier window has
        // any influence.
        pid_t pid = spawn_child("OneFrame", {c.options, "KOVA_LOGFILE=" + child_log});
        ASSERT_GT(pid, 0);
        int status = wait_child(pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << c.options;
        std::string text = read_file(child_log);
        expect_in_order(text, {"] Options:\n", c.line, "] Creating window\n"});
        const char *note = "The threaded option is not available here";
        // The note must appear for "on" and must not appear for "off".
        EXPECT_EQ(text.find(note) != std::string::npos, c.not_available) << text;
        std::remove(child_log.c_str());
    }
}

// Another program destroying the window ends the game with exit code 1
// after the log line; closing it ourselves does not.
TEST_F(WindowTest, WindowDestroyedByAnotherProgramEndsTheProgram)
{
    std::string ready = temp_path("ready_destroy");
    std::string child_log = temp_path("child_destroy.txt");
    std::remove(ready.c_str());
    pid_t pid = spawn_child("FramesUntilEnded", {"RL_CHILD_READY=" + ready, "KOVA_LOGFILE=" + child_log});
    ASSERT_GT(pid, 0);
    std::string x_window;
    for (int wait = 0; wait < 3000 && x_window.empty(); wait++) {
        // Opens the file anew on each try. The string stays empty until the child has renamed its
        // file into place.
        std::ifstream(ready) >> x_window;
        if (x_window.empty())
            usleep(10000);
    }
    ASSERT_FALSE(x_window.empty()) << "the child never opened its window";
    // windowclose destroys the window outright. It does not send the polite close request, which
    // would only become an event.
    ASSERT_EQ(std::system(("xdotool windowclose " + x_window).c_str()), 0);
    int status = wait_child(pid);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    // A failed check in the child would also give 1, so the log line below is needed to tell the
    // two apart.
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string text = read_file(child_log);
    expect_in_order(text, {"] Creating window\n", "] Unexpected destroy message!\n"});
    // The program ends at the destroy message and does not go through the orderly close.
    EXPECT_EQ(text.find("Window shutdown complete"), std::string::npos) << text;
    std::remove(ready.c_str());
    std::remove(child_log.c_str());

    // Our own close destroys the window too, and is no surprise.
    KovaWindow *window = kova_open_window("Rutline test", 320, 240, 24, 0, 16, 0, 0);
    ASSERT_NE(window, nullptr) << log();
    ASSERT_NE(wait_for_frame(window), nullptr);
    kova_end_frame(window);
    kova_close_window(window);
    EXPECT_EQ(log().find("Unexpected destroy message!"), std::string::npos);
}
