// Terrain files: loading small track folders written byte by byte, hostile
// and short files, saving with its atomic replacement, and decals.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/read_file.h"
#include "platform/kova_log.h"
#include "resources/rmd160.h"
#include "resources/shared_state.h"
#include "resources/test_gl_context.h"
#include "resources/texture.h"
#include "terrain_fixture.h"
#include "terrain_home_test.h"

using testsupport::read_file;

namespace fs = std::filesystem;
using terrain_test::as_text;
using terrain_test::Bytes;
using terrain_test::ConsoleCapture;
using terrain_test::expect_empty;
using terrain_test::make_terrain;
using terrain_test::pgm_text;
using terrain_test::ppm_text;
using terrain_test::TerrainPtr;
using terrain_test::TrackFiles;

namespace {

// Reads one folder level into name and content pairs. Anything that is not a regular file, such as
// the folders some tests put in the way of a save, is kept under its name with a fixed marker, so
// it still counts when two snapshots are compared, though what lies inside it does not.
std::map<std::string, std::string> folder_files(const std::string &dir)
{
    std::map<std::string, std::string> files;
    for (const auto &entry : fs::directory_iterator(dir))
        files[entry.path().filename().string()] = entry.is_regular_file() ? read_file(entry.path()) : "<other>";
    return files;
}

// The names come out sorted because the map is ordered, so they can be compared with a fixed
// string whatever order the directory was read in. A space follows the last name too, so the
// expected strings end in one.
std::string file_list(const std::map<std::string, std::string> &files)
{
    std::string out;
    for (const auto &[name, bytes] : files)
        out += name + " ";
    return out;
}

// A home folder of the test's own (the first data folder, where saves go),
// the game folder left as the test run set it, the log in a file of its own,
// and terrain loads without GL unless a test turns it back on.
class TerrainFiles : public ::testing::Test {
protected:
    // The environment is changed before data_dir_reset and kova_log_reset are called, so that what
    // is looked up after them is this test's own folders and log file. The options are copied
    // before the first change, because every test may alter them freely and TearDown puts the copy
    // back.
    void SetUp() override
    {
        root_ = testdata::make_temp_dir("terrain");
        xdg_.emplace("XDG_DATA_HOME", (root_ + "/xdg").c_str());
        rl_home_.emplace("RL_HOME", (root_ + "/game").c_str());
        fs::create_directories(root_ + "/game");
        data_dir_reset();
        log_path_ = root_ + "/log.txt";
        setenv("KOVA_LOGFILE", log_path_.c_str(), 1);
        kova_log_reset();
        saved_options_ = options;
        // Set above 256 on purpose: LoadsInlineHeights expects 256 from a load without GL, which
        // shows a limit only if more than that was asked for.
        options.ground_texture_size = 512;
        terrain_gl_uploads = 0;
    }
    // The switches and options here are globals shared with the other tests of the program, so
    // they must be put back. The folder goes last, after the log and the data folders have been
    // reset and no longer need to refer to it.
    void TearDown() override
    {
        terrain_gl_uploads = 1;
        options = saved_options_;
        kova_log_reset();
        unsetenv("KOVA_LOGFILE");
        data_dir_reset();
        rl_home_.reset();
        xdg_.reset();
        fs::remove_all(root_);
    }

    std::string dir(const char *name) const { return root_ + "/" + name; }
    // Where terrain_save puts a track of this name. The same folder is reached by terrain_load as
    // "@name", which is how the tests load a saved track back.
    std::string home_track(const char *name) const { return root_ + "/xdg/Rutline/" + name; }
    std::string log_text() const { return read_file(log_path_); }

    // Uses EXPECT because a gtest ASSERT can't be used in a function that returns a value. After a
    // failed load the caller therefore still gets a terrain, only an unloaded one. The console is
    // captured just for the load, and what it printed becomes the failure message.
    TerrainPtr load_ok(const std::string &folder)
    {
        TerrainPtr t = make_terrain();
        ConsoleCapture capture;
        EXPECT_EQ(terrain_load(t.get(), folder.c_str()), 1) << as_text(capture.lines());
        return t;
    }

    std::string root_;
    std::string log_path_;
    // Held as optionals so that the variables are changed in SetUp and given up at a chosen point
    // of TearDown, not when the fixture object is built and destroyed.
    std::optional<testdata::ScopedEnv> xdg_, rl_home_;
    StartOptions saved_options_{};
};

}  // namespace

