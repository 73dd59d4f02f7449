/*
 * Brings the game up from its arguments to the point where the main loop can run, and takes it
 * down again. startup_run works in a fixed order: data folders, option lists, saved settings,
 * command line, tracks and demos, window and audio, GL, physics, then a first race if a track is
 * known. It notes in Startup which parts exist, and shutdown_run reads those flags to undo just
 * these. The list builders fill the shared `settings`, `game` and `menu` with pointers to arrays
 * they allocate, and startup_refresh_demos rebuilds the demo list later on.
 */
#include "game/startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>
#include <ode/ode.h>
#include <GL/gl.h>

#include "bike/bike.h"
#include "bike/engine_sound.h"
#include "bike/physics_world.h"
#include "editor/editor.h"
#include "game/controls.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/race.h"
#include "game/results.h"
#include "game/series.h"
#include "game/sim_tick.h"
#include "game/settings.h"
#include "menu/menu_pages.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "platform/kova_audio.h"
#include "platform/kova_input.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"
#include "platform/kova_window.h"
#include "resources/data_dir.h"
#include "resources/font.h"
#include "resources/gl_ext.h"
#include "resources/helpers.h"
#include "resources/shaders.h"
#include "resources/stream.h"
#include "resources/strings.h"
#include "resources/task_pool.h"
#include "resources/texture.h"
#include "resources/udp.h"
#include "robot/robot_lines.h"
#include "robot/robot_race.h"
#include "terrain/terrain.h"
#include "track/track.h"

// `modes` ends at an entry of width 0 and may be null. Options 0 and 1 are fixed; after them come
// the modes with the same depth as the first one. With 1920x1080 and 1280x720 at 32 bits and
// 800x600 at 16, the list has 4 options and the last mode is left out.
void startup_build_video_modes(const KovaDisplayMode *modes)
{
    int listed = 0;
    int depth = modes && modes[0].width ? modes[0].bits : 0;
    for (int i = 0; modes && modes[i].width; i++)
        if (modes[i].bits == depth)
            listed++;
    int count = 2 + listed;
    // Texts, pointers and sizes in one block.
    struct Option {
        // Two ten-digit numbers, the "x" and the ending zero take 22 bytes, so a mode's size fits.
        char text[24];
    };
    // With 8-byte pointers and 4-byte ints an option takes 24 + 8 + 8 = 40 bytes; for 4 options
    // the pointers start at byte 96 and the sizes at 128. The text size is a multiple of 8, which
    // keeps the pointers aligned for any count.
    char *block = static_cast<char *>(xcalloc(static_cast<size_t>(count), sizeof(Option) + sizeof(char *) + 2 * sizeof(int)));
    Option *texts = reinterpret_cast<Option *>(block);
    const char **pointers = reinterpret_cast<const char **>(block + count * sizeof(Option));
    int (*sizes)[2] = reinterpret_cast<int (*)[2]>(block + count * (sizeof(Option) + sizeof(char *)));
    std::snprintf(texts[0].text, sizeof texts[0].text, "Default Fullscreen");
    std::snprintf(texts[1].text, sizeof texts[1].text, "Windowed");
    // The sizes of options 0 and 1 stay zero, which open_window_for_mode passes on as 0 x 0 for
    // option 0.
    int n = 2;
    for (int i = 0; modes && modes[i].width; i++) {
        if (modes[i].bits != depth)
            continue;
        std::snprintf(texts[n].text, sizeof texts[n].text, "%dx%d", modes[i].width, modes[i].height);
        sizes[n][0] = modes[i].width;
        sizes[n][1] = modes[i].height;
        n++;
    }
    for (int i = 0; i < count; i++)
        pointers[i] = texts[i].text;
    // Settings and game.mode_sizes both point into the block from here on, so it must not be freed
    // while either is in use.
    settings.video_mode.options = pointers;
    settings.video_mode.count = count;
    // An index beyond the new list falls back to "Default Fullscreen".
    if (settings.video_mode.index >= count)
        settings.video_mode.index = 0;
    game.mode_sizes = sizes;
}

