// The object tools on the default track: each edited gate, billboard,
// statue, tile or decal is saved and loads back equal; the track digest
// changes exactly when a digested file changed; and a save that runs out of
// disk leaves every file as it was.
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/read_file.h"
#include "editor/editor.h"
#include "editor/editor_state.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "resources/data_dir.h"
#include "resources/texture.h"
#include "terrain/terrain.h"
#include "track/track_fixture.h"

namespace {

constexpr const char *TRACK = "rabbithill";
constexpr int W = 1024, H = 768;

// The files the track digest reads, of those a save writes.
const char *const DIGESTED[] = {"terrain.hf", "terrain.png", "tilemap", "timing_gates", "statues"};
const char *const SAVED[] = {"billboards", "timing_gates", "terrain.hf", "terrain.png", "shading.ppm",
                             "shadingx2.ppm", "tilemap", "decals", "statues"};

void write_text(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

std::string digest_text()
{
    return std::string(reinterpret_cast<const char *>(track_digest), sizeof track_digest);
}

class ObjectTools : public track_test::TrackTest {
protected:
    void SetUp() override
    {
        TrackTest::SetUp();
        track_hooks.editor_init = editor_init;
        track_hooks.editor_free = editor_free;
        track_test::hook_editor_enabled = 1;
        game.terrain = &terrain_storage;
        track_hooks.terrain = &game.terrain;
        if (menu_keys.cursor_left == 0)
            menu_keys.cursor_left = 0x1001;
        game.window_width = W;
        game.window_height = H;
        game.view_half_width = 4.0f / 3.0f;
        game.view_half_height = 1;
        reload();
    }
    void TearDown() override
    {
        file_write_fail_after = -1;
        game.track_name = nullptr;
        TrackTest::TearDown();
    }
    void reload()
    {
        free_track();
        ASSERT_EQ(track_test::load(TRACK), 1);
        game.track_name = TRACK;
        ASSERT_NE(editor.snapshot, nullptr);
    }
    // The cursor on the ground point (x, z): the view centred there, the
    // pointer in the middle of the window.
    static void at(float x, float z)
    {
        editor.view_x = x;
        editor.view_z = z;
        game.mouse_x = W / 2;
        game.mouse_y = H / 2;
    }
    static void press() { editor_handle_key(menu_keys.cursor_left, 1); }
    static void release() { editor_handle_key(menu_keys.cursor_left, 0); }
    std::string file(const char *name) const { return testsupport::read_file(home_track(TRACK) + "/" + name); }
    std::map<std::string, std::string> saved_files() const
    {
        std::map<std::string, std::string> files;
        for (const char *name : SAVED)
            if (std::filesystem::exists(home_track(TRACK) + "/" + name))
                files[name] = file(name);
        return files;
    }
    bool digested_files_equal(const std::map<std::string, std::string> &a,
                              const std::map<std::string, std::string> &b) const
    {
        for (const char *name : DIGESTED)
            if (a.at(name) != b.at(name))
                return false;
        return true;
    }
    // Saves, checks the status, loads the track again; the files saved.
    std::map<std::string, std::string> save_and_reload()
    {
        EXPECT_EQ(editor_save(), 1);
        EXPECT_STREQ(editor.status, "Saved!");
        std::map<std::string, std::string> files = saved_files();
        reload();
        return files;
    }
    // Changes something in every file a save writes: a billboard copied
    // to a point of the round, a gate moved, the ground raised.
    void change_every_file(int round)
    {
        editor_select_tool(TOOL_BILLBOARDS);
        editor.selected_billboard = track_objects.first_file_billboard;
        at(100 + 10.0f * static_cast<float>(round), 900);
        press();
        release();
        editor_select_tool(TOOL_TIMING_GATE);
        track_timing.gates[0].centre[0] += 1;
        editor_select_tool(TOOL_RAISE);
        at(500, 500);
        press();
        editor_tick();
        release();
    }
    // No backup or journal of a save left in the track's folder.
    void expect_no_save_leftovers() const
    {
        if (!std::filesystem::exists(home_track(TRACK)))
            return;
        for (const auto &entry : std::filesystem::directory_iterator(home_track(TRACK))) {
            const std::string name = entry.path().filename().string();
            EXPECT_EQ(name.find(".before-save"), std::string::npos) << name;
            EXPECT_NE(name, "save-in-progress");
        }
    }
    // A ground point with no billboard within 20 ft.
    static void free_ground(float *x, float *z)
    {
        for (float cz = 300; cz < 700; cz += 37)
            for (float cx = 300; cx < 700; cx += 41) {
                bool near = false;
                for (int i = 0; i < track_objects.billboards.count && !near; i++) {
                    const Billboard *b = track_billboard(i);
                    near = std::hypot(b->position[0] - cx, b->position[2] - cz) < 20;
                }
                if (!near) {
                    *x = cx;
                    *z = cz;
                    return;
                }
            }
        FAIL() << "no free ground";
    }
};

}  // namespace

TEST_F(ObjectTools, EditsSaveAndLoadBackEqualAndTheDigestFollowsTheFiles)
{
    // A save without edits gives the baseline the later saves compare with.
    std::map<std::string, std::string> files = save_and_reload();
    std::string digest = digest_text();

    // Timing Gate: take gate 0 by its centre and drag it 10 ft along x.
    ASSERT_GT(track_timing.gate_count, 0);
    const TimingGate gate = track_timing.gates[0];
    editor_select_tool(TOOL_TIMING_GATE);
    at(gate.centre[0] + 1, gate.centre[2]);
    press();
    EXPECT_EQ(editor.grab, 1);
    EXPECT_EQ(editor.selected_gate, 0);
    at(gate.centre[0] + 10, gate.centre[2] - 3);
    editor_tick();
    release();
    std::map<std::string, std::string> now = save_and_reload();
    EXPECT_NEAR(track_timing.gates[0].centre[0], gate.centre[0] + 10, 1e-3f);
    EXPECT_NEAR(track_timing.gates[0].centre[2], gate.centre[2] - 3, 1e-3f);
    EXPECT_NEAR(track_timing.gates[0].radius, gate.radius, 1e-3f);
    EXPECT_NE(now.at("timing_gates"), files.at("timing_gates"));
    EXPECT_NE(digest_text(), digest);
    files = now;
    digest = digest_text();

    // Billboards: a press on free ground copies the selected billboard.
    const int billboards = track_objects.billboards.count;
    const Billboard source = *track_billboard(track_objects.first_file_billboard);
    float fx = 0, fz = 0;
    free_ground(&fx, &fz);
    editor_select_tool(TOOL_BILLBOARDS);
    editor.selected_billboard = track_objects.first_file_billboard;
    at(fx, fz);
    press();
    release();
    ASSERT_EQ(track_objects.billboards.count, billboards + 1);
    now = save_and_reload();
    ASSERT_EQ(track_objects.billboards.count, billboards + 1);
    const Billboard *copy = track_billboard(billboards);
    EXPECT_NEAR(copy->position[0], fx, 1e-3f);
    EXPECT_NEAR(copy->position[2], fz, 1e-3f);
    EXPECT_FLOAT_EQ(copy->height, source.height);
    EXPECT_FLOAT_EQ(copy->aspect, source.aspect);
    EXPECT_EQ(std::memcmp(copy->color, source.color, 3), 0);
    EXPECT_STREQ(texture_name(copy->texture), texture_name(source.texture));
    EXPECT_NE(now.at("billboards"), files.at("billboards"));
    // Billboards are not digested.
    EXPECT_TRUE(digested_files_equal(now, files));
    EXPECT_EQ(digest_text(), digest);
    files = now;

    // Statues: 'd' copies the selected statue to the cursor, names and all.
    const int statues = track_objects.statues.count;
    const int chosen = track_objects.first_file_statue;
    ASSERT_LT(chosen, statues);
    const Statue statue = *track_statue(chosen);
    editor_select_tool(TOOL_STATUES);
    editor.selected_statue = chosen;
    at(fx + 3, fz + 4);
    editor_handle_key('d', 1);
    ASSERT_EQ(track_objects.statues.count, statues + 1);
    EXPECT_EQ(editor.selected_statue, chosen);
    now = save_and_reload();
    ASSERT_EQ(track_objects.statues.count, statues + 1);
    const Statue *twin = track_statue(statues);
    EXPECT_NEAR(twin->position[0], fx + 3, 1e-3f);
    EXPECT_NEAR(twin->position[2], fz + 4, 1e-3f);
    EXPECT_NEAR(twin->angle, statue.angle, 1e-5f);
    ASSERT_NE(twin->texture_name, nullptr);
    EXPECT_STREQ(twin->texture_name, statue.texture_name);
    EXPECT_STREQ(twin->model_name, statue.model_name);
    EXPECT_EQ(now.at("statues").find("(null)"), std::string::npos);
    EXPECT_NE(digest_text(), digest);
    files = now;
    digest = digest_text();

    // Tilemap Edit: painting changes the tile map, which loads back equal.
    Terrain *t = game.terrain;
    const size_t tiles = static_cast<size_t>(1) << (2 * t->levels);
    editor_select_tool(TOOL_TILEMAP_EDIT);
    editor.tile_type = t->tilemap[0] == 0 ? 1 : 0;
    editor_next_plain_tile();
    at(fx, fz);
    press();
    editor_tick();
    release();
    const std::vector<unsigned char> painted(t->tilemap, t->tilemap + tiles);
    now = save_and_reload();
    EXPECT_EQ(std::vector<unsigned char>(game.terrain->tilemap, game.terrain->tilemap + tiles), painted);
    EXPECT_NE(now.at("tilemap"), files.at("tilemap"));
    EXPECT_NE(digest_text(), digest);
    files = now;
    digest = digest_text();

    // Decals: 'd' places one more decal one spacing towards the cursor.
    ASSERT_NE(game.terrain->decals.items, nullptr);
    const int decals = game.terrain->decals.count;
    editor_select_tool(TOOL_DECALS);
    editor.selected_decal = 0;
    const Decal first = *static_cast<const Decal *>(dynarray_at(&game.terrain->decals, 0));
    at(first.x + 30, first.z);
    editor_handle_key('d', 1);
    ASSERT_EQ(game.terrain->decals.count, decals + 1);
    const Decal placed = *static_cast<const Decal *>(dynarray_at(&game.terrain->decals, decals));
    now = save_and_reload();
    ASSERT_EQ(game.terrain->decals.count, decals + 1);
    const Decal *back = static_cast<const Decal *>(dynarray_at(&game.terrain->decals, decals));
    EXPECT_NEAR(back->x, placed.x, 1e-3f);
    EXPECT_NEAR(back->z, placed.z, 1e-3f);
    EXPECT_NEAR(back->angle, placed.angle, 1e-5f);
    EXPECT_FLOAT_EQ(back->size, first.size);
    EXPECT_STREQ(texture_name(back->texture), texture_name(first.texture));
    EXPECT_NE(now.at("decals"), files.at("decals"));
    EXPECT_TRUE(digested_files_equal(now, files));
    EXPECT_EQ(digest_text(), digest);
}

// The disk fills while the terrain files are written (the height image is
// larger than the disk allows), after the billboards and the gates went
// out: every file is put back, and the status names what failed.
TEST_F(ObjectTools, ASaveThatRunsOutOfDiskLeavesEveryFileAsItWas)
{
    // A statue more, so that the statues file would change too.
    editor_select_tool(TOOL_STATUES);
    editor.selected_statue = track_objects.first_file_statue;
    at(200, 400);
    editor_handle_key('d', 1);
    // First with no files in the home folder, then over a good save.
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        const std::map<std::string, std::string> before = saved_files();
        EXPECT_EQ(before.empty(), round == 0);
        change_every_file(round);
        file_write_fail_after = 25000;
        ASSERT_LT(static_cast<long>(file("billboards").size()), 25000);
        terrain_test::ConsoleCapture console;
        EXPECT_EQ(editor_save(), 0);
        EXPECT_STREQ(editor.status, "Not saved: 'terrain' failed");
        EXPECT_NE(terrain_test::as_text(console.lines()).find("terrain"), std::string::npos)
            << terrain_test::as_text(console.lines());
        file_write_fail_after = -1;
        EXPECT_EQ(saved_files(), before);
        expect_no_save_leftovers();
        if (round == 0) {
            ASSERT_EQ(editor_save(), 1);
        }
    }
}

