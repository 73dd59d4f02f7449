// Every image of the built data set decodes with the game's own readers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "resources/data_dir.h"
#include "resources/image.h"
#include "resources/stream.h"

namespace {

bool ends_with(const std::string &text, const char *suffix)
{
    // The length is compared first, since text.size() - n would wrap round for a name shorter than
    // the suffix.
    size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

}  // namespace

TEST(GeneratedImages, EveryImageOfTheDataSetDecodes)
{
    // The directory is set before the reset and the listing, so that the names and the files both
    // come from the built data set.
    setenv("RL_HOME", RL_GAME_DIR, 1);
    data_dir_reset();
    const char *const *files = data_file_list();
    ASSERT_NE(files, nullptr);
    int decoded = 0;
    // The list ends with a null pointer. The suffix picks the reader, and files of other kinds are
    // skipped without being counted.
    for (int i = 0; files[i]; i++) {
        std::string name = files[i];
        std::string path = "@" + name;
        unsigned char *pixels = nullptr;
        int width = 0, height = 0, channels = 0, ok = 0;
        if (ends_with(name, ".png")) {
            ok = image_read_png(path.c_str(), &pixels, &width, &height, &channels);
        } else if (ends_with(name, ".ppm")) {
            StreamPtr in(stream_open(path.c_str(), "rb"));
            ASSERT_TRUE(in) << name;
            ok = image_read_rgb(in.get(), &pixels, &width, &height);
        } else if (ends_with(name, ".pgm")) {
            StreamPtr in(stream_open(path.c_str(), "rb"));
            ASSERT_TRUE(in) << name;
            ok = image_read_pgm(in.get(), &pixels, &width, &height);
        } else {
            continue;
        }
        // Expectations rather than assertions, so one bad image does not keep the rest from being
        // checked.
        EXPECT_TRUE(ok) << name;
        EXPECT_GT(width, 0) << name;
        EXPECT_GT(height, 0) << name;
        std::free(pixels);
        decoded++;
    }
    // The HUD, the sky, the tiles, the track objects and both tracks' maps.
    EXPECT_GE(decoded, 100);
    for (const char *name : {"tach.png", "shifter.png", "pitboard.png", "title.ppm", "sky-u.ppm", "sky-env.ppm",
                             "roost.png", "startgate.ppm", "rabbithill/map.png", "rabbithill/shadows.pgm"}) {
        bool listed = false;
        // Names must match in full, including the track's directory.
        for (int i = 0; files[i]; i++)
            listed = listed || std::strcmp(files[i], name) == 0;
        EXPECT_TRUE(listed) << name;
    }
}