// Compares without regard to ASCII case and returns the difference at the first byte that differs.
// "Alpha" against "alps" gives 'h' - 's' = -11, and a name that is the start of another sorts
// before it.
int startup_compare_names(const char *a, const char *b)
{
    for (;; a++, b++) {
        // The casts keep bytes above 127 positive, so they sort after ASCII.
        int x = ascii_lower(static_cast<unsigned char>(*a));
        int y = ascii_lower(static_cast<unsigned char>(*b));
        if (x != y || x == 0)
            return x - y;
    }
}

// Every folder that holds a terrain file is a track. The folder is its identity and the first line
// of its "desc" is the name shown, or the folder when there is no "desc". Returns how many were
// found; startup_run stops on 0.
int startup_find_tracks(const char *const *files)
{
    int count = 0;
    for (int i = 0; files && files[i]; i++)
        if (string_ends_with(files[i], "/terrain.hf") || string_ends_with(files[i], "/terrain.hf.gz"))
            count++;
    // The extra element keeps a null after the last entry and the size above zero when no track is
    // found.
    const char **dirs = static_cast<const char **>(xcalloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    const char **names = static_cast<const char **>(xcalloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    int n = 0;
    for (int i = 0; files && files[i]; i++) {
        const char *file = files[i];
        if (!string_ends_with(file, "/terrain.hf") && !string_ends_with(file, "/terrain.hf.gz"))
            continue;
        // Never null, because the name was just found to end in "/terrain.hf" or "/terrain.hf.gz".
        // For "tracks/hill/terrain.hf" the folder is "tracks/hill".
        const char *slash = std::strrchr(file, '/');
        std::string folder(file, static_cast<size_t>(slash - file));
        dirs[n] = intern_string(folder.c_str());
        std::string display = folder;
        StreamPtr desc(stream_open(("@" + folder + "/desc").c_str(), "rb"));
        if (desc) {
            // An opened "desc" replaces the folder name even when its first line is empty.
            display.clear();
            int c;
            while ((c = stream_getc(desc.get())) != -1 && c != '\r' && c != '\n' && c != 0)
                display += static_cast<char>(c);
        }
        names[n] = intern_string(display.c_str());
        n++;
    }
    for (int i = 0; i + 1 < n; i++) {
        for (int j = i + 1; j < n; j++) {
            if (startup_compare_names(names[i], names[j]) > 0) {
                // Both arrays are swapped together, so that one index keeps meaning the same track
                // in each. settings.track.index is an index into this sorted order.
                std::swap(names[i], names[j]);
                std::swap(dirs[i], dirs[j]);
            }
        }
    }
    for (int i = 0; i < n; i++)
        if (options.verbose)
            kova_log("%s -> %s\n", dirs[i], names[i]);
    game.track_dirs = dirs;
    game.track_long_names = names;
    game.track_count = n;
    settings.track.options = names;
    settings.track.count = n;
    if (settings.track.index >= n)
        settings.track.index = 0;
    return n;
}

namespace {

// Names in subfolders pass too, such as "demos/club/a.rldemo".
bool is_demo_name(const char *name)
{
    return std::strncmp(name, "demos/", 6) == 0 && string_ends_with(name, ".rldemo");
}

// The lists the last search allocated.
const char **searched_paths = nullptr;
// startup_refresh_demos compares these with the menu's pointers to tell whether the shown lists
// are its own to free.
const char **searched_names = nullptr;

// The Playback Race rows of the shown list page.
void label_demo_rows()
{
    // Must run again after any change of page or list, since the buttons hold pointers from
    // menu.demo_names. Rows past the end of the list get a null label.
    for (int i = 0; i < MENU_LIST_ROWS; i++) {
        int e = menu.demo_page * MENU_LIST_ROWS + i;
        menu.demo_buttons[i] = MenuButton{e >= 0 && e < menu.demo_count ? menu.demo_names[e] : nullptr,
                                          {-1, -1, -1, -1}};
    }
}

}  // namespace

// Lists the demos in the order given, without sorting. The strings of `files` are kept by pointer
// and not copied, so they must live as long as the list does.
void startup_find_demos(const char *const *files)
{
    int count = 0;
    for (int i = 0; files && files[i]; i++)
        if (is_demo_name(files[i]))
            count++;
    const char **paths = static_cast<const char **>(xcalloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    const char **names = static_cast<const char **>(xcalloc(static_cast<size_t>(count) + 1, sizeof(char *)));
    int n = 0;
    for (int i = 0; files && files[i]; i++) {
        const char *file = files[i];
        if (!is_demo_name(file))
            continue;
        const char *slash = std::strrchr(file, '/');
        const char *dot = std::strrchr(file, '.');
        std::string display;
        // Keeps what stands between the last slash and the last dot: "demos/club/race1.rldemo" is
        // shown as "race1".
        if (slash && dot && dot > slash)
            display.assign(slash + 1, static_cast<size_t>(dot - slash - 1));
        paths[n] = file;
        names[n] = intern_string(display.c_str());
        if (options.verbose)
            kova_log("%s -> %s\n", paths[n], names[n]);
        n++;
    }
    menu.demo_paths = searched_paths = paths;
    menu.demo_names = searched_names = names;
    menu.demo_count = n;
    // Goes back to the first page; a caller that wants to stay on its page has to save the number
    // first, as startup_refresh_demos does.
    menu.demo_page = 0;
    label_demo_rows();
}

void startup_refresh_demos()
{
    // The file index holds what the data folders held at start-up; races
    // recorded since then are loose files in the home folder's "demos/".
    std::vector<std::string> found;
    for (const char *const *files = data_file_list(); files && *files; files++)
        if (is_demo_name(*files))
            found.push_back(*files);
    if (const char *home = data_dir(0)) {
        std::error_code error;
        const std::filesystem::path folder = std::filesystem::path(home) / "demos";
        // The error_code forms are used so that a missing or unreadable folder ends the loop
        // instead of throwing; demos found up to then are kept.
        for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            // An error here skips this one entry: `continue` goes through increment, which sets
            // `error` anew before the loop tests it.
            if (!it->is_regular_file(error))
                continue;
            // Builds the name with forward slashes and the "demos/" prefix, the form is_demo_name
            // expects and the one in which a file known from the index as well compares equal.
            std::string name = "demos/" + it->path().lexically_relative(folder).generic_string();
            if (is_demo_name(name.c_str()))
                found.push_back(name);
        }
    }
    // unique drops neighbours only, so the sort has to come first. It also sets the order of the
    // list shown.
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());

    std::vector<const char *> files;
    // Interned because the menu keeps the pointers after `found` is gone.
    for (const std::string &name : found)
        files.push_back(intern_string(name.c_str()));
    files.push_back(nullptr);
    // The lists of the previous search go; lists set by anyone else stay.
    if (menu.demo_paths == searched_paths && menu.demo_names == searched_names) {
        // The menu's pointers are stale from here until startup_find_demos replaces them, so
        // nothing may read the list in between. On a first search both are null, which free
        // accepts. The strings are interned and are not freed with the arrays.
        std::free(const_cast<char **>(searched_paths));
        std::free(const_cast<char **>(searched_names));
    }
    int page = menu.demo_page;
    startup_find_demos(files.data());
    // The list page shown stays, as long as the list still reaches it.
    menu.demo_page = std::clamp(page, 0, std::max(0, (menu.demo_count - 1) / MENU_LIST_ROWS));
    label_demo_rows();
}

// Returns 1 once the track is the selected one. When no folder matches it returns 0 and leaves the
// selection as it was. Null asks for the default track.
int startup_select_track(const char *wanted)
{
    if (!wanted)
        wanted = DEFAULT_TRACK;
    // Tracks are told apart by folder, so two tracks that share a display
    // name still select the right one.
    for (int i = 0; i < game.track_count; i++) {
        if (std::strcmp(game.track_dirs[i], wanted) == 0) {
            settings.track.index = i;
            return 1;
        }
    }
    return 0;
}

// Overwrites these fields of `options` whatever they held, so startup_run calls it before the
// command line is scanned; a call after that replaces the detail values given there.
void startup_derive_detail_options()
{
    // A higher setting gives a smaller number: 1 gives 0.125 and 0.5 gives 0.25.
    options.ground_detail = static_cast<float>(0.125 / settings.ground_detail.value);
    // The setting counts up to 10 while the skip counts down to 0: a setting of 7 skips 3.
    options.ground_texture_skip = static_cast<int>(std::clamp(10 - settings.ground_texture_detail.value, 0.0, 10.0));
    // Index 0 is 32 and each step doubles it, so index 2 gives 128.
    options.ground_texture_size = 32 << settings.ground_texture_dim.index;
    // Model detail 50 gives exactly 1. Below that the cube makes the scale grow faster (20 gives
    // 1.6, then 4.096), and as 1 cubed is 1 the two parts of the curve meet without a jump.
    double s = std::clamp(100 - settings.model_detail.value, 0.0, 100.0) * 0.02;
    if (s > 1)
        s = s * s * s;
    options.lod_scale = static_cast<float>(s);
    // 50 up to a model detail of 10, then falling evenly to 0 at 30; a setting of 20 gives 25.
    options.lod_bias = static_cast<float>(50 - 50 * std::clamp((settings.model_detail.value - 10) * 0.05, 0.0, 1.0));
    options.texture_skip = static_cast<int>(std::clamp(10 - settings.model_texture_detail.value, 0.0, 10.0));
    options.roost_frequency = static_cast<int>(settings.roost_density.value);
}

namespace {

void clear_server_history_and_console()
{
    std::memset(net.server_name_history, 0, sizeof net.server_name_history);
    // An empty first character is enough to blank a line.
    for (int i = 0; i < CONSOLE_RING_LINES; i++)
        console_ring.lines[i][0] = 0;
}


void apply_command_line(const CommandLine &line)
{
    // Fields with a has_* flag leave the loaded settings alone when the option was not given. The
    // track, the demo, the editor and accurate_skip are assigned in any case, so without their
    // options they become null or 0.
    if (line.has_width)
        settings.xres = line.width;
    if (line.has_height)
        settings.yres = line.height;
    if (line.has_draw_fps)
        game.draw_fps = line.draw_fps;
    if (line.has_draw_time)
        game.draw_time = line.draw_time;
    if (line.has_draw_ping)
        settings.draw_ping = line.draw_ping;
    if (line.has_render_stats)
        game.render_stats = line.render_stats;
    if (line.has_rotate_lineup)
        game.rotate_lineup = line.rotate_lineup;
    game.accurate_skip = line.accurate_skip;
    game.editor_enabled = line.editor;
    if (line.no_learn)
        robot_learning_enabled = 0;
    game.track_name = line.track;
    demo.play_path = line.demo_file;
    if (line.connect) {
        net.connect_address = line.connect;
        multiplayer_use_server(line.connect);
    }
    if (line.password)
        net.password = line.password;
    if (line.has_fake_lag)
        net.fake_lag = line.fake_lag;
    if (line.has_fake_loss)
        net.fake_loss = line.fake_loss;
}

// The window of a Video Mode option: "Windowed" (option 1) is a window of
// settings.xres x settings.yres, the others are full screen at their mode's
// size (0 x 0, the desktop's, for "Default Fullscreen").
KovaWindow *open_window_for_mode(int mode, int colour_bits)
{
    // Only the colour bits come from --depth; higher bits would be window flags.
    int width = 0, height = 0, flags = colour_bits & KOVA_WINDOW_COLOR_BITS;
    if (mode == 1) {
        width = settings.xres;
        height = settings.yres;
    } else {
        flags |= KOVA_WINDOW_FULLSCREEN;
        // A mode number outside the list keeps the size 0 x 0 instead of reading past the end of
        // the sizes.
        if (game.mode_sizes && mode >= 0 && mode < settings.video_mode.count) {
            width = game.mode_sizes[mode][0];
            height = game.mode_sizes[mode][1];
        }
    }
    return kova_open_window("Rutline", width, height, flags, 0, 16, 0, 0);
}

// The window asked for by the settings and the command line; when the
// display cannot give it, the window a new player gets ("Default Fullscreen"
// at the default colour bits) is tried once, so no setting can lock the
// player out. The settings stay as they are.
bool open_window(const CommandLine &line)
{
    // Holds the mode of the window really opened, so after the fallback it can differ from
    // settings.video_mode.index.
    game.video_mode = settings.video_mode.index;
    game.window = open_window_for_mode(game.video_mode, line.colour_bits);
    if (game.window)
        return true;
    CommandLine defaults;
    command_line_defaults(&defaults);
    kova_log("Can't open the window asked for: trying the default window\n");
    game.video_mode = 0;
    game.window = open_window_for_mode(game.video_mode, defaults.colour_bits);
    return game.window != nullptr;
}

// Place p of the live standings for the robots.
int race_standing(int place, int *slot, int *crossings)
{
    // A place outside the standings returns 0 and leaves *slot and *crossings unwritten.
    if (place < 0 || place >= race.standings_count)
        return 0;
    *slot = race.standings[place].slot;
    *crossings = race.standings[place].crossings;
    return 1;
}

}  // namespace

void draw_loading_frame(const char *text)
{
    // Without a window or a frame surface nothing is drawn, so it can be called at any stage of
    // loading.
    KovaSurface *surface = game.window ? kova_begin_frame(game.window) : nullptr;
    if (!surface)
        return;
    set_projection(static_cast<float>(surface->width), static_cast<float>(surface->height));
    draw_loading_screen(text);
    kova_end_frame(game.window);
}

// Several hooks hold the address of a field, not its present value, so later changes to
// game.track_name or the gate tick are seen without installing them again. It has to run before
// the first race is started.
void startup_install_track_hooks()
{
    track_hooks.track_name = &game.track_name;
    track_hooks.terrain = &game.terrain;
    track_hooks.editor_enabled = &game.editor_enabled;
    track_hooks.loading_frame = draw_loading_frame;
    track_hooks.robot_lines_create = robot_lines_create;
    track_hooks.robot_lines_free = robot_lines_free;
    track_hooks.editor_init = editor_init;
    track_hooks.editor_free = editor_free;

    // What the robots read of the race.
    robot_race.flagger_tick = &race.flagger_tick;
    robot_race.gate_drop_tick = &race.gate_drop_tick;
    robot_race.bikes = race.bikes;
    robot_race.bike_slots = MAX_BIKES;
    robot_race.standing = race_standing;
    results_install_progress_hooks();
}

// Returns -1 to go on to the main loop, otherwise the exit status. A -1 does not promise a
// picture: start->have_frame is 0 when no frame could be begun or ended.
int startup_run(int argc, char **argv, Startup *start)
{
    // Clears the flags first, so after an early return shutdown_run skips the parts that were not
    // reached.
    std::memset(start, 0, sizeof *start);
    command_line_defaults(&start->line);

    // 2. The game data.
    if (!find_game_data()) {
        kova_message_box("Problem starting Rutline", "Can't find game data\n");
        return 0;
    }
    editor_recover_saves();
    settings_remove_unfinished_save();
    // 3-7. Lists that depend on the machine and the data, then the settings.
    clear_server_history_and_console();
    startup_build_video_modes(kova_display_modes());
    apply_stability_preset(static_cast<int>(settings.stability.value));
    settings_fill_graphics_choice(&settings.rider_texture, &graphics_variants.gear_paths,
                                  &graphics_variants.gear_names, "rider_body-");
    settings_fill_graphics_choice(&settings.head_texture, &graphics_variants.helmet_paths,
                                  &graphics_variants.helmet_names, "rider_head-");
    settings_rebuild_bike_graphics();
    settings_fill_graphics_choice(&settings.wheel_texture, &graphics_variants.wheel_paths,
                                  &graphics_variants.wheel_names, "wheels-");
    load_config();

    // 8-11. The command line.
    game.track_name = nullptr;
    for (EngineVoice &voice : engine_voices)
        voice.sound = nullptr;
    for (const char *&header : demo.rider_header)
        header = nullptr;
    // Has to come after load_config, whose settings it reads, and before the scan, so that detail
    // options on the command line win over the saved ones.
    startup_derive_detail_options();
    int status = command_line_scan(argc - 1, argv + 1, &start->line);
    if (start->line.open_home) {
        open_home_folder();
        return 0;
    }
    if (status >= 0)
        return status;
    apply_command_line(start->line);
    // Joining a server drops a track named with --track, so it is neither looked up nor raced on
    // below.
    if (start->line.connect)
        game.track_name = nullptr;

    // 12-15. Tracks, demos, series, the current track.
    const char *const *files = data_file_list();
    if (startup_find_tracks(files) == 0) {
        std::fprintf(stderr, "No tracks found\n");
        return 1;
    }
    startup_find_demos(files);
    series_load_all();
    if (game.track_name && !startup_select_track(game.track_name)) {
        std::fprintf(stderr, "No track '%s' found\n", game.track_name);
        return 1;
    }
    // The result is not needed: if the default track is not in the data, the selection stays as it
    // was.
    if (!game.track_name)
        startup_select_track(DEFAULT_TRACK);

    // 16-17. Window and audio.
    if (!open_window(start->line))
        return 1;
    if (start->line.record_audio) {
        start->record_audio_file = std::fopen(start->line.record_audio, "wb");
        // --record-audio is tested first and so wins over --nosound. The last argument comes to
        // the samples of one tick of 1/128 s.
        game.audio = kova_audio_open_readback(game.window, READBACK_RATE, READBACK_RATE / 128);
    } else if (!start->line.no_sound) {
        game.audio = kova_audio_open(game.window);
    }

    // 18. Wait for the first frame.
    KovaSurface *surface = nullptr;
    for (int attempt = 0; attempt < 162; attempt++) {
        surface = kova_begin_frame(game.window);
        if (surface)
            break;
        kova_sleep(0, 62500);
    }
    if (!surface)
        return -1;  // the main loop sees no frame and the shutdown follows
    start->have_frame = 1;

    // 19. GL extensions, switched off by the settings where asked.
    gl_init_extensions();
    kova_log("GL_VENDOR: %s\n", gl_caps.vendor);
    kova_log("GL_RENDERER: %s\n", gl_caps.renderer);
    kova_log("GL_VERSION: %s\n", gl_caps.version);
    kova_log("GL_EXTENSIONS: %s\n", gl_caps.extensions);
    // Noted before the settings are applied, so these two keep what the driver offers even when
    // the player has switched it off.
    game.fbo_detected = gl_caps.framebuffer_object;
    game.shaders_detected = gl_caps.fragment_shader;
    gl_caps_apply_settings(settings.ground_mipmaps.index, settings.use_fbo.index, settings.use_shader.index);
    // Tested after the settings, so no programs are built when shaders are switched off.
    if (gl_caps.fragment_shader)
        shader_init_programs();

    // 20. GL state.
    glClear(GL_COLOR_BUFFER_BIT);
    glClearColor(0.196078f, 0.6f, 0.8f, 0.0f);
    glEnable(GL_CULL_FACE);
    // Rows of pixels are tightly packed. With GL's default of 4, an RGB row of 3 pixels would be
    // taken as 12 bytes instead of 9.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    if (options.fugly)
        glShadeModel(GL_FLAT);

    // 21-22. Fonts, HUD textures, the first frame.
    fonts_init();
    game.tach_texture = texture_load("!@tach.png");
    game.shifter_texture = texture_load("!@shifter.png");
    game.pitboard_texture = texture_load("!@pitboard.png");
    game.title_texture = texture_load("!@title.ppm");
    // The loop above began this frame, so it has to be ended here before another one can be begun.
    if (!kova_end_frame(game.window)) {
        start->have_frame = 0;
        return -1;
    }

    // 23. Bindings, the cursor axes and the menu keys.
    controls_resolve(game.window);
    start->controls_resolved = 1;

    // 24. The object pass's lists, the terrain and the physics world.
    for (DynArray &list : object_pass_scratch)
        dynarray_create(&list, static_cast<int>(sizeof(int)));
    game.terrain = &terrain_storage;
    startup_install_track_hooks();
    physics_world_create();
    // A copy of the pointer, whereas the track hooks hold the address of game.terrain; if
    // game.terrain is ever pointed elsewhere, this one must be set again.
    physics.terrain = game.terrain;
    // The tick's worker threads: the bikes' own work and the worlds'
    // steps side by side; the race is the same with any number.
    int workers = start->line.has_threads ? start->line.threads : physics_default_workers();
    if (workers > PHYSICS_WORKERS_MAX) {
        kova_log("Simulation: --threads %d is more than the %d worker threads the game runs at most\n", workers,
                 PHYSICS_WORKERS_MAX);
        workers = PHYSICS_WORKERS_MAX;
    }
    physics_set_workers(workers);
    // The log reports the count the pool really has, not the one asked for.
    const int running = task_pool_workers(physics.workers);
    kova_log("Simulation: %d worker thread%s\n", running, running == 1 ? "" : "s");
    // Stands for the scratch lists, the world and the workers together; shutdown_run frees all
    // three on this one flag.
    start->world_created = 1;

    // 25. A demo named on the command line. One that cannot be played starts
    // no race, and the player is told which and why.
    if (demo.play_path && demo_play_open()) {
        // The demo's own track replaces one named with --track. The stream was opened just to
        // check the demo and learn its track, and is closed again; play_path stays set for
        // start_race below.
        game.track_name = demo.track_name;
        if (demo.play_stream) {
            stream_close(demo.play_stream);
            demo.play_stream = nullptr;
        }
    } else if (demo.play_path) {
        std::fprintf(stderr, "Can't play demo '%s': %s\n", demo.play_path, demo.play_error);
        // At most 400 characters of the path are printed, so a very long one does not crowd out
        // the reason.
        console_printf("Can't play demo '%.400s': %s", demo.play_path, demo.play_error);
    }

    // 26-27. Slots, and a race at once when a track is named.
    for (int i = 0; i < MAX_BIKES; i++) {
        race.bikes[i] = nullptr;
        race.rider_kind[i] = RIDER_REMOTE;
        menu.slot_types[i] = SLOT_EMPTY;
    }
    race.standings_count = 0;
    if (demo.play_stream) {
        stream_close(demo.play_stream);
        demo.play_stream = nullptr;
    }
    if (demo.record_stream) {
        stream_close(demo.record_stream);
        demo.record_stream = nullptr;
    }
    // Without a demo, slot 0 is the one slot filled; with a demo all of them stay empty.
    if (!demo.play_path)
        menu.slot_types[0] = SLOT_ROBOT;
    if (game.track_name) {
        // Cleared before the race starts, so a name found here afterwards was set by start_race.
        // The test for the editor below relies on that: if no track was loaded, the main menu
        // opens instead.
        game.track_name = nullptr;
        start_race(menu.slot_types, demo.play_path != nullptr, 0, 0, 1000, settings.skill.index);
    }

    // 28. Into the main loop. A track named for the editor opens in it,
    // with no menu over it.
    demo.play_path = nullptr;
    const bool editing = command_line_opens_editor(&start->line) && game.track_name;
    menu.page = start->line.connect || editing ? MENU_CLOSED : MENU_PAGE_MAIN;
    game.window_width = settings.xres;
    game.window_height = settings.yres;
    return -1;
}

// Can follow a start-up that stopped early: the flags, the null checks and the resets to null keep
// it from releasing something that was never made, or releasing it twice.
void shutdown_run(Startup *start)
{
    net_disconnect();
    series_record_result();
    series_free_all();
    robot_lines_flush();
    // The bikes and the track go before the physics world, the reverse of the order in which
    // start-up made them.
    race_free_bikes();
    if (demo.play_stream) {
        stream_close(demo.play_stream);
        demo.play_stream = nullptr;
    }
    demo_record_end();
    free_track();
    if (start->world_created) {
        physics_world_destroy();
        physics_set_workers(0);
        start->world_created = 0;
        for (DynArray &list : object_pass_scratch)
            dynarray_free(&list);
    }
    if (start->controls_resolved) {
        controls_close();
        start->controls_resolved = 0;
    }
    // The audio was opened on the window, so it is closed before the window goes.
    kova_audio_close();
    game.audio = nullptr;
    if (start->record_audio_file) {
        std::fclose(start->record_audio_file);
        start->record_audio_file = nullptr;
    }
    if (game.window) {
        kova_close_window(game.window);
        game.window = nullptr;
    }
    // Writes the settings as they stand at the end of the run. A fallback window did not alter
    // them, so the player's own video mode is what gets saved.
    save_config();
    udp_cleanup();
}
