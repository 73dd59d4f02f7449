/*
 * Checks how found modes become a mode list, how a requested size picks a full-screen size and how
 * a colour depth splits into channels. The input comes from tables in the tests, so no window is
 * opened. A mode list ends with an entry of three zeros, both in the lists built by the code and
 * in those written out here. A built list belongs to the caller, who releases it with std::free.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/read_file.h"
#include "platform/kova_log.h"
#include "platform/kova_window.h"

using testsupport::read_file;

namespace {

// The comparison lets whole vectors be checked with EXPECT_EQ. Defaulting it needs C++20.
struct Size {
    int width, height, bits;
    bool operator==(const Size &) const = default;
};

std::vector<Size> entries(const KovaDisplayMode *modes)
{
    std::vector<Size> out;
    // Stops only when all three numbers are zero, so a list without its end marker would be read
    // past its end.
    for (; modes->width || modes->height || modes->bits; modes++)
        out.push_back({modes->width, modes->height, modes->bits});
    return out;
}

}  // namespace

TEST(ModeList, DesktopFirstThenFoundModesOnceEach)
{
    struct Case {
        const char *name;
        // When false, a null pointer is passed in place of the desktop mode and the list starts
        // with the found modes.
        bool has_desktop;
        KovaModeInfo desktop;
        std::vector<KovaModeInfo> found;
        std::vector<Size> expected;
    };
    // An entry has no refresh rate, so 1024x768x32 at 60 and at 75 Hz fold into one. Order is that
    // of the first appearance, with the desktop ahead if its depth is accepted.
    const Case cases[] = {
        // The desktop mode is an entry of its own beside every found mode:
        // the list must hold all of them and the end marker.
        {"desktop not among the found modes",
         true,
         {1280, 1024, 32, 60},
         {{640, 480, 32, 60}, {800, 600, 32, 60}, {1024, 768, 32, 60}},
         {{1280, 1024, 32}, {640, 480, 32}, {800, 600, 32}, {1024, 768, 32}}},
        {"refresh rates and the desktop duplicate fold",
         true,
         {1024, 768, 32, 60},
         {{1024, 768, 32, 60}, {1024, 768, 32, 75}, {800, 600, 32, 85}, {800, 600, 32, 60}},
         {{1024, 768, 32}, {800, 600, 32}}},
        {"desktop at an unlisted depth starts with the first found mode",
         true,
         {1024, 768, 4, 60},
         {{640, 480, 16, 60}, {1024, 768, 32, 60}},
         {{640, 480, 16}, {1024, 768, 32}}},
        {"unlisted depths are skipped, other depths of one size kept",
         true,
         {800, 600, 16, 60},
         {{800, 600, 4, 60}, {800, 600, 24, 60}, {800, 600, 16, 60}, {640, 480, 8, 60}, {640, 480, 15, 60}},
         {{800, 600, 16}, {800, 600, 24}, {640, 480, 8}, {640, 480, 15}}},
        {"desktop unreadable", false, {}, {{640, 480, 32, 60}, {640, 480, 32, 72}}, {{640, 480, 32}}},
        {"nothing at all", false, {}, {}, {}},
    };
    for (const Case &c : cases) {
        // A list one entry short shows up in the sanitizer build.
        const KovaModeInfo *desktop = c.has_desktop ? &c.desktop : nullptr;
        KovaDisplayMode *modes = kova_build_mode_list(desktop, c.found.data(), static_cast<int>(c.found.size()));
        ASSERT_NE(modes, nullptr) << c.name;
        EXPECT_EQ(entries(modes), c.expected) << c.name;
        // Released in every round, also after a failed comparison, because EXPECT_EQ does not
        // leave the loop.
        std::free(modes);
    }
}

TEST(ModeList, LogsEachSettingAsFound)
{
    std::string path = std::string(::testing::TempDir()) + "rl_modes_" + std::to_string(getpid()) + ".txt";
    setenv("KOVA_LOGFILE", path.c_str(), 1);
    kova_log_reset();
    KovaModeInfo desktop{1920, 1080, 32, 60};
    // The first two match the desktop once the rate is left out, the third is new and the fourth
    // has a depth that is not accepted: one folds silently, the other is logged as ignored.
    KovaModeInfo found[] = {{1920, 1080, 32, 60}, {1920, 1080, 32, 50}, {1280, 720, 32, 60}, {640, 480, 4, 60}};
    // Only the log matters here, so the list is released at once.
    std::free(kova_build_mode_list(&desktop, found, 4));
    KovaModeInfo odd_desktop{800, 600, 12, 70};
    // No modes were found, so the pointer may be null with a count of 0.
    std::free(kova_build_mode_list(&odd_desktop, nullptr, 0));
    kova_log_reset();
    unsetenv("KOVA_LOGFILE");

    std::string log = read_file(path);
    std::remove(path.c_str());
    const char *expected[] = {
        "] Registry mode is 1920x1080x32@60hz\n",
        "] Found mode 1280x720x32@60hz\n",
        "] Found mode 640x480x4@60hz (ignored)\n",
        "] Registry mode is 800x600x12@70hz (ignored)\n",
    };
    size_t at = 0;
    for (const char *line : expected) {
        size_t found_at = log.find(line, at);
        ASSERT_NE(found_at, std::string::npos) << line << " in\n" << log;
        // The search goes on from the start of the match, which is enough because the four lines
        // differ.
        at = found_at;
    }
    // The folded duplicates are skipped silently.
    EXPECT_EQ(log.find("Found mode 1920x1080"), std::string::npos) << log;
}

TEST(FullscreenChoice, SmallestModeThatFitsElseDesktop)
{
    const KovaDisplayMode modes[] = {{640, 480, 32}, {800, 600, 32}, {1024, 768, 32}, {0, 0, 0}};
    // Equal excess (1024 + 600 and 800 + 824): the first listed wins.
    const KovaDisplayMode tied[] = {{1024, 600, 32}, {800, 824, 32}, {0, 0, 0}};
    // A mode must hold both sides: 641x480 is one column too wide for 640x480 and takes 800x600.
    // In the tied list, 801x700 is too tall for the first mode and too wide for the second, so it
    // gets the desktop, as does any request with a zero side.
    struct Case {
        const KovaDisplayMode *modes;
        int width, height;
        int expected_width, expected_height;
    } cases[] = {
        {modes, 800, 600, 800, 600},     {modes, 900, 700, 1024, 768}, {modes, 2000, 2000, 1280, 1024},
        {modes, 1, 1, 640, 480},         {modes, 641, 480, 800, 600},  {modes, 1024, 769, 1280, 1024},
        {modes, 0, 600, 1280, 1024},     {modes, 800, 0, 1280, 1024},  {modes, 0, 0, 1280, 1024},
        {tied, 800, 600, 1024, 600},     {tied, 800, 601, 800, 824},   {tied, 801, 700, 1280, 1024},
    };
    for (const Case &c : cases) {
        // Starting at -1, a size no case expects, shows up a result that was never written.
        int width = -1, height = -1;
        kova_choose_fullscreen_size(c.modes, c.width, c.height, 1280, 1024, &width, &height);
        EXPECT_EQ(width, c.expected_width) << c.width << "x" << c.height;
        EXPECT_EQ(height, c.expected_height) << c.width << "x" << c.height;
    }
}

TEST(GlColourSizes, DepthSplitsIntoChannelMinimums)
{
    // The channels add up to the depth for 16 (5+6+5), 15 (5+5+5) and 8 (3+3+2). A depth of 32
    // asks for no more colour than 24, and 0 sets no minimum.
    struct Case {
        int bits, red, green, blue;
    } cases[] = {{32, 8, 8, 8}, {24, 8, 8, 8}, {16, 5, 6, 5}, {15, 5, 5, 5}, {8, 3, 3, 2}, {0, 0, 0, 0}};
    for (const Case &c : cases) {
        int red, green, blue;
        kova_gl_color_sizes(c.bits, &red, &green, &blue);
        EXPECT_EQ(red, c.red) << c.bits;
        EXPECT_EQ(green, c.green) << c.bits;
        EXPECT_EQ(blue, c.blue) << c.bits;
    }
}