namespace {

int save_stop_fd = -1;
const char *save_stop_after = nullptr;

// In the saving child: tells the test that the saver named is done, then
// waits there to be killed.
void stop_after_saver(const char *saved)
{
    if (std::strcmp(saved, save_stop_after) != 0)
        return;
    const char done = 1;
    if (write(save_stop_fd, &done, 1) != 1)
        _exit(3);
    for (;;)
        pause();
}

}  // namespace

// The program is killed between two savers (the billboards and the gates
// written, the terrain and the statues not yet), over a track folder with
// no files of its own and over a good save. The next start-up, or else the
// next save even when that one fails, first puts every file back as it was
// before the killed save.
TEST_F(ObjectTools, ASaveKilledBetweenSaversIsPutBackAtStartUpOrTheNextSave)
{
    const struct {
        bool saved_before;
        bool at_start_up;
    } rounds[] = {{false, true}, {true, true}, {false, false}, {true, false}};
    int round = 0;
    for (const auto &r : rounds) {
        SCOPED_TRACE(round);
        std::filesystem::remove_all(home_track(TRACK));
        if (r.saved_before) {
            ASSERT_EQ(editor_save(), 1);
        }
        const std::map<std::string, std::string> before = saved_files();
        change_every_file(round++);

        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        save_stop_fd = pipe_fds[1];
        save_stop_after = "timing_gates";
        const pid_t child = fork_child([] {
            editor_save_step_hook = stop_after_saver;
            editor_save();
        });
        ASSERT_GT(child, 0);
        close(pipe_fds[1]);
        pollfd ready = {pipe_fds[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 30000), 1) << "the save never got between the savers";
        kill(child, SIGKILL);
        EXPECT_EQ(wait_exit(child, 10, true), 128 + SIGKILL);
        close(pipe_fds[0]);

        // As the killed save left it: new billboards and gates, the old rest.
        const std::map<std::string, std::string> mixed = saved_files();
        ASSERT_TRUE(mixed.count("billboards") && mixed.count("timing_gates"));
        EXPECT_NE(mixed.at("billboards"), before.count("billboards") ? before.at("billboards") : "");
        EXPECT_EQ(mixed.count("terrain.hf"), before.count("terrain.hf"));
        EXPECT_EQ(mixed.count("statues"), before.count("statues"));

        if (r.at_start_up) {
            editor_recover_saves();
        } else {
            file_write_fail_after = 25000;
            terrain_test::ConsoleCapture console;
            EXPECT_EQ(editor_save(), 0);
            EXPECT_STREQ(editor.status, "Not saved: 'terrain' failed");
            file_write_fail_after = -1;
        }
        EXPECT_EQ(saved_files(), before);
        expect_no_save_leftovers();
        // And a good save after it writes every file anew.
        ASSERT_EQ(editor_save(), 1);
        const std::map<std::string, std::string> after = saved_files();
        EXPECT_EQ(after.size(), std::size(SAVED) - (terrain_storage.decals.items ? 0 : 1));
        EXPECT_NE(after.at("terrain.png"), before.count("terrain.png") ? before.at("terrain.png") : "");
        expect_no_save_leftovers();
    }
}