TEST_F(TerrainFiles, LoadsInlineHeights)
{
    TrackFiles files = TrackFiles::standard();
    files.write(dir("track"));
    options.ground_detail = 1.5f;
    TerrainPtr t = load_ok(dir("track"));
    ASSERT_NE(t->heights, nullptr);
    // The sizes follow from the levels: 7 levels give 2^(7+1) + 1 = 257 vertices per side, thus
    // 256 cells. With a spacing of 2 the extent is 256 * 2 = 512. A tile is two cells wide, 4
    // units, which makes the 128 x 128 tile map.
    EXPECT_EQ(t->levels, 7);
    EXPECT_EQ(t->size, 257);
    EXPECT_EQ(t->spacing, 2.0f);
    EXPECT_EQ(t->tile_size, 4.0f);
    EXPECT_EQ(t->extent, 512.0f);
    EXPECT_EQ(t->min_height, -5.0f);
    EXPECT_EQ(t->max_height, 20.0f);
    EXPECT_EQ(t->lod_detail, 1.5f);
    EXPECT_EQ(t->edit_generation, 1);
    EXPECT_EQ(t->lod_pass_level, 7);
    EXPECT_EQ(t->lowdetail_per_side, 1);
    EXPECT_NE(t->lod_thresholds, nullptr);
    EXPECT_NE(t->lod_thresholds_next, nullptr);
    EXPECT_NE(t->lod_nodes, nullptr);
    for (size_t i = 0; i < files.samples.size(); i++)
        ASSERT_EQ(t->heights[i], files.height_of(files.samples[i])) << i;
    EXPECT_EQ(t->heights[0], files.height_of(files.samples[0]));
    // Takes the pixels from the end of the image text, 257 * 257 * 3 bytes, so the length of the
    // PPM header before them doesn't matter.
    std::string shading = files.shading_x2.substr(files.shading_x2.size() - 257 * 257 * 3);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->shading), shading.size()), shading);
    for (int i = 0; i < 257 * 257; i++)
        ASSERT_EQ(t->shadows[i], 0) << i;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(t->tilemap), files.tilemap.size()), files.tilemap);
    EXPECT_EQ(t->tile_count, 3);
    // Two coarse textures per side, all waiting to be rendered.
    EXPECT_EQ(t->coarse_dirty[0] & 0x0f, 0x0f);
    // Without GL: no framebuffer, ground textures no larger than 256, no decals.
    EXPECT_EQ(t->framebuffer, 0u);
    EXPECT_EQ(t->ground_texture_size, 256);
    EXPECT_EQ(t->decals.items, nullptr);
    EXPECT_EQ(t->camera_cell[0], TERRAIN_NO_CAMERA_CELL);
}

