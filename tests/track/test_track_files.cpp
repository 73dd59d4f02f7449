// The track's object files read and written: timing_gates, billboards and
// statues saved and loaded back, failed writes, names kept through failed
// loads, and tables of damaged timing, flagger and lighting files.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "resources/shape.h"
#include "resources/texture.h"
#include "resources/vec3.h"
#include "track/track_files.h"
#include "track_fixture.h"

using namespace track_test;
using terrain_test::as_text;
using terrain_test::ConsoleCapture;
using testsupport::read_file;

namespace {

// A copy by value of the timing and start gate state, which therefore outlives free_track and can
// be compared with what a later load gives.
struct TimingRecords {
    std::vector<float> gates;  // every field of every gate
    std::vector<int> laps;
    int counts[5];
    std::vector<float> slots;
};

TimingRecords timing_records()
{
    TimingRecords r{};
    for (int i = 0; i < track_timing.gate_count; i++) {
        const TimingGate &g = track_timing.gates[i];
        // Seven floats for each gate, so a difference at index 9 belongs to the second gate's z.
        r.gates.insert(r.gates.end(), {g.centre[0], g.centre[1], g.centre[2], g.direction[0], g.direction[1],
                                       g.direction[2], g.radius});
    }
    // One array holds the first lap's entries with the normal lap's right behind them: with 4 and
    // 2 entries the normal lap starts at index 4, and 6 are copied.
    for (int i = 0; i < track_timing.first_lap_gates + track_timing.lap_gate_count; i++)
        r.laps.push_back(track_timing.lap_gates[i]);
    int counts[5] = {track_timing.gate_count, track_timing.first_lap_gates, track_timing.lap_gate_count,
                     track_timing.first_lap_sections, track_timing.lap_sections};
    std::memcpy(r.counts, counts, sizeof counts);
    for (int i = 0; i < start_gates.count; i++)
        r.slots.insert(r.slots.end(), {start_gates.positions[i][0], start_gates.positions[i][1],
                                       start_gates.positions[i][2], start_gates.angles[i]});
    return r;
}

// The file objects as text, every field that is saved or made from them.
std::string object_records()
{
    std::string out;
    char line[4096];
    // Starts at the first billboard that came from the file. Objects with a lower index are not
    // part of the file and are not compared.
    for (int i = track_objects.first_file_billboard; i < track_objects.billboards.count; i++) {
        const Billboard *b = track_billboard(i);
        // The %a format writes a float exactly, in hexadecimal, so equal text means equal values
        // and not merely values that round alike. The texture name must be set, since %s cannot
        // take a null pointer.
        std::snprintf(line, sizeof line, "B %a %a %a %a %a %a %u %u %u %u %s\n", b->position[0], b->position[1],
                      b->position[2], b->height, b->y_offset, b->aspect, b->color[0], b->color[1], b->color[2],
                      b->color[3], b->texture_name);
        out += line;
    }
    for (int i = track_objects.first_file_statue; i < track_objects.statues.count; i++) {
        const Statue *s = track_statue(i);
        // One element of the orientation matrix stands in for the whole, as it is worked out from
        // the angle and the ground. A statue without a shape name is written with "-".
        std::snprintf(line, sizeof line, "S %a %a %a %a %a %a %s %s %s\n", s->position[0], s->position[1],
                      s->position[2], s->y_offset, s->angle, s->orientation[1][2], s->model_name, s->texture_name,
                      s->shape_name ? s->shape_name : "-");
        out += line;
    }
    return out;
}

class TrackFilesTest : public TrackTest {
protected:
    // Reads from the home folder of the track that hook_track_name names at that moment, so a
    // track must be loaded and its name set before this is called.
    std::string saved(const char *name) const { return read_file(home_track(hook_track_name) + "/" + name); }
    std::string path_of(const std::string &name) const { return root_ + "/" + name; }
    // A file of the given text outside the data folders, by its plain path.
    std::string file_with(const std::string &text) const
    {
        // The same file is overwritten by each call. The text of an earlier call must have been
        // read before the next call is made, as the path alone no longer leads to it.
        testdata::write_file(path_of("input"), text);
        return path_of("input");
    }
};

}  // namespace

TEST_F(TrackFilesTest, SaveThenLoadGivesEqualRecordsAndTheSameBytes)
{
    ASSERT_EQ(load("rabbithill"), 1);
    TimingRecords timing = timing_records();
    std::string objects = object_records();
    // Without any gates the comparisons below would compare empty lists and prove nothing.
    ASSERT_GT(timing.gates.size(), 0u);

    ConsoleCapture capture;
    ASSERT_EQ(save_timing_gates(), 1) << as_text(capture.lines());
    ASSERT_EQ(save_billboards(), 1) << as_text(capture.lines());
    ASSERT_EQ(save_statues(), 1) << as_text(capture.lines());
    const char *files[] = {"timing_gates", "billboards", "statues"};
    std::string first[3];
    for (int i = 0; i < 3; i++) {
        first[i] = saved(files[i]);
        // The data set's files already are what a save writes.
        EXPECT_TRUE(first[i] == read_file(game_file(std::string("rabbithill/") + files[i]))) << files[i];
    }

    // The first track is released before the second load, so the records that follow can only come
    // from the files.
    free_track();
    ASSERT_EQ(load("rabbithill"), 1);  // the saved files, in the home folder, come first
    // Saving writes six decimals. The floats still agree exactly because the data set's files
    // already have that form, so the same digits are read both times.
    TimingRecords again = timing_records();
    EXPECT_EQ(again.gates, timing.gates);
    EXPECT_EQ(again.laps, timing.laps);
    EXPECT_EQ(0, std::memcmp(again.counts, timing.counts, sizeof timing.counts));
    EXPECT_EQ(again.slots, timing.slots);
    EXPECT_EQ(object_records(), objects);

    // Saving what was read from a saved file must change nothing, or the files would drift a
    // little with each save in the editor.
    ASSERT_EQ(save_timing_gates(), 1);
    ASSERT_EQ(save_billboards(), 1);
    ASSERT_EQ(save_statues(), 1);
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(saved(files[i]) == first[i]) << files[i] << " differs on the second save";
}

