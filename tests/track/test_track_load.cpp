// Loading whole track folders: the default tracks with all their objects,
// the track digest against an independent RIPEMD-160 of the same files, the
// switch from track to track in one process, and what a failed load and a
// repeated free leave behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "resources/model.h"
#include "resources/shape.h"
#include "resources/vec3.h"
#include "terrain/terrain_light.h"
#include "track_fixture.h"

namespace fs = std::filesystem;
using namespace track_test;
using terrain_test::as_text;
using testsupport::read_file;

namespace {

std::string hex(const uint8_t digest[20])
{
    // Forty digits and the terminator. Each call writes two digits and a zero byte, and the next
    // call overwrites that zero; the last, at i = 19, leaves it in text[40].
    char text[41];
    for (int i = 0; i < 20; i++)
        std::snprintf(text + 2 * i, 3, "%02x", digest[i]);
    return text;
}

// RIPEMD-160 of a file by an outside program: rhash, else openssl.
std::string outside_rmd160(const std::string &path)
{
    // The programs are tried in order and the first usable answer wins. A program that isn't
    // installed doesn't fail popen, since the shell itself starts; it shows as no output and a
    // nonzero exit status, and the loop goes on.
    for (const char *command : {"rhash --ripemd160 --simple '%s' 2>/dev/null", "openssl dgst -rmd160 -r '%s' 2>/dev/null"}) {
        char line[4096];
        std::snprintf(line, sizeof line, command, path.c_str());
        FILE *pipe = popen(line, "r");
        if (!pipe)
            continue;
        char out[128] = "";
        bool got = std::fgets(out, sizeof out, pipe) != nullptr;
        int status = pclose(pipe);
        // Both programs print the digest first on the line, with openssl needing -r for that, so
        // the first 40 characters are the digest and a file name after it is dropped.
        if (got && status == 0 && std::strlen(out) >= 40)
            return std::string(out, 40);
    }
    // The function returns a string, so it can't use a fatal assertion, which needs a void
    // function. The failure is recorded here, and the empty string can't equal the 40 digits of a
    // loaded digest.
    ADD_FAILURE() << "neither rhash nor openssl gives a RIPEMD-160";
    return "";
}

// What the tests expect of a track, counted from its text files without the loader: a slot for
// each line under startinggate:, a gate for each line under checkpoints:, and a shape for each
// line of statues.
struct FileLists {
    int slots = 0, gates = 0;
    std::vector<std::string> statue_shapes;  // the shape column, "null" included
};

// The counts of a track's timing_gates and statues files, read by their
// documented forms.
FileLists read_lists(const std::string &folder)
{
    FileLists lists;
    std::istringstream timing(read_file(folder + "/timing_gates"));
    std::string line, section;
    while (std::getline(timing, line)) {
        // A line ending in a colon opens a section and is not counted itself. Lines of other
        // sections, such as firstlap:, fall through both tests below. So "checkpoints:", one gate
        // line, "firstlap:", "0" gives gates = 1 and slots = 0.
        if (!line.empty() && line.back() == ':') {
            section = line;
            continue;
        }
        if (section == "startinggate:" && !line.empty())
            lists.slots++;
        if (section == "checkpoints:" && !line.empty())
            lists.gates++;
    }
    std::istringstream statues(read_file(folder + "/statues"));
    while (std::getline(statues, line)) {
        // The position in brackets holds spaces, so the words are split only after it. "[100 0
        // 100] 0 @tree.zm @tree.png @tree.shp" leaves 0 as the angle and @tree.shp as the fourth
        // word, the shape.
        std::istringstream words(line.substr(line.find(']') + 1));
        std::string angle, model, texture, shape;
        words >> angle >> model >> texture >> shape;
        lists.statue_shapes.push_back(shape);
    }
    return lists;
}

// Sets the loader's digest against one worked out apart from it: loaded_digest loads the track and
// reads track_digest, while expected_digest joins the same files' bytes and has an outside program
// hash them. The fixture gives each test its own home folder and frees the track afterwards.
class TrackLoad : public TrackTest {
protected:
    // A data name in the home data folder when it is there, else in the game's.
    std::string resolve(const std::string &name) const
    {
        // The @ only marks a data name and is no part of the path. "@tree.shp" becomes tree.shp in
        // the home folder if a test has written one there, else the game's. Track folders go
        // through here too, so a copied track is found in the home folder.
        std::string plain = name[0] == '@' ? name.substr(1) : name;
        std::string home = root_ + "/xdg/Rutline/" + plain;
        return fs::exists(home) ? home : game_file(plain);
    }

