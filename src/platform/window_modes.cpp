// Display mode list and the choice of a full-screen size.
#include <climits>
#include <cstdlib>

#include "platform/kova_log.h"
#include "platform/kova_window.h"

// Gathers display settings into a list ended by an all-zero entry, picks a full-screen size from
// such a list, and splits a colour depth into channel sizes. Listing and choosing share only the
// entry format, with the end marker standing in for a count. No state is kept between calls.
bool kova_mode_depth_listed(int bits)
{
    return bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

// The desktop setting goes in first, then the found ones in their given order. The caller owns the
// block and releases it with std::free; null means the allocation failed.
KovaDisplayMode *kova_build_mode_list(const KovaModeInfo *desktop, const KovaModeInfo *found, int count)
{
    if (count < 0)
        count = 0;
    // Room for the desktop entry, every found setting and the end marker.
    size_t entries = static_cast<size_t>(count) + 2;
    auto *modes = static_cast<KovaDisplayMode *>(std::calloc(entries, sizeof(KovaDisplayMode)));
    if (!modes)
        return nullptr;
    int listed = 0;
    if (desktop) {
        if (kova_mode_depth_listed(desktop->bits)) {
            modes[listed++] = {desktop->width, desktop->height, desktop->bits};
            kova_log("Registry mode is %dx%dx%d@%dhz\n", desktop->width, desktop->height, desktop->bits,
                     desktop->refresh);
        } else {
            kova_log("Registry mode is %dx%dx%d@%dhz (ignored)\n", desktop->width, desktop->height, desktop->bits,
                     desktop->refresh);
        }
    }
    for (int i = 0; i < count; i++) {
        const KovaModeInfo &mode = found[i];
        if (!kova_mode_depth_listed(mode.bits)) {
            kova_log("Found mode %dx%dx%d@%dhz (ignored)\n", mode.width, mode.height, mode.bits, mode.refresh);
            continue;
        }
        bool seen = false;
        // Refresh rate is not compared, so 1920x1080x32 at 60 and at 75 Hz gives one entry.
        for (int j = 0; j < listed && !seen; j++)
            seen = modes[j].width == mode.width && modes[j].height == mode.height && modes[j].bits == mode.bits;
        if (seen)
            continue;
        modes[listed++] = {mode.width, mode.height, mode.bits};
        kova_log("Found mode %dx%dx%d@%dhz\n", mode.width, mode.height, mode.bits, mode.refresh);
    }
    modes[listed] = {0, 0, 0};
    return modes;
}

void kova_choose_fullscreen_size(const KovaDisplayMode *modes, int width, int height, int desktop_width,
                                 int desktop_height, int *out_width, int *out_height)
{
    *out_width = desktop_width;
    *out_height = desktop_height;
    if (width == 0 || height == 0 || !modes)
        return;
    long best = LONG_MAX;
    for (const KovaDisplayMode *mode = modes; mode->width || mode->height || mode->bits; mode++) {
        if (mode->width < width || mode->height < height)
            continue;
        // Neither difference is negative here. For a request of 800x600, 1024x768 scores 392 and
        // beats 1280x720 with 600.
        long excess = static_cast<long>(mode->width) + mode->height - width - height;
        // On a tie the earlier entry stays; depth plays no part.
        if (excess < best) {
            best = excess;
            *out_width = mode->width;
            *out_height = mode->height;
        }
    }
}

void kova_gl_color_sizes(int color_bits, int *red, int *green, int *blue)
{
    // Without this, 32 would give 10 bits per channel instead of 8.
    if (color_bits == 32)
        color_bits = 24;
    switch (color_bits) {
    case 8:
        *red = 3, *green = 3, *blue = 2;
        break;
    case 16:
        *red = 5, *green = 6, *blue = 5;
        break;
    // Equal shares, remainder dropped: 15 gives 5 each.
    default:
        *red = *green = *blue = color_bits / 3;
        break;
    }
}