TEST_F(TrackFilesTest, LapEntriesAreSavedAsStoredWithTheUntimedMark)
{
    // There are gates 0 to 2, so the entry 3 is brought down to 2. The entry 100002 is gate 2 with
    // 100000 added as the untimed mark, and both parts must survive the load and the save.
    write_track("marked", "checkpoints:\n10 [1 0 1] [0 0 1]\n10 [2 0 2] [0 0 1]\n10 [3 0 3] [0 0 1]\n"
                          "firstlap:\n0 1 100002 3\nnormallap:\n1 100002\n");
    ASSERT_EQ(load("marked"), 1);
    ASSERT_EQ(save_timing_gates(), 1);
    // Numbers come back with six decimals, and each lap entry is followed by a space, the last one
    // of a line included.
    EXPECT_EQ(saved("timing_gates"), "checkpoints:\n"
                                     "10.000000 [1.000000 0.000000 1.000000] [0.000000 0.000000 1.000000]\n"
                                     "10.000000 [2.000000 0.000000 2.000000] [0.000000 0.000000 1.000000]\n"
                                     "10.000000 [3.000000 0.000000 3.000000] [0.000000 0.000000 1.000000]\n"
                                     "firstlap:\n0 1 100002 2 \nnormallap:\n1 100002 \n");
}

TEST_F(TrackFilesTest, FailedWriteKeepsTheOldFileAndSaysSo)
{
    ASSERT_EQ(load("practice"), 1);
    struct Saver {
        const char *file;
        int (*save)();
    };
    for (const Saver &saver : {Saver{"timing_gates", save_timing_gates}, Saver{"billboards", save_billboards},
                               Saver{"statues", save_statues}}) {
        SCOPED_TRACE(saver.file);
        // A first good save puts a file in the home folder; without it there would be no old file
        // for the failed write to spare.
        ASSERT_EQ(saver.save(), 1);
        std::string before = saved(saver.file);
        ASSERT_GT(before.size(), 20u);
        // All three kinds of object are changed in each round, so whichever file is being saved
        // has something new in it. That is what makes the last comparison of the round able to
        // tell the old file from the new one.
        track_timing.gates[0].radius += 1.0f;
        track_billboard(track_objects.first_file_billboard)->height += 1.0f;
        track_statue(track_objects.first_file_statue)->angle += 1.0f;

        ConsoleCapture capture;
        // Makes the next write fail part of the way. It has to go back to -1 before the second
        // save, which is expected to succeed.
        file_write_fail_after = 10;
        EXPECT_EQ(saver.save(), 0);
        file_write_fail_after = -1;
        EXPECT_EQ(as_text(capture.lines()), std::string("[Error writing '") + saver.file + "']");
        EXPECT_TRUE(saved(saver.file) == before) << "the old file stays";
        // The same save now works, which shows that the failure left nothing behind that blocks a
        // later one.
        EXPECT_EQ(saver.save(), 1);
        EXPECT_FALSE(saved(saver.file) == before);
    }
    // No track to save into.
    const char *name = hook_track_name;
    // Without a track name there is no folder to save into. The name is kept and put back at the
    // end, so that the loaded track has it again when the test is torn down.
    hook_track_name = nullptr;
    ConsoleCapture capture;
    EXPECT_EQ(save_statues(), 0);
    EXPECT_EQ(as_text(capture.lines()), "[Can't open 'statues']");
    hook_track_name = name;
}

TEST_F(TrackFilesTest, ObjectsWhoseFilesFailKeepTheirNamesWhenSaved)
{
    // The numbers already have six decimals and the colour is in lower-case hex, the form a save
    // writes, so that the saved text can be compared byte for byte.
    const std::string billboards = "[10.000000 0.500000 10.000000] 5.000000 1.000000 #ff8000#@nosuch.png\n"
                                   "[20.000000 0.000000 20.000000] 5.000000 1.000000 @billboards/banner.png\n"
                                   "[30.000000 0.000000 30.000000] 5.000000 1.000000 !@nosuch-either.png\n";
    // Three ways to go without something: all files missing, a model and shape left out by the
    // words NULL and null, and nothing missing at all. Each must be written back in its own words.
    const std::string statues = "[30.000000 0.000000 30.000000] 0.500000 @nosuch.zm @nosuch.png @nosuch.shp\n"
                                "[40.000000 1.000000 40.000000] 0.500000 NULL @tree.png null\n"
                                "[50.000000 0.000000 50.000000] -7.000000 @tree.zm @tree.png @tree.shp\n";
    write_track("missing-files", "", billboards, statues);
    std::vector<std::string> console;
    ASSERT_EQ(load("missing-files", &console), 1);
    EXPECT_NE(as_text(console).find("Warning: missing shape file @nosuch.shp"), std::string::npos) << as_text(console);
    const Statue *missing = track_statue(track_objects.first_file_statue);
    // A file that fails leaves its pointer null or its texture id 0, but the object itself stays
    // in the list at its place. Code that goes through the statues has to expect such gaps.
    EXPECT_EQ(missing->model, nullptr);
    EXPECT_EQ(missing->texture, 0u);
    EXPECT_EQ(missing->shape, nullptr);
    EXPECT_EQ(track_billboard(track_objects.first_file_billboard)->texture, 0u);
    EXPECT_NE(track_billboard(track_objects.first_file_billboard + 1)->texture, 0u);

    ASSERT_EQ(save_billboards(), 1);
    ASSERT_EQ(save_statues(), 1);
    EXPECT_EQ(saved("billboards"), billboards);
    EXPECT_EQ(saved("statues"), statues);
}