    // The digest the loader should give for a track, from the files in the
    // documented order, by an outside program.
    std::string expected_digest(const std::string &track)
    {
        std::string folder = resolve(track);
        std::string bytes;
        // The bytes are joined with nothing between them, so the order of this list is part of the
        // digest. A file the track doesn't have adds nothing.
        for (const char *name : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo", "timing_gates",
                                 "statues"})
            if (fs::exists(folder + "/" + name))
                bytes += read_file(folder + "/" + name);
        FileLists lists = read_lists(folder);
        std::vector<std::string> shapes;
        // The starting gates have no lines in the statues file, so their shape is added by hand,
        // before the file's shapes and only when the track has a starting gate.
        if (lists.slots > 0)
            shapes.push_back("@startgate.shp");
        for (const std::string &shape : lists.statue_shapes)
            if (shape != "null")
                shapes.push_back(shape);
        // A shape counts once, by name, at its first mention. @startgate.shp, @tree.shp, @tree.shp
        // feeds the start gate and then the tree once. The vector keeps the order, which the
        // sorted set alone would lose.
        std::set<std::string> seen;
        for (const std::string &shape : shapes)
            if (seen.insert(shape).second)
                bytes += read_file(resolve(shape));
        std::string all = root_ + "/digested";
        testdata::write_file(all, bytes);
        return outside_rmd160(all);
    }

    std::string loaded_digest(const char *track)
    {
        // Nothing is freed first, so a test may call this again and again: load_track releases the
        // track still loaded. A failed load is reported without stopping, because the function
        // must return a string.
        std::vector<std::string> console;
        EXPECT_EQ(load(track, &console), 1) << track << as_text(console);
        return hex(track_digest);
    }
};

}  // namespace