namespace {

const char *terrain_stop_step = nullptr;

// In the saving child: the terrain saver's step or the atomic write named
// (save_stop_after) tells the test, and waits there to be killed.
void stop_in_terrain_saver(const char *step, const char *name)
{
    if (std::strcmp(step, terrain_stop_step) == 0 && std::strcmp(name, save_stop_after) == 0)
        stop_after_saver(save_stop_after);
}
void stop_before_rename(const char *temporary)
{
    if (std::strstr(temporary, (std::string("/") + save_stop_after + ".tmp").c_str()))
        stop_after_saver(save_stop_after);
}

std::set<std::string> names_in(const std::string &folder)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

}  // namespace

// The program is killed inside one saver: the terrain saver with its new
// files written beside the old ones, or part way through putting them in
// place, or an atomic write before its rename. The next start-up puts the
// track back and leaves none of the save's own files (its temporary files,
// the old files moved aside); files of like names that the save did not
// make stay: a temporary of a process still running, an older one, one not
// named by a process number, an old file that is not the one moved aside.
TEST_F(ObjectTools, ASaveKilledInsideASaverLeavesNoneOfItsFilesAfterTheNextStartUp)
{
    namespace fs = std::filesystem;
    const struct {
        const char *step;  // terrain saver step; NULL: the atomic write of `name`, before its rename
        const char *name;
        bool saved_before;
    } cases[] = {
        {"written", "tilemap", true},
        {"replaced", "terrain.png", true},
        {"replaced", "shadingx2.ppm", true},
        {"replaced", "shadingx2.ppm", false},
        {nullptr, "billboards", true},
        {nullptr, "terrain.png.tmp", true},
    };
    const std::string folder = home_track(TRACK) + "/";
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    int round = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.step ? c.step : "atomic write") + " " + c.name);
        fs::remove_all(home_track(TRACK));
        fs::create_directories(folder);
        if (c.saved_before) {
            ASSERT_EQ(editor_save(), 1);
        }
        for (const char *decoy : {"billboards.tmp1", "statues.tmp", "tilemap.tmp12ab", "tilemap.old"})
            write_text(folder + decoy, "not the save's\n");
        fs::last_write_time(folder + "statues.tmp", hour_ago);
        const std::map<std::string, std::string> before = saved_files();
        const std::set<std::string> names_before = names_in(folder);
        change_every_file(round++);

        int pipe_fds[2];
        ASSERT_EQ(pipe(pipe_fds), 0);
        save_stop_fd = pipe_fds[1];
        save_stop_after = c.name;
        terrain_stop_step = c.step;
        const pid_t child = fork_child([&c] {
            if (c.step)
                terrain_save_step_hook = stop_in_terrain_saver;
            else
                file_write_step_hook = stop_before_rename;
            editor_save();
        });
        ASSERT_GT(child, 0);
        close(pipe_fds[1]);
        pollfd ready = {pipe_fds[0], POLLIN, 0};
        ASSERT_EQ(poll(&ready, 1, 30000), 1) << "the save never got to the step";
        kill(child, SIGKILL);
        EXPECT_EQ(wait_exit(child, 10, true), 128 + SIGKILL);
        close(pipe_fds[0]);
        EXPECT_NE(names_in(folder), names_before) << "the killed save left nothing of its own";

        editor_recover_saves();
        EXPECT_EQ(saved_files(), before);
        EXPECT_EQ(names_in(folder), names_before);
        for (const char *decoy : {"billboards.tmp1", "statues.tmp", "tilemap.tmp12ab", "tilemap.old"})
            EXPECT_EQ(file(decoy), "not the save's\n") << decoy;
    }
}