TEST_F(TerrainFiles, VerboseLoadLogsTheDigestOfTheSamples)
{
    TrackFiles files = TrackFiles::standard();
    files.header = "7 1 0 1\n\t :";  // white space before the ':' is skipped
    files.write(dir("track"));
    // The expected digest covers the bytes after the header only, so a loader that took the white
    // space or the ':' for sample data would log another value. It also has to hash the samples as
    // they lie in the file, not the heights made from them.
    Rmd160 digest;
    rmd160_init(&digest);
    std::string hf = files.hf_text();
    rmd160_update(&digest, hf.data() + files.header.size(), hf.size() - files.header.size());
    rmd160_final(&digest);
    // Twenty digest bytes give 40 hex digits and a terminator. Each snprintf writes two digits and
    // a zero that the next round overwrites; the last zero ends the string.
    char hex[41];
    for (int i = 0; i < 20; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", digest.digest[i]);

    options.verbose = 2;
    TerrainPtr t = load_ok(dir("track"));
    std::string log = log_text();
    EXPECT_NE(log.find(std::string("] ") + hex + "\n"), std::string::npos) << log;
    EXPECT_NE(log.find("1x1 low detail textures needed for 257x257 field\n"), std::string::npos) << log;
    EXPECT_NE(log.find("bytes texture memory used before ground tiles loaded\n"), std::string::npos) << log;
    EXPECT_EQ(t->heights[1], files.height_of(files.samples[1]));
}

// Inline samples are read without an end test: the bytes missing at the end
// of the file count as 255, in the heights and in the digest alike.
TEST_F(TerrainFiles, InlineHeightsPastTheEndReadAs255)
{
    TrackFiles files = TrackFiles::standard();
    // The full text and the header's length are taken now, because the header field is about to be
    // replaced by the shortened file.
    const std::string full = files.hf_text();
    const size_t header_size = files.header.size();
    // The file ends three bytes early: the last sample and a half are missing.
    files.inline_heights = false;
    // The whole file, samples included, travels in the header field. With inline_heights off
    // nothing is appended after it, so the file ends exactly where it was cut.
    files.header = full.substr(0, full.size() - 3);
    files.write(dir("track"));
    const std::string padded = full.substr(header_size, full.size() - 3 - header_size) + std::string(3, '\xff');
    Rmd160 digest;
    rmd160_init(&digest);
    rmd160_update(&digest, padded.data(), padded.size());
    rmd160_final(&digest);
    char hex[41];
    for (int i = 0; i < 20; i++)
        std::snprintf(hex + 2 * i, 3, "%02x", digest.digest[i]);

    options.verbose = 2;
    TerrainPtr t = load_ok(dir("track"));
    const size_t last = files.samples.size() - 1;
    // Stops before the last two samples, which the cut has touched; they are checked separately
    // below.
    for (size_t i = 0; i + 1 < last; i++)
        ASSERT_EQ(t->heights[i], files.height_of(files.samples[i])) << i;
    // Samples are stored low byte first, and of this one only the low byte is left. A sample
    // 0x1234 lies in the file as 34 12; without the 12 it reads as 0xff34. The last sample has
    // lost both bytes and reads as 0xffff.
    EXPECT_EQ(t->heights[last - 1], files.height_of(static_cast<uint16_t>((files.samples[last - 1] & 0xff) | 0xff00)));
    EXPECT_EQ(t->heights[last], files.height_of(0xffff));
    EXPECT_NE(log_text().find(std::string("] ") + hex + "\n"), std::string::npos) << log_text();
}

TEST_F(TerrainFiles, HeightsFromPngAreExtendedOrCut)
{
    TrackFiles files = TrackFiles::standard();
    // There is no ':' after the four numbers, so the heights come from the PNG and not from bytes
    // following the header.
    files.header = "7 2 10 30\n";
    files.inline_heights = false;
    struct Case {
        int width, height;
    };
    // One pixel short on both sides, too large on both, a single column that must be repeated
    // across every row, and three very long rows of which the last fills the rest of the field.
    for (Case c : {Case{256, 256}, Case{262, 259}, Case{1, 300}, Case{1200, 3}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        files.png_width = c.width;
        files.png_height = c.height;
        files.png_samples.assign(static_cast<size_t>(c.width) * c.height, 0);
        // The multiplier is odd, so the low 16 bits take 65536 different values before any comes
        // back. Neighbouring pixels differ, and a height taken from the wrong row or column shows
        // up.
        for (size_t i = 0; i < files.png_samples.size(); i++)
            files.png_samples[i] = static_cast<uint16_t>(i * 40503u);
        files.write(dir("track"));
        TerrainPtr t = load_ok(dir("track"));
        for (int z = 0; z < 257; z++)
            for (int x = 0; x < 257; x++) {
                // Beyond the image the last column and row are repeated. For the 256 x 256 image
                // vertex (256, 256) reads pixel 255 * 256 + 255 = 65535, its last one; for the 1 x
                // 300 image every x reads column 0. Rows are counted with the image's width, not
                // the field's.
                size_t source = static_cast<size_t>(std::min(z, c.height - 1)) * c.width + std::min(x, c.width - 1);
                ASSERT_EQ(t->heights[x + z * 257], files.height_of(files.png_samples[source])) << x << ", " << z;
            }
    }
    // No heights at all: every vertex at min, and the load goes on.
    files.png_samples.clear();
    files.write(dir("track"));
    TerrainPtr t = load_ok(dir("track"));
    for (int i = 0; i < 257 * 257; i++)
        ASSERT_EQ(t->heights[i], 10.0f);
}

TEST_F(TerrainFiles, ShadingShadowsTilemapAndTileFiles)
{
    TrackFiles files = TrackFiles::standard();
    const int n = 257;
    Bytes full(static_cast<size_t>(n) * n * 3), shadow(static_cast<size_t>(n) * n);
    for (size_t i = 0; i < full.size(); i++)
        full[i] = static_cast<unsigned char>(i * 13);
    for (size_t i = 0; i < shadow.size(); i++)
        shadow[i] = static_cast<unsigned char>(i * 5);
    std::string map = files.tilemap;
    // The map runs through all byte values although the track will have just two tile types, so
    // nearly every entry is out of range and has to be brought down to type 1.
    for (size_t i = 0; i < map.size(); i++)
        map[i] = static_cast<char>(i & 0xff);
    files.tilemap = map;
    files.shading_x2.clear();
    files.shading = ppm_text("P6", n, n, full);
    files.shadows = pgm_text(n, n, shadow);
    // Without a tileinfo the loader falls back to the texturelist. Its second line starts with
    // numbers before the texture name, and the first of them, 0.5, is expected as the friction of
    // type 1; the first line has a name alone.
    files.tileinfo.clear();
    files.texturelist = "tiles/a.png\n0.5 1 2 tiles/b.png\n";
    files.write(dir("track"));

    TerrainPtr t = load_ok(dir("track"));
    for (size_t i = 0; i < full.size(); i++)
        ASSERT_EQ(t->shading[i], full[i] >> 1) << "shading.ppm is halved, at " << i;
    for (size_t i = 0; i < shadow.size(); i++)
        ASSERT_EQ(t->shadows[i], 255 - shadow[i]) << "shadows are inverted, at " << i;
    EXPECT_EQ(t->tile_count, 2);
    EXPECT_EQ(t->tile_friction[1][0], 0.5f);
    for (size_t i = 0; i < map.size(); i++)
        ASSERT_EQ(t->tilemap[i], std::min<int>(i & 0xff, 1)) << "types past the last become the last, at " << i;

    // With both shading files the stored one wins, as it stands.
    Bytes stored(full.size());
    // Inverted so that the two files can be told apart: where shading.ppm holds 0 this one holds
    // 255. The memcmp below also shows that these bytes are not halved.
    for (size_t i = 0; i < stored.size(); i++)
        stored[i] = static_cast<unsigned char>(255 - full[i]);
    files.shading_x2 = ppm_text("P6", n, n, stored);
    files.write(dir("track"));
    TerrainPtr again = load_ok(dir("track"));
    EXPECT_EQ(0, std::memcmp(again->shading, stored.data(), stored.size()));
}

TEST_F(TerrainFiles, BadFilesFailTheLoadAndLeaveItEmpty)
{
    const int n = 257;
    const std::string track = dir("track");
    struct Case {
        const char *what;
        // Applied to a fresh standard track, so that each case has a single defect and the message
        // can be put down to it.
        std::function<void(TrackFiles &)> change;
        std::vector<std::string> console;  // the whole console output of the load
        const char *log = nullptr;         // a log entry that must appear
    };
    auto header = [](const char *text) { return [text](TrackFiles &f) { f.header = text; }; };
    // Without inline samples behind the text, a refusal can only come from the numbers themselves
    // and not from the data that follows.
    auto whole_hf = [](const char *text) {  // terrain.hf holds nothing but the text
        return [text](TrackFiles &f) {
            f.header = text;
            f.inline_heights = false;
        };
    };
    // A refused header gives two lines, first the cause and then the step that failed. The console
    // is compared as a whole, so both must be there, in this order.
    const std::string bad_header[] = {"Bad height field parameters", "Error reading heights"};
    // Several cases turn on the largest float, about 3.4e38. A spacing of 1e39 is past it by
    // itself. The bounds -3e38 and 3e38 both fit, but their difference, 6e38, does not. A spacing
    // of 1e37 fits, while the side of 256 cells, 2.56e39, does not. Levels 6 and 13 lie just
    // outside the accepted range of 7 to 12, and the level 12 case gets as far as the shading.
    const Case cases[] = {
        {"no terrain.hf", [](TrackFiles &f) { f.header = "unused"; }, {"Can't open '" + track + "/terrain.hf'"}},
        {"three numbers", header("7 2 5"), {bad_header[0], bad_header[1]}},
        {"nothing", header(""), {bad_header[0], bad_header[1]}},
        {"levels 6", header("6 2 0 1:"), {bad_header[0], bad_header[1]}},
        {"levels 16", header("16 2 0 1:"), {bad_header[0], bad_header[1]}},
        // Levels whose shading no image reader takes are refused from the
        // header, before the field is sized; 12 is the largest that loads.
        {"levels 13", whole_hf("13 1 0 0\n"), {bad_header[0], bad_header[1]}},
        {"levels 15", whole_hf("15 1 0 0\n"), {bad_header[0], bad_header[1]}},
        {"levels 12, the shading too small", whole_hf("12 1 0 0\n"), {"Bad shading dimensions (257x257)"}},
        {"levels -1", header("-1 2 0 1:"), {bad_header[0], bad_header[1]}},
        {"levels past 32 bits", header("4294967312 2 0 1:"), {bad_header[0], bad_header[1]}},
        {"spacing 0", header("7 0 0 1:"), {bad_header[0], bad_header[1]}},
        {"spacing negative", header("7 -2 0 1:"), {bad_header[0], bad_header[1]}},
        {"spacing infinite", header("7 1e39 0 1:"), {bad_header[0], bad_header[1]}},
        {"min infinite", header("7 2 -1e40 1:"), {bad_header[0], bad_header[1]}},
        {"max infinite", header("7 2 0 1e40:"), {bad_header[0], bad_header[1]}},
        {"height range past a float", header("7 2 -3e38 3e38:"), {bad_header[0], bad_header[1]}},
        {"field side past a float", header("7 1e37 0 1:"), {bad_header[0], bad_header[1]}},
        {"no shading file", [](TrackFiles &f) { f.shading_x2.clear(); },
         {"Can't open '" + track + "/shading.ppm'"}},
        {"shading of the wrong size", [n](TrackFiles &f) { f.shading_x2 = ppm_text("P6", n - 1, n, Bytes(256 * 257 * 3)); },
         {"Bad shading dimensions (256x257)"}},
        // The size is refused from the header: no pixel of the huge image is read.
        {"shading claiming a huge size", [](TrackFiles &f) { f.shading_x2 = "P6\n# big\n30000 30000\n255\n"; },
         {"Bad shading dimensions (30000x30000)"}},
        {"shading that is no image", [](TrackFiles &f) { f.shading_x2 = "GIF89a"; }, {"Error reading shading"}},
        {"shading with maxval 0", [n](TrackFiles &f) { f.shading_x2 = "P6 257 257 0\n" + std::string(n * n * 3, 'x'); },
         {"Error reading shading"}},
        {"shading cut short", [](TrackFiles &f) { f.shading_x2.resize(f.shading_x2.size() - 10); },
         {"Error reading shading"}},
        {"halved shading cut short",
         [](TrackFiles &f) {
             // The piece is copied before shading_x2 is cleared. Its 1000 bytes hold a good header
             // and the first pixels, so the failure comes while reading pixels, and clearing the
             // other file is what makes the loader turn to shading.ppm.
             f.shading = f.shading_x2.substr(0, 1000);
             f.shading_x2.clear();
         },
         {"Error reading shading"}},
        {"no tile files", [](TrackFiles &f) { f.tileinfo.clear(); }, {"Can't open '" + track + "/texturelist'"}},
        {"a tileinfo without types", [](TrackFiles &f) { f.tileinfo = "texture @a.png\n"; }, {"No tile types"}},
        {"an empty texturelist",
         [](TrackFiles &f) {
             f.tileinfo.clear();
             f.texturelist = "\n\n";
         },
         {"No tile types"}},
        {"no tilemap", [](TrackFiles &f) { f.has_tilemap = false; }, {"Can't open '" + track + "/tilemap'"}},
        {"short tilemap", [](TrackFiles &f) { f.tilemap.resize(16383); }, {"Short tilemap (16383 of 16384 bytes)"}},
        {"empty tilemap", [](TrackFiles &f) { f.tilemap.clear(); }, {"Short tilemap (0 of 16384 bytes)"}},
        {"shadows of the wrong size", [](TrackFiles &f) { f.shadows = pgm_text(3, 3, Bytes(9)); }, {},
         "Bad shadow dimensions (3x3)\n"},
        {"shadows claiming a huge size", [](TrackFiles &f) { f.shadows = "P5 40000 40000 255\n"; }, {},
         "Bad shadow dimensions (40000x40000)\n"},
        {"shadows that are no grey image", [n](TrackFiles &f) { f.shadows = ppm_text("P6", n, n, Bytes(n * n * 3)); },
         {"Error reading shadows"}},
        {"shadows cut short", [n](TrackFiles &f) { f.shadows = pgm_text(n, n, Bytes(100)); },
         {"Error reading shadows"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TrackFiles files = TrackFiles::standard();
        c.change(files);
        files.write(track);
        // Writing the track creates terrain.hf whatever the header says, so for this case the file
        // is taken away again afterwards.
        if (std::string(c.what) == "no terrain.hf")
            fs::remove(track + "/terrain.hf");
        // Each case starts with no log file, so an entry found below was written by this load and
        // not by an earlier case.
        kova_log_reset();
        fs::remove(log_path_);
        TerrainPtr t = make_terrain();
        t->tile_count = 99;  // a used record is emptied too
        ConsoleCapture capture;
        EXPECT_EQ(terrain_load(t.get(), track.c_str()), 0);
        EXPECT_EQ(as_text(capture.lines()), as_text(c.console));
        expect_empty(*t);
        // Set only for shadows of the wrong size. Those are reported in the log and leave the
        // console empty, while the load fails all the same.
        if (c.log) {
            EXPECT_NE(log_text().find(c.log), std::string::npos) << log_text();
        }
    }
}

TEST_F(TerrainFiles, SaveWritesEveryFileAndLoadsBack)
{
    TrackFiles files = TrackFiles::standard();
    files.write(dir("source"));
    TerrainPtr t = load_ok(dir("source"));
    // Heights moved by the editor: the range is found anew.
    t->heights[5] = -7.25f;
    // Together with the height before it this goes past both ends of the loaded range, -5 to 20,
    // so keeping the old limits would show in the header and in the samples.
    t->heights[900] = 31.5f;
    // Three values for the doubling in shading.ppm: 200 would become 400 and is capped at 255, 127
    // becomes 254, the largest value that fits without the cap, and 1 becomes 2.
    t->shading[0] = 200;
    t->shading[1] = 127;
    t->shading[2] = 1;
    ConsoleCapture capture;
    ASSERT_EQ(terrain_save(t.get(), "saved"), 1) << as_text(capture.lines());
    EXPECT_TRUE(capture.lines().empty()) << as_text(capture.lines());
    EXPECT_EQ(t->min_height, -7.25f);
    EXPECT_EQ(t->max_height, 31.5f);

    const std::string out = home_track("saved");
    auto written = folder_files(out);
    EXPECT_EQ(file_list(written), "shading.ppm shadingx2.ppm terrain.hf terrain.png tilemap ");
    // The header has no ':' because the heights now lie in terrain.png. The range must be written
    // with them, since the samples mean nothing without it.
    EXPECT_EQ(written["terrain.hf"], "7 2.000000 -7.250000 31.500000\n");
    EXPECT_EQ(written["tilemap"], files.tilemap);
    const std::string header = "P6\n257 257\n255\n";
    ASSERT_EQ(written["shading.ppm"].size(), header.size() + 257 * 257 * 3);
    EXPECT_EQ(written["shading.ppm"].substr(0, header.size()), header);
    EXPECT_EQ(written["shadingx2.ppm"].substr(header.size()), std::string(reinterpret_cast<char *>(t->shading), 257 * 257 * 3));
    EXPECT_EQ(static_cast<unsigned char>(written["shading.ppm"][header.size() + 0]), 255);  // doubled, capped
    EXPECT_EQ(static_cast<unsigned char>(written["shading.ppm"][header.size() + 1]), 254);
    EXPECT_EQ(static_cast<unsigned char>(written["shading.ppm"][header.size() + 2]), 2);
    // A second opinion from a separate program, as png_read_gray16 below might share a mistake
    // with the writer. The test needs pngcheck to be installed.
    std::string check = "pngcheck -q '" + out + "/terrain.png' > /dev/null";
    EXPECT_EQ(std::system(check.c_str()), 0) << "pngcheck refuses the height map";
    uint16_t *samples = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(png_read_gray16((out + "/terrain.png").c_str(), &samples, &w, &h), 1);
    EXPECT_EQ(w, 257);
    EXPECT_EQ(h, 257);
    // The lowest height maps to 0 and the highest to 65535, so the samples use the full 16 bits.
    // The array belongs to the caller and is freed below.
    EXPECT_EQ(samples[5], 0);
    EXPECT_EQ(samples[900], 65535);
    std::free(samples);

    // Back in, heights within one step of the 16-bit samples; the shading
    // exact from shadingx2.ppm, or short of its lowest bit from shading.ppm.
    fs::copy_file(dir("source") + "/tileinfo", out + "/tileinfo");
    // A save writes neither tileinfo nor texturelist, and a load fails without one of them, which
    // is why the file was copied over first.
    TerrainPtr back = load_ok("@saved");
    // One step is 38.75 / 65535, about 0.0006. Rounding to the nearest sample is off by at most
    // half of that, and the small addition in the check allows for float arithmetic.
    const float step = (31.5f + 7.25f) / 65535.0f;
    for (int i = 0; i < 257 * 257; i++)
        ASSERT_NEAR(back->heights[i], t->heights[i], step * 0.5f + 1e-5f) << i;
    EXPECT_EQ(0, std::memcmp(back->shading, t->shading, 257 * 257 * 3));
    EXPECT_EQ(0, std::memcmp(back->tilemap, t->tilemap, 128 * 128));
    fs::remove(out + "/shadingx2.ppm");
    TerrainPtr halved = load_ok("@saved");
    // With shadingx2.ppm gone the loader halves shading.ppm. Values up to 127 survive the doubling
    // and halving exactly; larger ones were capped at 255 and all come back as 127, as the 200
    // does.
    for (int i = 0; i < 257 * 257 * 3; i++)
        ASSERT_EQ(halved->shading[i], std::min<int>(t->shading[i], 127)) << i;
}

TEST_F(TerrainFiles, FlatTerrainSavesZeroSamples)
{
    TrackFiles files = TrackFiles::standard();
    // Not zero, so that the zeros expected in the saved image must come from the save. With min
    // and max both 4 every sample stands for height 4, and scaling by the range would mean
    // dividing by zero.
    std::fill(files.samples.begin(), files.samples.end(), 1000);
    files.header = "7 2 4 4:";
    files.write(dir("source"));
    TerrainPtr t = load_ok(dir("source"));
    ASSERT_EQ(terrain_save(t.get(), "flat"), 1);
    const std::string out = home_track("flat");
    EXPECT_EQ(read_file(out + "/terrain.hf"), "7 2.000000 4.000000 4.000000\n");
    uint16_t *samples = nullptr;
    int w = 0, h = 0;
    ASSERT_EQ(png_read_gray16((out + "/terrain.png").c_str(), &samples, &w, &h), 1);
    for (int i = 0; i < w * h; i++)
        ASSERT_EQ(samples[i], 0) << i;
    std::free(samples);
    fs::copy_file(dir("source") + "/tileinfo", out + "/tileinfo");
    TerrainPtr back = load_ok("@flat");
    for (int i = 0; i < 257 * 257; i++)
        ASSERT_EQ(back->heights[i], 4.0f) << i;
}

// A save that cannot write one of its files changes none of the old ones
// and leaves no temporary file behind.
TEST_F(TerrainFiles, FailedSaveKeepsTheOldFiles)
{
    TrackFiles files = TrackFiles::standard();
    files.write(dir("source"));
    TerrainPtr t = load_ok(dir("source"));
    ASSERT_EQ(terrain_save(t.get(), "kept"), 1);
    const std::string out = home_track("kept");
    // Taken after a good save; every failed save below must leave the folder equal to this, in
    // names and in bytes.
    const auto before = folder_files(out);

    struct Case {
        const char *what;
        const char *blocked;  // the temporary name made unusable
        bool dev_full;        // a link to /dev/full (writes fail) instead of a folder (opening fails)
        std::string message;
    };
    // A folder under the temporary name can't be opened for writing, whereas /dev/full opens and
    // then refuses the data as a full disk would. For the height map a failed open is expected to
    // be reported as a write error, unlike for shading.ppm.
    const Case cases[] = {
        {"height map cannot be written", "terrain.png.tmp", false, "Error writing 'terrain.png'"},
        {"shading cannot be opened", "shading.ppm.tmp", false, "Can't open 'shading.ppm'"},
        {"shading runs out of space", "shadingx2.ppm.tmp", true, "Error writing 'shadingx2.ppm'"},
        {"tilemap runs out of space", "tilemap.tmp", true, "Error writing 'tilemap'"},
        {"header runs out of space", "terrain.hf.tmp", true, "Error writing 'terrain.hf'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each round gives the save something new to write, so an old file that was replaced by
        // mistake would differ. Raising all heights by 1 moves the range and with it the text of
        // terrain.hf.
        for (int i = 0; i < 257 * 257; i++)
            t->heights[i] += 1.0f;
        t->shading[7] ^= 0x55;
        // This flips back and forth from case to case. Five cases leave it flipped, which the last
        // check of the test relies on; with an even number of cases the tile map would equal the
        // old one again.
        t->tilemap[3] ^= 1;
        const std::string blocked = out + "/" + c.blocked;
        if (c.dev_full)
            fs::create_symlink("/dev/full", blocked);
        else
            fs::create_directory(blocked);
        ConsoleCapture capture;
        EXPECT_EQ(terrain_save(t.get(), "kept"), 0);
        EXPECT_EQ(as_text(capture.lines()), as_text({c.message}));
        // Only the obstacle itself is removed here, for the link not its target. Any other
        // temporary file left by the save stays and shows up in the list below.
        fs::remove(blocked);
        auto after = folder_files(out);
        EXPECT_EQ(file_list(after), file_list(before));
        for (const auto &[name, bytes] : before)
            EXPECT_TRUE(after[name] == bytes) << name << " was changed";
    }
    // With the way clear again the next save goes through.
    ASSERT_EQ(terrain_save(t.get(), "kept"), 1);
    // Shows that the save really wrote the changed terrain, so the unchanged files above were not
    // just a save that never does anything.
    EXPECT_NE(folder_files(out)["tilemap"], before.at("tilemap"));
}

// Every file is written, but one cannot be put in place: the files put in
// place before it are taken back, the old ones where the track had them and
// removed where it had none. ("tilemap", the fifth of six, is blocked by
// folders: one where its old file would be moved aside, and for a new track
// one where the file itself would go.)
TEST_F(TerrainFiles, SaveThatCannotReplaceAFileTakesBackTheOthers)
{
    TrackFiles files = TrackFiles::standard();
    files.write(dir("source"));
    TerrainPtr t = load_ok(dir("source"));
    ASSERT_EQ(terrain_save(t.get(), "kept"), 1);
    for (int i = 0; i < 257 * 257; i++)
        t->heights[i] += 1.0f;
    t->shading[7] ^= 0x55;
    t->tilemap[3] ^= 1;

    struct Case {
        const char *track;
        // The file inside matters: a folder that isn't empty can't be removed by a plain remove or
        // replaced by a rename, so the save has no easy way to clear it.
        std::vector<const char *> blocked;  // folders made in the track's folder, each holding a file
    };
    const Case cases[] = {
        {"kept", {"tilemap.old"}},
        {"new", {"tilemap", "tilemap.old"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.track);
        const std::string out = home_track(c.track);
        for (const char *name : c.blocked)
            testdata::write_file(out + "/" + name + "/in the way", "x");
        // Taken with the obstacles already in place, so they belong to both lists. For the new
        // track it holds nothing but these folders, and an equal list afterwards means that every
        // file put in place was removed again.
        const auto before = folder_files(out);
        ConsoleCapture capture;
        EXPECT_EQ(terrain_save(t.get(), c.track), 0);
        EXPECT_EQ(as_text(capture.lines()), as_text({"Can't replace 'tilemap'"}));
        auto after = folder_files(out);
        EXPECT_EQ(file_list(after), file_list(before));
        for (const auto &[name, bytes] : before)
            EXPECT_TRUE(after[name] == bytes) << name << " was changed";
        for (const char *name : c.blocked)
            fs::remove_all(out + "/" + name);
    }
    // With the way clear the same save goes through and leaves nothing beside.
    ASSERT_EQ(terrain_save(t.get(), "kept"), 1);
    EXPECT_EQ(file_list(folder_files(home_track("kept"))), "shading.ppm shadingx2.ppm terrain.hf terrain.png tilemap ");
}

TEST_F(TerrainFiles, SaveWithoutAPlaceToGoFails)
{
    TrackFiles files = TrackFiles::standard();
    files.write(dir("source"));
    TerrainPtr t = load_ok(dir("source"));
    // No track, then a track whose folder is a file in both data folders.
    testdata::write_file(home_track("blocked"), "a file");
    testdata::write_file(root_ + "/game/blocked", "a file");
    // The height range is found anew only once terrain.hf is open.
    t->heights[3] = 1000.0f;
    // The cast gives both entries of the list one type; a bare nullptr beside a string would not
    // compile here.
    for (const char *track : {static_cast<const char *>(nullptr), "blocked"}) {
        ConsoleCapture capture;
        EXPECT_EQ(terrain_save(t.get(), track), 0);
        EXPECT_EQ(as_text(capture.lines()), as_text({"Can't open 'terrain.hf'"}));
        // Still the value from the load. The 1000 set above would have raised it had the heights
        // been scanned before the failure.
        EXPECT_EQ(t->max_height, 20.0f);
    }
    EXPECT_EQ(read_file(home_track("blocked")), "a file");
}

// Decals need textures, so these load with GL. Their names are data
// names, as a track's files give them: the textures are made in the home
// data folder.
class TerrainDecals : public TerrainHomeTest {
protected:
    TerrainDecals() : TerrainHomeTest("decals") {}
    // Makes a small RGBA image, 16 x 16 with 8 bits per channel, and returns its name with '@' in
    // front, the form that is looked up in the data folder. It may be called several times, as
    // creating an existing folder is no error.
    std::string texture(const char *name)
    {
        std::vector<unsigned char> pixels(16 * 16 * 4, 128);
        std::filesystem::create_directories(root_ + "/xdg/Rutline");
        std::string path = root_ + "/xdg/Rutline/" + name;
        EXPECT_EQ(png_write_image(path.c_str(), pixels.data(), 16, 16, 4, 8), 1);
        return std::string("@") + name;
    }
};

TEST_F(TerrainDecals, MissingTexturesAreSkippedAndTheRestSaved)
{
    std::string a = texture("a.png"), b = texture("b.png");
    TrackFiles files = TrackFiles::standard();
    // The spacing around the brackets varies on purpose. Of the six lines the second is dropped
    // for its missing texture and the fifth ends the reading, so the sixth is never reached
    // although it is well formed. What stays is a, b, a, with b at index 1.
    files.decals = "[ 10 20 ] 0.5 8 1.5 " + a + "\n"
                   "[30.5 40.25] -1 4 2 " + root_ + "/missing.png\n"
                   "  [50 60]\t3.14159 16 0.5 " + b + "\n"
                   "[1 2] 3 4 5 " + a + "\n"
                   "[ 7 8 ] 9 x 1 " + a + "\n"  // not six items: reading ends here
                   "[1 1] 1 1 1 " + b + "\n";
    files.write(root_ + "/track");
    TerrainPtr t = make_terrain();
    ConsoleCapture capture;
    ASSERT_EQ(terrain_load(t.get(), (root_ + "/track").c_str()), 1) << as_text(capture.lines());
    ASSERT_NE(t->decals.items, nullptr);
    ASSERT_EQ(t->decals.count, 3);
    const Decal *d = static_cast<const Decal *>(dynarray_at(&t->decals, 1));
    EXPECT_EQ(d->x, 50.0f);
    EXPECT_EQ(d->z, 60.0f);
    EXPECT_EQ(d->angle, 3.14159f);
    EXPECT_EQ(d->size, 16.0f);
    EXPECT_EQ(d->aspect, 0.5f);
    EXPECT_EQ(d->sin_angle, std::sin(3.14159f));
    EXPECT_EQ(d->cos_angle, std::cos(3.14159f));
    // Loading the same name again must give the same texture, so the decal can be compared with it
    // directly.
    EXPECT_EQ(d->texture, texture_load(b.c_str()));
    for (int i = 0; i < TERRAIN_DECAL_BUCKETS; i++)
        EXPECT_NE(t->decal_buckets[i].items, nullptr);

    ASSERT_EQ(terrain_save(t.get(), "withdecals"), 1) << as_text(capture.lines());
    // Written in one fixed layout, six decimals and no space inside the brackets, with the '@'
    // name and not the path it stands for. The decal dropped at load is gone for good.
    EXPECT_EQ(read_file(root_ + "/xdg/Rutline/withdecals/decals"),
              "[10.000000 20.000000] 0.500000 8.000000 1.500000 " + a + "\n"
              "[50.000000 60.000000] 3.141590 16.000000 0.500000 " + b + "\n"
              "[1.000000 2.000000] 3.000000 4.000000 5.000000 " + a + "\n");

    // A decal whose texture the cache no longer names is left out; the save
    // still goes through.
    static_cast<Decal *>(dynarray_at(&t->decals, 1))->texture = 0;
    ASSERT_EQ(terrain_save(t.get(), "withdecals"), 1) << as_text(capture.lines());
    EXPECT_EQ(read_file(root_ + "/xdg/Rutline/withdecals/decals"),
              "[10.000000 20.000000] 0.500000 8.000000 1.500000 " + a + "\n"
              "[1.000000 2.000000] 3.000000 4.000000 5.000000 " + a + "\n");
}

// Numbers too large for a float read as infinities: such a decal has no
// place on the ground and is dropped; the entries after it are still read.
TEST_F(TerrainDecals, DecalsThatAreNotFiniteAreDropped)
{
    std::string a = texture("a.png");
    TrackFiles files = TrackFiles::standard();
    // The five lines in the middle each spoil one number: size, x, z, angle and aspect in turn. Of
    // seven decals the first and the last remain, so index 1 must be the one at x = 30.
    files.decals = "[ 10 20 ] 0 4 1 " + a + "\n"
                   "[ 10 20 ] 0 1e39 1 " + a + "\n"
                   "[ 1e39 20 ] 0 4 1 " + a + "\n"
                   "[ 10 -1e39 ] 0 4 1 " + a + "\n"
                   "[ 10 20 ] 1e39 4 1 " + a + "\n"
                   "[ 10 20 ] 0 4 1e39 " + a + "\n"
                   "[ 30 40 ] 0 4 1 " + a + "\n";
    files.write(root_ + "/track");
    TerrainPtr t = make_terrain();
    ConsoleCapture capture;
    ASSERT_EQ(terrain_load(t.get(), (root_ + "/track").c_str()), 1) << as_text(capture.lines());
    ASSERT_EQ(t->decals.count, 2);
    EXPECT_EQ(static_cast<const Decal *>(dynarray_at(&t->decals, 1))->x, 30.0f);
    // The buckets are a second listing of the decals, so their counts must add up to the two that
    // were kept; a dropped decal that was still put in a bucket would make the sum larger.
    int listed = 0;
    for (const DynArray &bucket : t->decal_buckets)
        listed += bucket.count;
    EXPECT_EQ(listed, 2);
}

TEST_F(TerrainDecals, TrackWithoutDecalsSavesNone)
{
    TrackFiles files = TrackFiles::standard();
    files.write(root_ + "/track");
    TerrainPtr t = make_terrain();
    ASSERT_EQ(terrain_load(t.get(), (root_ + "/track").c_str()), 1);
    EXPECT_EQ(t->decals.items, nullptr);
    ASSERT_EQ(terrain_save(t.get(), "nodecals"), 1);
    // A track without decals gets no file at all, not an empty one.
    EXPECT_FALSE(fs::exists(root_ + "/xdg/Rutline/nodecals/decals"));
}