TEST_F(TrackLoad, DefaultTracksLoadWithAllTheirObjects)
{
    for (const char *track : {"rabbithill", "practice"}) {
        SCOPED_TRACE(track);
        std::vector<std::string> console;
        ASSERT_EQ(load(track, &console), 1) << as_text(console);
        EXPECT_EQ(hook_calls.loading_frames, 1);
        EXPECT_EQ(hook_calls.loading_text, "Loading track...");
        // The hooks are reset once per test, not once per track, so without this the second track
        // would see a count of 2.
        hook_calls.loading_frames = 0;
        FileLists lists = read_lists(game_file(track));

        // Timing and starting gates, each gate with its statue.
        ASSERT_GT(lists.gates, 2);
        EXPECT_EQ(track_timing.gate_count, lists.gates);
        EXPECT_GT(track_timing.first_lap_sections, 0);
        EXPECT_GT(track_timing.lap_sections, 0);
        // The hook that makes the robot lines' tables must have been given the same section counts
        // that the timing keeps.
        EXPECT_EQ(hook_calls.first_lap_sections, track_timing.first_lap_sections);
        EXPECT_EQ(hook_calls.lap_sections, track_timing.lap_sections);
        // This must hold before the loop, which uses each slot's entry as an index into the
        // track's statues.
        ASSERT_EQ(start_gates.count, lists.slots);
        for (int i = 0; i < start_gates.count; i++) {
            const Statue *gate = track_statue(start_gates.statues[i]);
            ASSERT_NE(gate, nullptr);
            EXPECT_NE(gate->model, nullptr);
            EXPECT_NE(gate->shape, nullptr);
            EXPECT_NE(gate->texture, 0u);
        }

        // The roost clods, then the flaggers, then the file's billboards.
        const int first_file = track_objects.first_file_billboard;
        // The clods hold the first billboards, from 0 to ROOST_BILLBOARD_COUNT - 1, and have no
        // texture right after a load.
        for (int k = 0; k < ROOST_BILLBOARD_COUNT; k++)
            ASSERT_EQ(track_billboard(k)->texture, 0u) << k;
        EXPECT_EQ(start_flagger.billboard, ROOST_BILLBOARD_COUNT);
        EXPECT_EQ(finish_flagger.billboard, ROOST_BILLBOARD_COUNT + 1);
        for (unsigned id : start_flagger.textures)
            EXPECT_NE(id, 0u);
        for (unsigned id : finish_flagger.textures)
            EXPECT_NE(id, 0u);
        EXPECT_GT(start_flagger.walk_time, 0.0f);
        EXPECT_GT(v3_distance(start_flagger.walk_from, start_flagger.walk_to), 5.0f) << "the start flagger walks";
        ASSERT_GE(corner_flaggers.count, 1) << "corner flaggers on the hardest corners";
        // The 2 stands for the start and finish flaggers. With three corner flaggers, the file's
        // first billboard is ROOST_BILLBOARD_COUNT + 5.
        EXPECT_EQ(first_file, ROOST_BILLBOARD_COUNT + 2 + corner_flaggers.count);
        for (int i = 0; i < corner_flaggers.count; i++) {
            const CornerFlagger *c = static_cast<const CornerFlagger *>(dynarray_at(&corner_flaggers, i));
            EXPECT_NE(c->texture, 0u);
            EXPECT_NE(c->warning_texture, 0u);
            EXPECT_NE(c->texture, c->warning_texture);
            // Fatal, because gates[0] is used as an index into the timing gates below, and a
            // negative one would read outside them.
            ASSERT_GE(c->gates[0], 0);
            ASSERT_GE(c->gates[1], 0);
            EXPECT_NE(c->gates[0], c->gates[1]);
            // It stands where riders coming to its gate see it.
            const Billboard *b = track_billboard(c->billboard);
            const TimingGate &g = track_timing.gates[c->gates[0]];
            // Distance over the ground only: x and z are compared and the height is left out.
            EXPECT_LT(std::hypot(b->position[0] - g.centre[0], b->position[2] - g.centre[2]), 250.0f);
        }
        // The file has one billboard a line, so its newlines give the count, once the clods and
        // flaggers before first_file are taken off.
        EXPECT_EQ(track_objects.billboards.count - first_file, count_lines(read_file(game_file(track) + "/billboards")));
        for (int i = first_file; i < track_objects.billboards.count; i++)
            ASSERT_NE(track_billboard(i)->texture, 0u) << i;
        // The order list has two entries for each billboard, with those of the clods and flaggers
        // counted too.
        EXPECT_EQ(track_objects.billboard_order.count, 2 * track_objects.billboards.count);

        // Statues: the gates', then the file's, each with a model, texture and shape.
        EXPECT_EQ(track_objects.first_file_statue, start_gates.count);
        EXPECT_EQ(track_objects.statues.count - track_objects.first_file_statue,
                  static_cast<int>(lists.statue_shapes.size()));
        for (int i = 0; i < track_objects.statues.count; i++) {
            const Statue *s = track_statue(i);
            ASSERT_NE(s->model, nullptr) << i;
            ASSERT_NE(s->texture, 0u) << i;
            ASSERT_NE(s->shape, nullptr) << i;
            // Every statue with a shape is in the grid cell of its centre.
            float extent = terrain_storage.extent;
            // The grid is one flat array, row by row: the cell of x picks the column and the cell
            // of z the row. A cell lists the indices of its statues.
            const DynArray &cell = statue_grid[statue_grid_cell(s->position[0], extent) +
                                               STATUE_GRID_SIDE * statue_grid_cell(s->position[2], extent)];
            bool found = false;
            for (int k = 0; k < cell.count; k++)
                found = found || *static_cast<int *>(dynarray_at(&cell, k)) == i;
            ASSERT_TRUE(found) << i;
        }

        // Lighting, sky, fog, a sun flare, the map.
        EXPECT_NEAR(v3_length(lighting.sun_vector), 1.0f, 1e-6f);
        // The vector has length 1, so a height above 0.3 means it rises more than about 17 degrees
        // from level.
        EXPECT_GT(lighting.sun_vector[1], 0.3f);
        for (unsigned id : sky_textures)
            EXPECT_NE(id, 0u);
        EXPECT_GT(fog_density, 0.0f);
        ASSERT_GE(lens_flares.count, 1);
        const LensFlare *sun = static_cast<const LensFlare *>(dynarray_at(&lens_flares, 0));
        EXPECT_EQ(sun->is_direction, 1);
        EXPECT_GT(sun->element_count, 1);
        for (int k = 0; k < sun->element_count; k++)
            EXPECT_NE(sun->element_textures[k], 0u);
        EXPECT_NE(map_texture, 0u);
        free_track();
    }
}