// A journal the game did not write (in a track folder copied in, or made
// by hand) lists the track's own files and names outside the folder: at
// start-up it goes, and every file stays, the track's older than it and
// those outside.
TEST_F(ObjectTools, AJournalListingFilesTheSaveDidNotMakeRemovesNone)
{
    namespace fs = std::filesystem;
    const std::string folder = home_track(TRACK) + "/";
    fs::create_directories(folder);
    const std::string outside = home_track("outside-file");
    for (const std::string &path : {folder + "statues", folder + "decals", outside})
        write_text(path, "kept\n");
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::last_write_time(folder + "statues", hour_ago);
    fs::last_write_time(folder + "decals", hour_ago);
    write_text(folder + "save-in-progress",
                            "statues\ndecals\n../outside-file\n" + outside + "\n");

    editor_recover_saves();
    EXPECT_FALSE(fs::exists(folder + "save-in-progress"));
    for (const std::string &path : {folder + "statues", folder + "decals", outside})
        EXPECT_EQ(testsupport::read_file(path), "kept\n") << path;
}

// A journal that is a named pipe is no journal of a save: start-up does not
// wait on it, and leaves the files alone.
TEST_F(ObjectTools, AJournalThatIsAPipeDoesNotHoldUpStartUp)
{
    const std::string folder = home_track(TRACK) + "/";
    std::filesystem::create_directories(folder);
    write_text(folder + "statues", "kept\n");
    ASSERT_EQ(mkfifo((folder + "save-in-progress").c_str(), 0600), 0);
    const pid_t child = fork_child([] { editor_recover_saves(); });
    ASSERT_GT(child, 0);
    EXPECT_EQ(wait_exit(child, 5, true), 0) << "start-up waited on the pipe";
    EXPECT_EQ(testsupport::read_file(folder + "statues"), "kept\n");
}