// Statue model and shape names are data file names: an absolute path, a
// path with "..", a pipe or a device is not opened (a pipe would block the
// loading for good); the statue stands without model or shape and keeps
// its names for saving.
TEST_F(TrackFilesTest, StatueNamesOpenOnlyDataFiles)
{
    // The number serves as both x and z and gets its six decimals here, so 10 becomes "10.000000",
    // just as a save writes it.
    auto entry = [](int at, const std::string &model, const std::string &shape) {
        std::string place = std::to_string(at) + ".000000";
        return "[" + place + " 0.000000 " + place + "] 0.500000 " + model + " @tree.png " + shape + "\n";
    };
    // In order: a pipe as shape, a pipe as model, absolute paths, paths with "..", a device, and
    // last a statue whose two names are both in order. The last one shows that the refusals before
    // it do not stop the reading.
    const std::string statues = entry(10, "@tree.zm", "@odd-names/pipe.shp") +
                                entry(20, "@odd-names/pipe.zm", "null") +
                                entry(30, game_file("tree.zm"), game_file("tree.shp")) +
                                entry(40, "@odd-names/../tree.zm", "@odd-names/../tree.shp") +
                                entry(50, "/dev/stdin", "/dev/stdin") + entry(60, "@tree.zm", "@tree.shp");
    write_track("odd-names", "", "", statues);
    // The pipes are made after write_track, which provides the folder they go into.
    for (const char *pipe : {"pipe.shp", "pipe.zm"})
        ASSERT_EQ(mkfifo((home_track("odd-names") + "/" + pipe).c_str(), 0600), 0);

    // A writer that comes whenever a reader waits at a pipe: a loader that
    // opens one is let go at once, and counted.
    std::atomic<bool> loaded{false};
    std::atomic<int> readers{0};
    std::thread writer([&] {
        while (!loaded) {
            for (const char *pipe : {"pipe.shp", "pipe.zm"}) {
                // Opening a pipe for writing with O_NONBLOCK fails as long as nobody has it open
                // for reading, so a valid descriptor proves that a reader was there. Closing it
                // gives that reader an end of file instead of an endless wait.
                int fd = open((home_track("odd-names") + "/" + pipe).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    readers++;
                    close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::string> console;
    int result = load("odd-names", &console);
    // The flag must be set before the join, or the writer would loop for good. The check of the
    // result waits until after the join, because leaving the test with the thread still running
    // would end the whole program.
    loaded = true;
    writer.join();
    ASSERT_EQ(result, 1);
    EXPECT_EQ(readers, 0) << "the loader opened a pipe";

    int first = track_objects.first_file_statue;
    ASSERT_EQ(track_objects.statues.count - first, 6);
    for (int i = 0; i < 5; i++) {
        SCOPED_TRACE(i);
        const Statue *s = track_statue(first + i);
        // All five lack a shape: the second asked for none, and the other four names were refused.
        EXPECT_EQ(s->shape, nullptr);
        EXPECT_EQ(s->model == nullptr, i > 0) << "only the first has a model it may open";
    }
    const Statue *good = track_statue(first + 5);
    EXPECT_NE(good->model, nullptr);
    EXPECT_NE(good->shape, nullptr);
    EXPECT_NE(as_text(console).find("Warning: missing shape file /dev/stdin"), std::string::npos) << as_text(console);
    // The refused names are saved unchanged, so a track with such names is not altered by opening
    // and saving it.
    ASSERT_EQ(save_statues(), 1);
    EXPECT_EQ(saved("statues"), statues);
}

// Texture names are data file names too: the billboards', the statues'
// (and the maps made from them), the flaggers', the sky's and flares', the
// tiles' and roosts' and the decals'. A pipe of any of these names is not
// opened; the objects keep their names for saving.
TEST_F(TrackFilesTest, TextureNamesOpenOnlyDataFiles)
{
    // Some of these names appear in none of the files below. The loader makes "plain_norm.png" and
    // "plain_spec.png" from the statue texture "plain.png", and "variant.png" comes from the call
    // of texture_load_variant after the load.
    const std::vector<std::string> pipes = {"bb.png",    "st.png",    "plain_norm.png", "plain_spec.png", "f0.png",
                                            "f1.png",    "f2.png",    "f3.png",         "f4.png",         "g0.png",
                                            "g1.png",    "g2.png",    "g3.png",         "c0.png",         "c1.png",
                                            "sky.png",   "flare.png", "tile.png",       "roost.png",      "decal.png",
                                            "variant.png"};
    const std::string billboards = "[30.000000 0.000000 30.000000] 5.000000 1.000000 @odd-textures/bb.png\n"
                                   "[40.000000 0.000000 40.000000] 5.000000 1.000000 /dev/stdin\n";
    const std::string statues = "[10.000000 0.000000 10.000000] 0.500000 NULL @odd-textures/st.png null\n"
                                "[20.000000 0.000000 20.000000] 0.500000 NULL @odd-textures/plain.png null\n"
                                "[30.000000 0.000000 30.000000] 0.500000 NULL /dev/stdin null\n";
    // One line each for the start, finish and corner flagger, with five, four and two pictures.
    // Each picture has a pipe of its own, so a count shows which of them was opened.
    const std::string flaggers = "[0 0 0] [1 0 1] 5 1 2 @odd-textures/f0.png @odd-textures/f1.png @odd-textures/f2.png "
                                 "@odd-textures/f3.png @odd-textures/f4.png\n"
                                 "[0 0 0] 5 1 @odd-textures/g0.png @odd-textures/g1.png @odd-textures/g2.png "
                                 "@odd-textures/g3.png\n"
                                 "[0 0 0] 5 1 0 0 0 0 @odd-textures/c0.png @odd-textures/c1.png\n";
    const std::string lighting = "sky_n @odd-textures/sky.png\nsky_e /dev/stdin\n"
                                 "flare_element [0 0] [1 1 1] 1 @odd-textures/flare.png\nflare_point [1 2 3]\n";
    write_track("odd-textures", "", billboards, statues, flaggers, lighting);
    const std::string folder = home_track("odd-textures");
    // The tile and decal files are written next to what write_track made, so they have to come
    // after it and before the load.
    testdata::write_file(folder + "/tileinfo",
                         "texture @odd-textures/tile.png\nroost texture=@odd-textures/roost.png\naddtile\n"
                         "texture @b.png\naddtile\ntexture @c.png\naddtile\n");
    testdata::write_file(folder + "/decals", "[ 10 20 ] 0.5 8 1.5 @odd-textures/decal.png\n"
                                             "[ 10 20 ] 0.5 8 1.5 /dev/stdin\n");
    for (const std::string &pipe : pipes)
        ASSERT_EQ(mkfifo((folder + "/" + pipe).c_str(), 0600), 0) << pipe;

    // A writer that comes whenever a reader waits at a pipe: a loader that
    // opens one is let go at once, and counted by name.
    std::atomic<bool> loaded{false};
    // Sized once for all the pipes, as atomics cannot be moved when a vector grows. The counters
    // start at zero.
    std::vector<std::atomic<int>> readers(pipes.size());
    std::thread writer([&] {
        while (!loaded) {
            for (size_t i = 0; i < pipes.size(); i++) {
                int fd = open((folder + "/" + pipes[i]).c_str(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) {
                    readers[i]++;
                    close(fd);
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::vector<std::string> console;
    int result = load("odd-textures", &console);
    // Swapping the ending "-big.png" for ".png" leads to the pipe "variant.png". The call is made
    // while the writer still runs, so an opened pipe would be counted and not hang the test.
    unsigned variant = texture_load_variant("@odd-textures/variant-big.png", "-big.png", ".png");
    loaded = true;
    writer.join();
    ASSERT_EQ(result, 1);
    for (size_t i = 0; i < pipes.size(); i++)
        EXPECT_EQ(readers[i], 0) << "the loader opened the pipe " << pipes[i];

    EXPECT_EQ(variant, 0u);
    for (int i = track_objects.first_file_billboard; i < track_objects.billboards.count; i++)
        EXPECT_EQ(track_billboard(i)->texture, 0u) << i;
    ASSERT_EQ(track_objects.statues.count - track_objects.first_file_statue, 3);
    for (int i = track_objects.first_file_statue; i < track_objects.statues.count; i++) {
        const Statue *s = track_statue(i);
        EXPECT_EQ(s->texture, 0u) << i;
        // The two maps are looked for under names made from the statue's texture, so they need the
        // same refusal as the texture itself.
        EXPECT_EQ(s->normal_map, 0u) << i;
        EXPECT_EQ(s->specular_map, 0u) << i;
    }
    for (unsigned id : start_flagger.textures)
        EXPECT_EQ(id, 0u);
    for (unsigned id : finish_flagger.textures)
        EXPECT_EQ(id, 0u);
    ASSERT_EQ(corner_flaggers.count, 1);
    // The corner flagger is kept although neither of its pictures loads; only the texture ids are
    // 0.
    const CornerFlagger *corner = static_cast<const CornerFlagger *>(dynarray_at(&corner_flaggers, 0));
    EXPECT_EQ(corner->texture, 0u);
    EXPECT_EQ(corner->warning_texture, 0u);
    // A sky face whose texture does not load has the default sky's.
    EXPECT_EQ(sky_textures[0], texture_load("@sky-n.ppm"));
    EXPECT_EQ(sky_textures[1], texture_load("@sky-e.ppm"));
    ASSERT_EQ(lens_flares.count, 1);
    EXPECT_EQ(static_cast<const LensFlare *>(dynarray_at(&lens_flares, 0))->element_textures[0], 0u);
    // A decal without a texture is dropped, unlike the billboards and statues, which stay in their
    // lists and keep their names.
    EXPECT_EQ(track_terrain()->decals.count, 0);

    ASSERT_EQ(save_billboards(), 1);
    ASSERT_EQ(save_statues(), 1);
    EXPECT_EQ(saved("billboards"), billboards);
    EXPECT_EQ(saved("statues"), statues);
}

TEST_F(TrackFilesTest, DamagedTimingFiles)
{
    const std::string three_gates = "checkpoints:\n10 [1 0 1] [0 0 1]\n10 [2 0 2] [0 0 1]\n10 [3 0 3] [0 0 1]\n";
    // Repeats one entry n times, to build files just at and just beyond the limits of 256 gates
    // and 40 starting gates.
    auto many = [](int n, const std::string &entry) {
        std::string text;
        for (int i = 0; i < n; i++)
            text += entry;
        return text;
    };
    // The timing is taken whole or not at all: if a lap list is missing, empty or has no timed
    // section, the expected gates, laps and sections are all zero. Starting gates read before that
    // point are kept, so slots can be above zero while gates is 0.
    struct Case {
        const char *what;
        std::string text;
        int gates, slots;
        std::vector<int> laps;  // first lap, then normal lap
        int first_lap_gates, first_sections, lap_sections;
    };
    // In the second case 3 becomes gate 2, and of the four first-lap entries only 100002 is
    // untimed, which leaves 3 sections. In the third, negative entries become 0 and 7 becomes 2.
    // The entry 200001 becomes 100001: the remainder 1 with the untimed mark. For 2147483647 the
    // remainder 83647 is brought down to 2, giving 100002. With 256 gates, 300 becomes 255.
    const Case cases[] = {
        {"only checkpoints", three_gates, 0, 0, {}, 0, 0, 0},
        {"entries brought into range", three_gates + "firstlap:\n0 1 100002 3\nnormallap:\n1 2\n", 3, 0,
         {0, 1, 100002, 2, 1, 2}, 4, 3, 2},
        {"negative and oversized entries",
         three_gates + "firstlap:\n-5 7 200001 2147483647 -2147483648\nnormallap:\n-1 100000\n", 3, 0,
         {0, 2, 100001, 100002, 0, 0, 100000}, 5, 3, 1},
        {"a lap without timed sections", three_gates + "firstlap:\n100000 100001\nnormallap:\n1 2\n", 0, 0, {}, 0, 0, 0},
        {"an empty normal lap", three_gates + "firstlap:\n0 1 2\nnormallap:\n", 0, 0, {}, 0, 0, 0},
        {"a truncated lap list", three_gates + "firstlap:\n0 1", 0, 0, {}, 0, 0, 0},
        {"300 gates: the list ends at 256 and the lap lists are not found",
         "checkpoints:\n" + many(300, "10 [1 0 1] [0 0 1]\n") + "firstlap:\n0\nnormallap:\n0\n", 0, 0, {}, 0, 0, 0},
        {"256 gates", "checkpoints:\n" + many(256, "10 [1 0 1] [0 0 1]\n") + "firstlap:\n0 300\nnormallap:\n255\n", 256,
         0, {0, 255, 255}, 2, 2, 1},
        {"41 starting gates: the 41st ends the file",
         "startinggate:\n" + many(41, "[1 2 3] 0.5\n") + three_gates + "firstlap:\n0\nnormallap:\n0\n", 0, 40, {}, 0, 0, 0},
        {"a truncated starting gate", "startinggate:\n[1 2 3] 0.5\n[4 5", 0, 1, {}, 0, 0, 0},
        {"a number out of range ends the gates", "checkpoints:\n10 [1e999 0 0] [0 0 1]\nfirstlap:\n0\nnormallap:\n0\n",
         0, 0, {}, 0, 0, 0},
        {"no starting gates, one gate", "checkpoints:\n10 [1 0 1] [0 0 1]\nfirstlap:\n0\nnormallap:\n0\n", 1, 0, {0, 0},
         1, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install_hooks();
        const std::string file = file_with(c.text);
        // The race server's count of the lap lists reads the same file the
        // same way, and places no starting gate.
        int first = -1, normal = -1;
        // Both counts start at -1, so the comparisons with the loaded track below also show that
        // they are set to 0 when the file gives no gates.
        EXPECT_EQ(count_lap_gates(file.c_str(), &first, &normal), c.gates > 0);
        // Checked before load_timing_gates, which does place the starting gates.
        EXPECT_EQ(start_gates.count, 0);
        load_timing_gates(file.c_str());
        EXPECT_EQ(first, track_timing.first_lap_gates);
        EXPECT_EQ(normal, track_timing.lap_gate_count);
        EXPECT_EQ(track_timing.gate_count, c.gates);
        EXPECT_EQ(start_gates.count, c.slots);
        std::vector<int> laps;
        for (int i = 0; i < track_timing.first_lap_gates + track_timing.lap_gate_count; i++)
            laps.push_back(track_timing.lap_gates[i]);
        EXPECT_EQ(laps, c.laps);
        EXPECT_EQ(track_timing.first_lap_gates, c.first_lap_gates);
        EXPECT_EQ(track_timing.first_lap_sections, c.first_sections);
        EXPECT_EQ(track_timing.lap_sections, c.lap_sections);
        // The lines of the gates are created once for a track with timing and not at all without
        // it.
        EXPECT_EQ(hook_calls.lines_creates, c.gates > 0 ? 1 : 0);
        if (c.gates == 0) {
            EXPECT_EQ(track_timing.gates, nullptr);
        }
        // Releases the case's gates and slots, so that the next case's first check finds no
        // starting gates.
        free_track();
    }
    // The case before was freed, and neither count can be negative, so a sum of 0 shows that a
    // file that is not there adds nothing.
    load_timing_gates(path_of("no-such-file").c_str());
    EXPECT_EQ(start_gates.count + track_timing.gate_count, 0);
}

TEST_F(TrackFilesTest, StartGateStatueStandsBehindItsSlot)
{
    load_timing_gates(file_with("startinggate:\n[100 2 50] 0\n[200 0 80] 1.5707963\ncheckpoints:\n").c_str());
    ASSERT_EQ(start_gates.count, 2);
    // A slot stores the index of its statue, which is looked up through track_statue like that of
    // any other statue.
    const Statue *gate = track_statue(start_gates.statues[0]);
    ASSERT_NE(gate, nullptr);
    EXPECT_FLOAT_EQ(gate->position[0], 100.0f);
    EXPECT_FLOAT_EQ(gate->position[1], 2.0f);  // no terrain: only its height above the ground
    EXPECT_FLOAT_EQ(gate->y_offset, 2.0f);
    // The statue stands 3 ft behind the slot, against the direction it faces. At angle 0 that is
    // along z, 50 - 3 = 47; after a quarter turn it is along x, so the second one goes from 200 to
    // 197.
    EXPECT_FLOAT_EQ(gate->position[2], 47.0f);
    EXPECT_NE(gate->model, nullptr);
    EXPECT_NE(gate->shape, nullptr);
    const Statue *turned = track_statue(start_gates.statues[1]);
    // A small error is allowed here because the angle in the file is only close to a quarter turn,
    // so its cosine is not quite zero.
    EXPECT_NEAR(turned->position[0], 197.0f, 1e-4f);
    EXPECT_NEAR(turned->position[2], 80.0f, 1e-4f);
    EXPECT_EQ(track_timing.gate_count, 0) << "no gates, no timing; the slots stay";
}

TEST_F(TrackFilesTest, DamagedFlaggerFiles)
{
    // The two points are where the flagger stands and where he walks to, followed by the height, a
    // second size and the walking time. The finish flagger has one point and no walking time.
    const std::string start = "[10 0 20] [30 1 20] 7 0.5 2.5 @s0.png @s1.png @s2.png @s3.png @s4.png\n";
    const std::string finish = "[40 0 50] 6 0.4 @f0.png @f1.png @f2.png @f3.png\n";
    struct Case {
        const char *what;
        std::string text;
        bool start, finish;
        // One list of four gates for each corner flagger that is kept, in file order; flaggers
        // that are dropped have no entry.
        std::vector<std::vector<int>> corner_gates;
    };
    // With five gates, 7 comes down to 4 and -3 comes up to -1, the entry for no gate. A line
    // short of a field drops its own flagger and leaves those before it: with one gate too few,
    // the picture name stands where a number is expected.
    const Case cases[] = {
        {"only the start flagger", start, true, false, {}},
        {"a start flagger short of a picture", "[10 0 20] [30 1 20] 7 0.5 2.5 @s0.png @s1.png\n", false, false, {}},
        {"corner gates brought into range",
         start + finish + "[1 0 1] 7 0.5 7 -3 4 -1 @c.png @cw.png\n[2 0 2] 7 0.5 0 1 2 3 @c.png @cw.png\n", true, true,
         {{4, -1, 4, -1}, {0, 1, 2, 3}}},
        {"a corner flagger short of its warning picture",
         start + finish + "[1 0 1] 7 0.5 0 1 -1 -1 @c.png @cw.png\n[2 0 2] 7 0.5 0 1 -1 -1 @c.png\n", true, true,
         {{0, 1, -1, -1}}},
        {"a corner flagger short of a gate", start + finish + "[1 0 1] 7 0.5 0 1 2 @c.png @cw.png\n", true, true, {}},
        {"an empty file", "", false, false, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        install_hooks();
        // Five gates for the corner flaggers to watch.
        std::string gates = "checkpoints:\n";
        for (int i = 0; i < 5; i++)
            gates += "10 [1 0 1] [0 0 1]\n";
        // The gates are loaded first because the corner gates are brought into the range of the
        // gates there are. Both texts go through the same input file, which works because this one
        // has been read before the next is written.
        load_timing_gates(file_with(gates + "firstlap:\n0\nnormallap:\n0\n").c_str());
        ASSERT_EQ(track_timing.gate_count, 5);
        load_flaggers(file_with(c.text).c_str());
        // A billboard index below 0 means that there is no such flagger.
        EXPECT_EQ(start_flagger.billboard >= 0, c.start);
        EXPECT_EQ(finish_flagger.billboard >= 0, c.finish);
        if (c.start) {
            const Billboard *b = track_billboard(start_flagger.billboard);
            EXPECT_EQ(b->position[0], 10.0f);
            EXPECT_EQ(b->height, 7.0f);
            EXPECT_STREQ(b->texture_name, "@s0.png");
            EXPECT_EQ(start_flagger.walk_to[0], 30.0f);
            EXPECT_EQ(start_flagger.walk_to[1], 1.0f);
            EXPECT_EQ(start_flagger.walk_time, 2.5f);
        } else {
            // Without a complete start flagger the walking time has its default of 1 and not the
            // 2.5 of the damaged line.
            EXPECT_EQ(start_flagger.walk_time, 1.0f);
        }
        // The counts must agree before the loop, which uses the flagger's index to look into the
        // expected list.
        ASSERT_EQ(corner_flaggers.count, static_cast<int>(c.corner_gates.size()));
        for (int i = 0; i < corner_flaggers.count; i++) {
            const CornerFlagger *f = static_cast<const CornerFlagger *>(dynarray_at(&corner_flaggers, i));
            EXPECT_EQ(std::vector<int>(f->gates, f->gates + 4), c.corner_gates[static_cast<size_t>(i)]);
            EXPECT_STREQ(track_billboard(f->billboard)->texture_name, "@c.png");
        }
        free_track();
    }
}

TEST_F(TrackFilesTest, DamagedLightingFiles)
{
    // The default sun points along (1, 1, 1), so each part of the unit vector is 1 / sqrt(3),
    // about 0.577.
    const float third = 1.0f / std::sqrt(3.0f);
    struct Case {
        const char *what;
        std::string text;
        std::vector<float> sun;
        float fog;
        // The length of the list is the number of flares expected, and each value is how many
        // elements that flare has. An entry of 0 is a flare without elements, which is not the
        // same as no flare.
        std::vector<int> flare_elements;  // per flare appended
        const char *console;
    };
    std::string nine, flare_line = "flare_element [ 0 1 ] [ 1 0.5 0.25 ] 0.2 @flares/glow.png\n";
    for (int i = 0; i < 9; i++)
        nine += flare_line;
    // In "[ 0 2" the missing third number keeps its default 1, so (0, 2, 1) divided by sqrt(5)
    // gives 0, 0.894 and 0.447. The square of 1e20 is 1e40, beyond a float, and that of 1e-30
    // vanishes in one, yet both vectors still give a proper direction. After "bogus" the fog line
    // is not read, so the fog stays 0.
    const Case cases[] = {
        {"an unknown identifier ends the reading",
         "sun_vector [0 1 0]\nbogus 1 2 3\nfog [0.5 0.5 0.5] 0.01\n", {0, 1, 0}, 0.0f, {},
         "[Error reading lighting: Unknown identifier 'bogus']"},
        {"a ninth flare element is ignored", nine + "flare_vector [ 0 1 0 ]\n", {third, third, third}, 0.0f, {8}, ""},
        {"a flare point without numbers", "flare_point\n", {third, third, third}, 0.0f, {0}, ""},
        {"an unfinished flare is dropped", flare_line + "flare_point [1 2 3]\n" + flare_line, {third, third, third},
         0.0f, {1}, ""},
        {"a vector keeps the numbers read", "sun_vector [ 0 2\n", {0, 2 / std::sqrt(5.0f), 1 / std::sqrt(5.0f)}, 0.0f,
         {}, ""},
        {"fog needs all four numbers", "fog [ 0.5 0.5 0.5 ]\n", {third, third, third}, 0.0f, {}, ""},
        {"blank lines, tabs and carriage returns", "\n\t  \n\tfog\t[ 0.5 0.5 0.5 ] 0.002\r\n", {third, third, third},
         0.002f, {}, ""},
        {"a sun vector whose float square overflows", "sun_vector [1e20 1e20 0]\n",
         {1 / std::sqrt(2.0f), 1 / std::sqrt(2.0f), 0}, 0.0f, {}, ""},
        {"a sun vector whose float square underflows", "sun_vector [0 1e-30 0]\n", {0, 1, 0}, 0.0f, {}, ""},
        {"a zero sun vector gives the default sun", "sun_vector [0 0 0]\n", {third, third, third}, 0.0f, {}, ""},
        {"a sun vector that is not finite gives the default sun", "sun_vector [nan inf 0]\n", {third, third, third},
         0.0f, {}, ""},
        {"an element short of its texture", "flare_element [ 0 1 ] [ 1 1 1 ] 0.2\nflare_vector [0 1 0]\n",
         {third, third, third}, 0.0f, {0}, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ConsoleCapture capture;
        // Nothing is freed between the cases, so each load has to clear the flares, the fog and
        // the sun of the one before. The exact counts below would show any that were left over.
        load_lighting(file_with(c.text).c_str());
        EXPECT_EQ(as_text(capture.lines()), c.console);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(lighting.sun_vector[i], c.sun[static_cast<size_t>(i)], 1e-6f);
        EXPECT_EQ(fog_density, c.fog);
        // A flare is added only by its flare_point or flare_vector line. Elements that no such
        // line follows are dropped, which is why the unfinished flare leaves the count at 1.
        ASSERT_EQ(lens_flares.count, static_cast<int>(c.flare_elements.size()));
        for (int i = 0; i < lens_flares.count; i++) {
            const LensFlare *f = static_cast<const LensFlare *>(dynarray_at(&lens_flares, i));
            EXPECT_EQ(f->element_count, c.flare_elements[static_cast<size_t>(i)]);
            for (int k = f->element_count; k < MAX_FLARE_ELEMENTS; k++)
                EXPECT_EQ(f->element_sizes[k], 1.0f) << "an unused element keeps its defaults";
        }
        for (unsigned id : sky_textures)
            EXPECT_NE(id, 0u) << "the default sky, also after an error";
    }

    // The flare point itself, and a named sky face.
    load_lighting(file_with("sky_n @flares/glow.png\n" + flare_line + "flare_point [1 2 3]\n").c_str());
    const LensFlare *f = static_cast<const LensFlare *>(dynarray_at(&lens_flares, 0));
    ASSERT_NE(f, nullptr);
    // A flare_point gives a place in the world, so the flare is not marked as a direction.
    EXPECT_EQ(f->is_direction, 0);
    EXPECT_EQ(f->position[2], 3.0f);
    EXPECT_EQ(f->element_colors[0][1], 0.5f);
    EXPECT_EQ(f->element_offsets[0][1], 1.0f);
    // Loading a texture again by the same name gives the same id, so the ids can be compared
    // directly.
    EXPECT_EQ(sky_textures[0], texture_load("@flares/glow.png"));

    // No file: the defaults, no sky, the fog colour as it was.
    fog_color[0] = 0.25f;
    load_lighting(path_of("no-such-file").c_str());
    EXPECT_NEAR(lighting.sun_vector[0], third, 1e-6f);
    EXPECT_EQ(lighting.ambient[1], 0.5f);
    EXPECT_EQ(lighting.global_ambient[2], 0.2f);
    // A missing file leaves the sky without textures, unlike a damaged one, which still gets the
    // default sky.
    for (unsigned id : sky_textures)
        EXPECT_EQ(id, 0u);
    EXPECT_EQ(fog_color[0], 0.25f);
    EXPECT_EQ(lens_flares.count, 0);
}

TEST_F(TrackFilesTest, BillboardFields)
{
    struct Case {
        const char *field;
        unsigned char rgb[3];
        const char *name;
    };
    // A colour needs six hex digits between two # signs, in either case of letters: ff, 80 and 00
    // give 255, 128 and 0. If the prefix is malformed, the colour is white and the whole field, #
    // signs included, is taken as the texture name. A colour with nothing behind it leaves the
    // name null.
    const Case cases[] = {
        {"#ff8000#@billboards/banner.png", {255, 128, 0}, "@billboards/banner.png"},
        {"#FF8000#@x.png", {255, 128, 0}, "@x.png"},
        {"#ff80#@billboards/banner.png", {255, 255, 255}, "#ff80#@billboards/banner.png"},
        {"#ff80zz#@x.png", {255, 255, 255}, "#ff80zz#@x.png"},
        {"#102030#", {16, 32, 48}, nullptr},
        {"@billboards/banner.png", {255, 255, 255}, "@billboards/banner.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.field);
        const Billboard *b = track_billboard(add_billboard(1, 2, 3, 4, 0.5f, c.field));
        ASSERT_NE(b, nullptr);
        // The fourth part is the opacity, which the field cannot set; it is 255 throughout.
        EXPECT_EQ(std::vector<int>(b->color, b->color + 4), std::vector<int>({c.rgb[0], c.rgb[1], c.rgb[2], 255}));
        if (c.name)
            EXPECT_STREQ(b->texture_name, c.name);
        else
            EXPECT_EQ(b->texture_name, nullptr);
    }
    // Billboards 0 and 5 come from the first and last case, which name the same picture with and
    // without a colour. They share one texture, so the colour is kept in the billboard alone.
    EXPECT_NE(track_billboard(0)->texture, 0u);
    EXPECT_EQ(track_billboard(0)->texture, track_billboard(5)->texture);
    // Six billboards fill twelve places, two for each of them.
    EXPECT_EQ(track_objects.billboard_order.count, 12);

    // Saved: white without a prefix, a colour as lower-case hex, an object
    // without a texture name left out; an overlong name is cut at its buffer.
    std::string overlong(2000, 'a');
    write_track("fields", "", "[1 0 1] 2 1 @billboards/banner.png\n[2 0 2] 2 1 #0A0b0C#@b.png\n[3 0 3] 2 1 #102030#\n"
                              "[4 0 4] 2 1 @" + overlong + "\n[5 0 5] 2 1 @after.png\n");
    ASSERT_EQ(load("fields"), 1);
    // Five lines give four billboards: the rest of the overlong name stands where the next
    // billboard should begin, which ends the reading before "@after.png". The cut one is therefore
    // the last.
    EXPECT_EQ(track_objects.billboards.count - track_objects.first_file_billboard, 4);
    const Billboard *cut = track_billboard(track_objects.billboards.count - 1);
    EXPECT_EQ(std::strlen(cut->texture_name), 1023u);
    ASSERT_EQ(save_billboards(), 1);
    // Three of the four are written, as the one with only a colour has no name to save. The cut
    // name is "@" and 1022 letters, 1023 characters in all.
    EXPECT_EQ(saved("billboards"), "[1.000000 0.000000 1.000000] 2.000000 1.000000 @billboards/banner.png\n"
                                   "[2.000000 0.000000 2.000000] 2.000000 1.000000 #0a0b0c#@b.png\n"
                                   "[4.000000 0.000000 4.000000] 2.000000 1.000000 @" +
                                       overlong.substr(0, 1022) + "\n");
}

TEST_F(TrackFilesTest, StatueOrientationFollowsTheGround)
{
    write_track("ground", "");
    ASSERT_EQ(load("ground"), 1);
    // The matrix is indexed by row first, so one axis of the statue, a column, has to be gathered
    // from three rows.
    auto column = [](const Statue *s, int c) {
        return std::vector<float>{s->orientation[0][c], s->orientation[1][c], s->orientation[2][c]};
    };
    auto near = [](const std::vector<float> &a, const std::vector<float> &b) {
        for (int i = 0; i < 3; i++)
            if (std::fabs(a[static_cast<size_t>(i)] - b[static_cast<size_t>(i)]) > 1e-5f)
                return false;
        return true;
    };
    // The arguments are the height at the origin and the slopes along x and z. This plane is level
    // at 5, so a statue raised by 0.5 stands at 5.5.
    make_plane(5.0f, 0.0f, 0.0f);
    for (float a : {-6.0f, -1.0f, 0.0f, 0.7f, 3.0f}) {
        SCOPED_TRACE(a);
        const Statue *s = track_statue(add_statue(100, 0.5f, 100, a, "@tree.zm", "@tree.png", nullptr));
        EXPECT_TRUE(near(column(s, 0), {std::cos(a), 0, -std::sin(a)}));
        EXPECT_TRUE(near(column(s, 1), {0, 1, 0}));
        EXPECT_TRUE(near(column(s, 2), {std::sin(a), 0, std::cos(a)}));
        EXPECT_FLOAT_EQ(s->position[1], 5.5f);
        EXPECT_EQ(s->facing_distance, 0.0f);
    }
    // An angle of 5 is not a turn of 5 radians: it marks a statue that turns to the viewer, here
    // within 32 ft. Its matrix is left as the identity.
    const Statue *facing = track_statue(add_statue(100, 0, 100, 5.0f, "@tree.zm", "@tree.png", nullptr));
    EXPECT_EQ(facing->facing_distance, 32.0f);
    EXPECT_TRUE(near(column(facing, 0), {1, 0, 0}) && near(column(facing, 1), {0, 1, 0}) &&
                near(column(facing, 2), {0, 0, 1}));

    // A slope of 0.5 along x: a statue tilts with the ground, an upright one
    // (its angle less a multiple of 2 pi) stands straight, turned the same.
    make_plane(0.0f, 0.5f, 0.0f);
    const float two_pi = 6.28318530717958647692f;
    Statue *tilted = track_statue(add_statue(100, 0, 100, -0.5f, "@tree.zm", "@tree.png", nullptr));
    // The angle is about -6.78. Taking off a full turn leaves the direction as it was and only
    // selects the upright stance.
    Statue *upright = track_statue(add_statue(100, 0, 100, -0.5f - two_pi, "@tree.zm", "@tree.png", nullptr));
    std::vector<float> up = column(tilted, 1);
    // The direction uphill is (1, 0.5, 0). Its product with the statue's up axis is zero when the
    // two are at right angles.
    EXPECT_NEAR(up[0] * 1.0f + up[1] * 0.5f, 0.0f, 1e-5f) << "up is square to the slope";
    EXPECT_NEAR(up[2], 0.0f, 1e-5f);
    EXPECT_NEAR(v3_length(up.data()), 1.0f, 1e-5f);
    EXPECT_TRUE(near(column(upright, 1), {0, 1, 0}));
    EXPECT_TRUE(near(column(upright, 0), {std::cos(-0.5f), 0, -std::sin(-0.5f)}));
    EXPECT_FLOAT_EQ(upright->position[1], 50.0f);

    // Reseated after the editor moved it.
    tilted->position[0] = 200.0f;
    // Only x was changed, so the height has to be worked out anew: 200 * 0.5 = 100, where it was
    // 50 before.
    reseat_statue(tilted);
    EXPECT_FLOAT_EQ(tilted->position[1], 100.0f);
}

TEST_F(TrackFilesTest, StatueGrid)
{
    write_track("grid", "");
    ASSERT_EQ(load("grid"), 1);
    const float extent = terrain_storage.extent;
    ASSERT_EQ(extent, 512.0f);
    struct Cell {
        float coordinate;
        int cell;
    };
    // The first cell and the last take in all that lies outside the field. The value 1e30 has to
    // be limited before it is turned into an int, which could not hold it, and NaN goes to cell 0.
    // At 0.7 the coordinate is 358.4, short of the 400 where cell 7 begins.
    for (const Cell &c : {Cell{0, 0}, Cell{extent * 0.125f, 0}, Cell{extent * 0.5f, 4}, Cell{extent * 0.874f, 7},
                          Cell{extent * 0.7f, 6}, Cell{extent, 7}, Cell{-50, 0}, Cell{1e30f, 7}, Cell{NAN, 0}})
        EXPECT_EQ(statue_grid_cell(c.coordinate, extent), c.cell) << c.coordinate;

    // Goes through all the cells in ascending order and adds a cell once for each time the statue
    // is listed there, so a double entry would show in the comparison.
    auto cells_of = [](int index) {
        std::vector<int> cells;
        for (int i = 0; i < STATUE_GRID_CELLS; i++)
            for (int k = 0; k < statue_grid[i].count; k++)
                if (*static_cast<int *>(dynarray_at(&statue_grid[i], k)) == index)
                    cells.push_back(i);
        return cells;
    };
    // Cell 4 starts at the middle of the field, cell 7 at 25/32 of it and
    // goes on to the edge and beyond.
    const float mid = extent / 2;
    int probe = add_statue(mid, 0, mid, 0, "@tree.zm", "@tree.png", "@tree.shp");
    // The other statues are placed by this radius, so the test holds for any tree whose radius is
    // within the two limits checked next.
    float r = shape_bound_radius(track_statue(probe)->shape);
    ASSERT_GT(r, 0.5f);
    ASSERT_LT(r, 10.0f);
    // Two radii from the middle lines keep the whole circle clear of them, and with a radius below
    // 10 it ends less than 30 ft away, still within the cell.
    int middle = add_statue(mid + 2 * r, 0, mid + 2 * r, 0, "@tree.zm", "@tree.png", "@tree.shp");
    int boundary = add_statue(extent * 25 / 32, 0, mid + 2 * r, 0, "@tree.zm", "@tree.png", "@tree.shp");
    // This circle crosses 7/8 of the field, 448 ft, where eight equal cells would have a border.
    // Here it must lie in cell 7 alone, which already began at 400.
    int far = add_statue(extent * 0.875f - r / 2, 0, mid + 2 * r, 0, "@tree.zm", "@tree.png", "@tree.shp");
    int outside = add_statue(extent + 100, 0, mid + 2 * r, 0, "@tree.zm", "@tree.png", "@tree.shp");
    int shapeless = add_statue(mid + 2 * r, 0, mid + 2 * r, 0, "@tree.zm", "@tree.png", nullptr);
    // The lists are built from all the statues at once, so this has to follow the last add_statue.
    statue_grid_rebuild();
    // A cell's number is its column plus 8 times its row. The probe stands exactly on the middle
    // lines and reaches over both, so it is listed in columns 3 and 4 of rows 3 and 4: cells 27,
    // 28, 35 and 36.
    EXPECT_EQ(cells_of(probe), std::vector<int>({3 + 8 * 3, 4 + 8 * 3, 3 + 8 * 4, 4 + 8 * 4}));
    EXPECT_EQ(cells_of(middle), std::vector<int>({4 + 8 * 4}));
    EXPECT_EQ(cells_of(boundary), std::vector<int>({6 + 8 * 4, 7 + 8 * 4}));
    EXPECT_EQ(cells_of(far), std::vector<int>({7 + 8 * 4}));
    EXPECT_EQ(cells_of(outside), std::vector<int>({7 + 8 * 4}));
    // A statue without a shape has nothing to collide with and is in no cell.
    EXPECT_TRUE(cells_of(shapeless).empty());
    statue_grid_rebuild();
    EXPECT_EQ(cells_of(middle).size(), 1u) << "a rebuild starts from empty cells";
}

TEST_F(TrackFilesTest, TextureVariants)
{
    EXPECT_EQ(texture_load_variant("@billboards/banner-big.png", "-big.png", ".png"),
              texture_load("@billboards/banner.png"));
    EXPECT_NE(texture_load("@billboards/banner.png"), 0u);
    // The name has to end in the given suffix. Without it the result is 0, even though the texture
    // of that name exists.
    EXPECT_EQ(texture_load_variant("@billboards/banner.png", "-big.png", ".png"), 0u);
    EXPECT_EQ(texture_load_variant("@billboards/nothing-big.png", "-big.png", ".png"), 0u);
}