// The generator bakes each track's shading with the light the loader reads
// from its lighting file, so relighting the loaded track changes nothing.
TEST_F(TrackLoad, BakedShadingIsTheLoadedLight)
{
    // The setting is global and outlasts the test, so its value is kept here and put back at the
    // end.
    const int uploads = terrain_gl_uploads;
    terrain_gl_uploads = 0;
    for (const char *track : {"rabbithill", "practice"}) {
        SCOPED_TRACE(track);
        ASSERT_EQ(load(track), 1);
        const Terrain &t = terrain_storage;
        TerrainLight light;
        // The light comes from what the load left in lighting, and the heights and shadows below
        // from the loaded terrain, so the shading is worked out afresh from loaded data alone.
        v3_copy(light.sun_vector, lighting.sun_vector);
        v3_copy(light.sun_color, lighting.sun_color);
        v3_copy(light.ambient, lighting.ambient);
        TerrainLightField field{t.heights, t.shadows, t.size, t.spacing};
        int differing = 0;
        for (int z = 0; z < t.size; z++)
            for (int x = 0; x < t.size; x++) {
                unsigned char lit[3];
                terrain_light_shade(&field, &light, x, z, lit);
                // Shading has three bytes a point, row by row in z. With a size of 4, the point x
                // = 1, z = 2 starts at byte (2 * 4 + 1) * 3 = 27. Differing points are only
                // counted, so a mismatch gives one failure and not thousands.
                differing += std::memcmp(lit, t.shading + (static_cast<size_t>(z) * t.size + x) * 3, 3) != 0;
            }
        EXPECT_EQ(differing, 0);
        free_track();
    }
    terrain_gl_uploads = uploads;
}

TEST_F(TrackLoad, DigestIsTheRipemdOfTheSpecifiedFiles)
{
    for (const char *track : {"rabbithill", "practice"})
        EXPECT_EQ(loaded_digest(track), expected_digest(track)) << track;
}

TEST_F(TrackLoad, DigestCoversGatesStatuesAndShapesOnly)
{
    // The test changes the track's files, so it works on a copy in the home folder and leaves the
    // game's own track alone.
    copy_game_track("practice", "digested-track");
    const std::string folder = home_track("digested-track");
    const std::string original = loaded_digest("digested-track");
    ASSERT_EQ(original, expected_digest("digested-track"));

    // Replaces only the first match. A text that isn't found fails the test, since an edit that
    // changed nothing would make the digest checks below meaningless. The assertion leaves the
    // lambda, not the test.
    auto edit = [&](const char *file, const std::string &from, const std::string &to) {
        std::string text = read_file(folder + "/" + file);
        size_t at = text.find(from);
        ASSERT_NE(at, std::string::npos) << file;
        text.replace(at, from.size(), to);
        testdata::write_file(folder + "/" + file, text);
    };
    // Billboards and lighting may differ between players.
    std::string billboards = read_file(folder + "/billboards");
    // Drops the first billboard line, so the file really differs in content and not just in
    // spacing.
    testdata::write_file(folder + "/billboards", billboards.substr(billboards.find('\n') + 1));
    std::string lighting_text = read_file(folder + "/lighting");
    testdata::write_file(folder + "/lighting", "sun_vector [ 0 1 0 ]\n" + lighting_text);
    EXPECT_EQ(loaded_digest("digested-track"), original);

    // A statue, a gate or a statue shape may not.
    std::string statues = read_file(folder + "/statues");
    edit("statues", "]", "] ");  // the same statue, other bytes
    EXPECT_NE(loaded_digest("digested-track"), original);
    // The old bytes must bring the old digest back. That ties the change to the edit and shows
    // that nothing of the previous load stays in the digest.
    testdata::write_file(folder + "/statues", statues);
    ASSERT_EQ(loaded_digest("digested-track"), original);

    std::string timing = read_file(folder + "/timing_gates");
    // One space before the first gate is enough, because the digest is over the file's bytes and
    // not over the gates read from them.
    edit("timing_gates", "checkpoints:\n", "checkpoints:\n ");
    EXPECT_NE(loaded_digest("digested-track"), original);
    testdata::write_file(folder + "/timing_gates", timing);

    // The tree's shape in the home folder, shadowing the game's.
    std::string tree = read_file(game_file("tree.shp"));
    // The timing file was put back above, so the shape is the only difference left. The second
    // check below shows that the loader hashes the home folder's copy and not the game's.
    testdata::write_file(root_ + "/xdg/Rutline/tree.shp", tree + "\n");
    std::string changed = loaded_digest("digested-track");
    EXPECT_NE(changed, original);
    EXPECT_EQ(changed, expected_digest("digested-track"));
}

TEST_F(TrackLoad, TwoStatuesSharingAShapeFeedItOnce)
{
    // Two identical lines name the same shape. The track has no timing file, so no start gate
    // shape comes into the digest.
    const std::string statue = "[100 0 100] 0 @tree.zm @tree.png @tree.shp\n";
    write_track("shared-shape", "", "", statue + statue);
    std::string shape = read_file(game_file("tree.shp"));
    std::string folder = home_track("shared-shape");
    std::string once, twice;
    for (const char *name : {"terrain.hf", "terrain.png", "texturelist", "tilemap", "tileinfo", "timing_gates", "statues"})
        if (fs::exists(folder + "/" + name))
            once += read_file(folder + "/" + name);
    // Both texts start from the track files alone, so twice has to be built before once gets its
    // own copy of the shape.
    twice = once + shape + shape;
    once += shape;
    testdata::write_file(root_ + "/once", once);
    testdata::write_file(root_ + "/twice", twice);
    std::string got = loaded_digest("shared-shape");
    EXPECT_EQ(got, expected_digest("shared-shape"));
    EXPECT_EQ(got, outside_rmd160(root_ + "/once"));
    EXPECT_NE(got, outside_rmd160(root_ + "/twice"));
}

// The track switch of race start, headless as the race tools run it:
// free, then load another, again and again.
// A big shape named by many statues costs its spheres once, not once a
// statue: the records of the statues' shapes and the distinct sphere arrays
// they point at stay within a few megabytes.
TEST_F(TrackLoad, StatuesOfOneBigShapeShareItsSpheres)
{
    constexpr int SPHERES = SHAPE_MAX_SPHERES, STATUES = 300;
    write_track("big-shape", "");
    char line[128];
    std::snprintf(line, sizeof line, "%d\n", SPHERES);
    std::string shape = line;
    // The shape file is a count line followed by one line for each sphere. The second number runs
    // from 0 to 6 and over again, so neighbouring lines differ.
    for (int i = 0; i < SPHERES; i++) {
        std::snprintf(line, sizeof line, "0 %d 0 1 1 1 1\n", i % 7);
        shape += line;
    }
    testdata::write_file(home_track("big-shape") + "/big.shp", shape);
    std::string statues;
    for (int i = 0; i < STATUES; i++) {
        // The statues stand a foot apart from x = 100 to x = 399, which keeps them on the small
        // track's field of 512 ft a side.
        std::snprintf(line, sizeof line, "[%d 0 100] 0 @tree.zm @tree.png @big-shape/big.shp\n", 100 + i);
        statues += line;
    }
    testdata::write_file(home_track("big-shape") + "/statues", statues);
    ASSERT_EQ(load("big-shape"), 1);

    ASSERT_EQ(track_objects.statues.count - track_objects.first_file_statue, STATUES);
    std::set<const ShapeSphere *> arrays;
    size_t bytes = 0;
    for (int i = track_objects.first_file_statue; i < track_objects.statues.count; i++) {
        const CollisionShape *s = track_statue(i)->shape;
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->sphere_count, SPHERES);
        bytes += sizeof(CollisionShape);
        // Each statue's shape record is counted, but a sphere array only when its address is new.
        // Unshared arrays would be added 300 times over.
        if (arrays.insert(s->spheres).second)
            bytes += sizeof(ShapeSphere) * static_cast<size_t>(s->sphere_count);
    }
    EXPECT_EQ(arrays.size(), 1u);
    // The limit is 4 * 2^20 = 4194304 bytes, for the 300 records and the one array together.
    EXPECT_LT(bytes, size_t{4} << 20);
}

TEST_F(TrackLoad, SwitchingTracksInOneProcess)
{
    const int uploads = terrain_gl_uploads;
    terrain_gl_uploads = 0;
    std::map<std::string, std::string> digests;
    for (int round = 0; round < 3; round++) {
        for (const char *track : {"rabbithill", "practice"}) {
            SCOPED_TRACE(std::string(track) + " round " + std::to_string(round));
            // In the first round nothing is loaded yet, so this also checks that free_track can be
            // called with no track.
            free_track();
            std::vector<std::string> console;
            ASSERT_EQ(load(track, &console), 1) << as_text(console);
            // The first round stores the digest and so compares it with itself; the later rounds
            // are the real check, after the other track has been loaded in between.
            if (round == 0)
                digests[track] = hex(track_digest);
            EXPECT_EQ(hex(track_digest), digests[track]) << "equal tracks give equal digests";
            EXPECT_EQ(track_timing.gate_count, read_lists(game_file(track)).gates);
            EXPECT_EQ(track_objects.statues.count - track_objects.first_file_statue,
                      static_cast<int>(read_lists(game_file(track)).statue_shapes.size()));
        }
    }
    // Without this, a digest that never changed from track to track would pass the comparisons
    // above.
    EXPECT_NE(digests["rabbithill"], digests["practice"]);
    EXPECT_EQ(digests["rabbithill"], expected_digest("rabbithill"));
    free_track();
    free_track();
    // A load without free_track releases the track still loaded first.
    ASSERT_EQ(load("practice"), 1);
    ASSERT_EQ(load("rabbithill"), 1);
    EXPECT_EQ(hex(track_digest), expected_digest("rabbithill"));
    EXPECT_EQ(track_objects.billboards.count - track_objects.first_file_billboard,
              count_lines(read_file(game_file("rabbithill/billboards"))));
    terrain_gl_uploads = uploads;
}

TEST_F(TrackLoad, FailedLoadLeavesNoTimingTablesOrLinesFile)
{
    ASSERT_EQ(load("rabbithill"), 1);
    EXPECT_TRUE(hook_calls.tables);
    // The test hooks only ever set this to -1, so a value is put in by hand to give free_track
    // something to clear.
    hook_calls.lines_file = 1;  // as the robot code has it after loading the lines
    free_track();
    EXPECT_FALSE(hook_calls.tables);
    EXPECT_EQ(hook_calls.lines_file, -1);

    // A terrain that does not load: a level out of range.
    write_track("broken", "checkpoints:\n10 [1 2 3] [0 0 1]\nfirstlap:\n0\nnormallap:\n0\n");
    // This has to follow write_track, which writes the standard track files into the same folder,
    // so that the bad terrain is the one that stays.
    testdata::write_file(home_track("broken") + "/terrain.hf", "3 2 0 10:");
    // The first load has already raised this count, so the check below is for no further call and
    // not for zero.
    const int creates = hook_calls.lines_creates;
    std::vector<std::string> console;
    EXPECT_EQ(load("broken", &console), 0);
    EXPECT_FALSE(console.empty()) << "the terrain says why";
    EXPECT_EQ(hook_track_name, nullptr) << "the track name is forgotten";
    EXPECT_EQ(hook_calls.lines_creates, creates);
    EXPECT_FALSE(hook_calls.tables);
    EXPECT_EQ(hook_calls.lines_file, -1);
    // The broken track's timing file does name one checkpoint, so a zero here means that none of
    // it is left after the terrain failed.
    EXPECT_EQ(track_timing.gate_count, 0);
    EXPECT_EQ(track_timing.first_lap_gates, 0);
    EXPECT_EQ(track_timing.lap_gate_count, 0);
    EXPECT_EQ(track_timing.first_lap_sections + track_timing.lap_sections, 0);
    EXPECT_EQ(track_timing.gates, nullptr);
    EXPECT_EQ(start_gates.count, 0);
    EXPECT_EQ(terrain_storage.heights, nullptr);
    EXPECT_EQ(track_objects.billboards.count, 0);
    EXPECT_EQ(track_objects.statues.count, 0);
    // Freeing after a failed load, twice over, must do no harm; the load that follows shows the
    // state is still usable.
    free_track();
    free_track();

    // A track that does load afterwards is whole again.
    ASSERT_EQ(load("practice"), 1);
    EXPECT_GT(track_timing.gate_count, 0);
    EXPECT_TRUE(hook_calls.tables);
}

TEST_F(TrackLoad, EditorIsGivenEachTerrainAndFreedOnce)
{
    hook_editor_enabled = 1;
    ASSERT_EQ(load("practice"), 1);
    // One load gives one call. Of the two frees that follow, only the first has a terrain to take
    // back from the editor, so that count stops at 1.
    EXPECT_EQ(hook_calls.editor_inits, 1);
    free_track();
    free_track();
    EXPECT_EQ(hook_calls.editor_frees, 1);

    ASSERT_EQ(load("practice"), 1);
    ASSERT_EQ(load("rabbithill"), 1);  // frees the track still loaded first
    // Two more loads make 1 + 2 = 3 inits. Only practice has been released since, by the load of
    // rabbithill, so frees are 1 + 1 = 2 while rabbithill is still loaded.
    EXPECT_EQ(hook_calls.editor_inits, 3);
    EXPECT_EQ(hook_calls.editor_frees, 2);

    // A failed load hands the editor nothing, and nothing is freed twice.
    free_track();
    write_track("broken", "");
    testdata::write_file(home_track("broken") + "/terrain.hf", "99 2 0 10:");
    EXPECT_EQ(load("broken"), 0);
    free_track();
    EXPECT_EQ(hook_calls.editor_inits, 3);
    // The third free is rabbithill's, made before the broken load. The failed load and the free
    // after it add nothing, so inits and frees end equal.
    EXPECT_EQ(hook_calls.editor_frees, 3);

    // With the editor off, a whole load and free must leave both counts at 3.
    hook_editor_enabled = 0;
    ASSERT_EQ(load("practice"), 1);
    free_track();
    EXPECT_EQ(hook_calls.editor_inits, 3);
    EXPECT_EQ(hook_calls.editor_frees, 3);
}

TEST_F(TrackLoad, NoTrackNameLoadsNothing)
{
    EXPECT_EQ(load(nullptr), 0);
    // The first call had a valid pointer to a null name; here the hook's pointer itself is null.
    // load_track must turn down both before it touches the terrain.
    track_hooks.track_name = nullptr;
    EXPECT_EQ(load_track(), 0);
    EXPECT_EQ(terrain_storage.heights, nullptr);
}
