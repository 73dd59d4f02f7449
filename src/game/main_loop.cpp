/*
 * Runs the game as a loop of frames, each of which draws the view, works out how much simulated
 * time has become due and then runs ticks of fixed length until the simulation has caught up.
 * main_loop_run repeats main_loop_frame until it returns 0; within a frame, frame_step supplies
 * the time and main_loop_tick handles events, controls, network and the game tick. State lives in
 * MainLoop and in the globals game, menu, race and net. The followed bike is a cached copy, so
 * anything that changes the slot or the bikes must be followed by main_loop_refresh_followed.
 */
#include "game/main_loop.h"

#include <GL/gl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "bike/bike_progress.h"
#include "bike/engine_sound.h"
#include "editor/editor.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/race.h"
#include "game/settings.h"
#include "game/sim_tick.h"
#include "game/start_options.h"
#include "menu/menu.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "platform/kova_audio.h"
#include "platform/kova_input.h"
#include "platform/kova_log.h"
#include "platform/kova_time.h"
#include "platform/kova_window.h"
#include "resources/data_dir.h"
#include "resources/font.h"
#include "resources/helpers.h"
#include "resources/image.h"
#include "terrain/terrain_lod.h"
#include "track/track.h"

namespace {

double system_now(void *)
{
    return kova_time_now_seconds();
}

// Splits the time into whole seconds and microseconds: 1.25 becomes 1 and 250000. Zero and
// negative waits return at once.
void system_sleep(void *, double seconds)
{
    if (seconds <= 0)
        return;
    long whole = static_cast<long>(seconds);
    kova_sleep(whole, static_cast<long>((seconds - static_cast<double>(whole)) * 1e6));
}

// Widens the range of frame times. The overlay puts it back to 1.0 and 0.0 each time it draws, so
// the values cover the time since then.
void note_frame_time(double elapsed, double *frame_min, double *frame_max)
{
    if (elapsed < *frame_min)
        *frame_min = elapsed;
    if (elapsed > *frame_max)
        *frame_max = elapsed;
}

// A key that a binding resolved; 0 (unresolved) matches nothing.
bool is_key(int bound, int code)
{
    return bound != 0 && bound == code;
}

bool menu_shown()
{
    return menu.page != MENU_CLOSED;
}

// Goes by the connect address, while the warm-up label and the step factor look at the socket.
bool online()
{
    return net.connect_address != nullptr;
}

// The window read back as RGB rows, bottom row first; NULL when the pixels
// cannot be had.
unsigned char *read_window(int width, int height)
{
    if (width <= 0 || height <= 0)
        return nullptr;
    // The cast makes the whole product a size_t, so a large window cannot overflow an int. The
    // caller frees the buffer.
    auto *pixels = static_cast<unsigned char *>(std::malloc(static_cast<size_t>(width) * height * 3));
    if (!pixels)
        return nullptr;
    // Rows must be packed without padding. With the default alignment of 4, a window 1001 pixels
    // wide would take 3004 bytes a row instead of 3003, and the read would run past the buffer.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, pixels);
    return pixels;
}

// Reads the window once and writes the same picture for every request still pending, each under
// its own number.
void take_screenshots(MainLoop *loop)
{
    unsigned char *pixels = read_window(game.window_width, game.window_height);
    for (; loop->screenshots_pending > 0; loop->screenshots_pending--) {
        // Zero means the existing files have not been looked at yet. That is done for the first
        // screenshot, and later ones count on from there.
        if (loop->screenshot_number == 0)
            loop->screenshot_number = screenshot_first_number(data_file_list());
        else
            loop->screenshot_number++;
        char path[64];
        std::snprintf(path, sizeof path, "@screenshot%03d.png", loop->screenshot_number);
        if (pixels)
            png_write_rgb(path, pixels, game.window_width, game.window_height);
        // The message leaves out the leading @ of the path.
        console_printf("Saved \"%s\"", path + 1);
    }
    std::free(pixels);
}

// Sends the frame to standard output. A failed write ends the recording but not the game.
void write_video_frame(MainLoop *loop, int width, int height)
{
    unsigned char *pixels = read_window(width, height);
    if (!pixels)
        return;
    if (!video_write_frame(STDOUT_FILENO, pixels, width, height)) {
        kova_log("Video output stopped: %s\n", std::strerror(errno));
        loop->record_video = 0;
    }
    std::free(pixels);
}

// "Paused" at the top line of the overlay, and the warm-up notice below it.
void draw_pause_labels(const MainLoop *loop)
{
    if (loop->paused && loop->show_pause)
        draw_view_label("Paused", 0);
    if (loop->followed_local && net.socket != -1 && net.own_slot == NO_SLOT)
        draw_view_label("Warmup mode - collisions disabled", 28);
}

// Each slot's bike sounds through the engine voice of the same index.
static_assert(ENGINE_VOICE_COUNT == MAX_BIKES, "one engine voice per bike slot");

// Updates every voice that has both a bike and a sound, using one gain for all, before the audio
// device is served.
void feed_engine_sounds(const MainLoop *loop)
{
    if (!game.audio)
        return;
    float gain = engine_sound_gain(loop->paused, loop->view, menu_shown(), loop->followed_local,
                                   settings.volume.value);
    for (int slot = 0; slot < MAX_BIKES; slot++)
        if (race.bikes[slot] && engine_voices[slot].sound)
            update_engine_sound(race.bikes[slot], &engine_voices[slot], gain);
    kova_audio_update(game.audio);
}

// Reads the pointer once a frame. On a page, hovering moves the selection while the left button is
// up; while it is held, the page gets a drag code, and only when the pointer has moved.
void read_mouse(MainLoop *loop)
{
    game.mouse_x = controls_cursor_x ? kova_axis_read(controls_cursor_x) : 0;
    game.mouse_y = controls_cursor_y ? kova_axis_read(controls_cursor_y) : 0;
    bool moved = game.mouse_x != loop->previous_mouse_x || game.mouse_y != loop->previous_mouse_y;
    loop->previous_mouse_x = game.mouse_x;
    loop->previous_mouse_y = game.mouse_y;
    if (!menu_shown())
        return;
    if (!loop->left_button_held)
        menu_hover_select();
    else if (moved)
        menu_handle_key(MOUSE_DRAG_CODE);
}

// Upkeep once a frame after all its ticks, left out in the title view.
void after_ticks(MainLoop *loop)
{
    if (loop->view == VIEW_TITLE)
        return;
    // Under warp, races follow one another: when the leader has completed the final lap, a new
    // race starts with the slot types moved on by one, so the last type goes to slot 0 and the
    // rest move up. The overlapping ranges are why memmove is used.
    if (loop->timing.warp && race.standings_count > 0 &&
        timing_laps_completed(race.standings[0].crossings) >= race.final_lap) {
        int last = menu.slot_types[MAX_BIKES - 1];
        std::memmove(&menu.slot_types[1], &menu.slot_types[0], (MAX_BIKES - 1) * sizeof menu.slot_types[0]);
        menu.slot_types[0] = last;
        // The race length is handed over in ticks: minutes times 60, divided by the tick length.
        start_race(menu.slot_types, 0, settings.record.index,
                   static_cast<int>(settings.minutes.value * 60 / loop->timing.tick_length),
                   static_cast<int>(settings.laps.value), settings.skill.index);
        main_loop_refresh_followed(loop);
    }
    terrain_refresh_step(game.terrain);
    console_expire(game.clock);
}

// Pulls one block per game tick, which ties the recorded sound to simulated time rather than to
// the real clock.
void record_audio_block(const MainLoop *loop)
{
    if (!loop->record_audio || !game.audio)
        return;
    const unsigned char *block = kova_audio_pull(game.audio);
    if (block && loop->record_audio_file)
        std::fwrite(block, 1, RECORD_AUDIO_BLOCK_BYTES, loop->record_audio_file);
}

// Looking at other riders is allowed when the followed one is not local, when connected without a
// slot of one's own, or when game.spy is set.
void switch_followed(MainLoop *loop, int direction)
{
    bool may_switch = !loop->followed_local || (net.socket != -1 && net.own_slot == NO_SLOT) || game.spy;
    if (!may_switch)
        return;
    int slot = follow_switch_slot(race.standings, race.standings_count, game.followed_slot, direction);
    if (slot >= 0 && slot < MAX_BIKES)
        game.followed_slot = slot;
    main_loop_refresh_followed(loop);
}

// A shown page may have started a race or loaded a track.
void after_page_key(MainLoop *loop)
{
    main_loop_refresh_followed(loop);
    if (!game.track_name)
        loop->view = VIEW_TITLE;
    else if (loop->view == VIEW_TITLE)
        loop->view = VIEW_RIDER;  // a page started a race
}

}  // namespace

FrameClock frame_clock_system()
{
    return FrameClock{system_now, system_sleep, nullptr};
}

// Waits until a frame is due and returns how much simulated time it is worth; now receives the
// matching clock reading. There are three modes: a locked rate, warp, and real time.
double frame_step(const FrameTiming *timing, double last_frame, const FrameClock *clock, double *now,
                  double *frame_min, double *frame_max)
{
    for (;;) {
        *now = clock->now(clock->context);
        double elapsed = *now - last_frame;
        if (timing->lock_fps > 0) {
            double period = 1.0 / timing->lock_fps;
            // A locked rate returns the exact period even when the frame took longer, so a slow
            // machine slows the game down instead of skipping. At 50 frames a second the period is
            // 0.02, and a frame done in 0.015 sleeps for 0.005.
            if (elapsed < period)
                clock->sleep(clock->context, period - elapsed);
            *now = clock->now(clock->context);
            note_frame_time(*now - last_frame, frame_min, frame_max);
            return period;
        }
        note_frame_time(elapsed, frame_min, frame_max);
        // Warp does not wait at all; every frame is worth the same number of ticks.
        if (timing->warp)
            return WARP_TICKS_PER_FRAME * timing->tick_length;
        // The cap keeps one long stall from causing a burst of ticks: the time beyond
        // MAX_FRAME_STEP is dropped.
        if (elapsed >= timing->tick_length)
            return elapsed < MAX_FRAME_STEP ? elapsed : MAX_FRAME_STEP;
        // A sleep can end early, so the loop measures again rather than assume that a tick has
        // passed.
        clock->sleep(clock->context, timing->tick_length - elapsed);
    }
}

// Stretches or shrinks a frame's step so that the local race drifts towards one tick behind the
// server's, without jumping. The result lies between 0.5 and 4.
double net_step_factor(int server_tick, int race_tick, int gate_drop_tick, double tick_length)
{
    double lag = (static_cast<double>(server_tick) - race_tick - 1) * tick_length;
    // Ahead of the server the game slows down: a lag of -0.5 seconds gives 0.75, and from -1 on it
    // runs at half speed.
    if (lag < 0)
        return 0.5 + 0.5 * std::clamp(lag + 1, 0.0, 1.0);
    // Before the gate drops there is room to catch up fast: a lag of 0.5 seconds gives 2.5, with 4
    // as the limit.
    if (race_tick < gate_drop_tick)
        return 1 + 3 * std::clamp(lag, 0.0, 1.0);
    // While racing, the change stays small: it reaches its limit of 1.125 at a lag of an eighth of
    // a second.
    return 1 + 0.125 * std::clamp(8 * lag, 0.0, 1.0);
}

// Advances by whole ticks until simulated reaches target. With a tick of 0.01 and a target of
// 0.025 it allows three ticks and ends at 0.03; the excess is carried over and makes the next
// frame's share smaller.
int tick_clock_next(TickClock *clock, double tick_length)
{
    if (clock->simulated >= clock->target)
        return 0;
    clock->simulated += tick_length;
    return 1;
}

// Maps a tick to real time by how far it lies behind the target. It expects simulated to be
// advanced already: with now at 100, a target of 0.025 and simulated at 0.01, the deadline is
// 99.985.
double tick_deadline(const TickClock *clock, double now)
{
    return now - (clock->target - clock->simulated);
}

// Silent while paused, in the editor, and behind a page that covers the local rider; behind a page
// over another rider it is a quarter. A volume of 5 gives 0.5 in normal play.
float engine_sound_gain(int paused, ViewMode view, int menu_shown, int followed_local, double volume)
{
    double gain;
    if (paused || view == VIEW_EDITOR)
        gain = 0;
    else if (!menu_shown)
        gain = 1;
    else
        gain = followed_local ? 0 : 0.25;
    return static_cast<float>(gain * volume * 0.1);
}

// Steps through the standings and stops at either end without wrapping. A followed slot that is
// not listed starts one past the end, so either direction lands on the last entry. An empty table
// returns the slot unchanged.
int follow_switch_slot(const RaceResult *standings, int count, int followed, int direction)
{
    if (count <= 0)
        return followed;
    int index = count;
    for (int i = 0; i < count; i++) {
        if (standings[i].slot == followed) {
            index = i;
            break;
        }
    }
    index += direction;
    if (index < 0)
        index = 0;
    if (index > count - 1)
        index = count - 1;
    return standings[index].slot;
}

// Returns one more than the largest number in use: with screenshot007.png and screenshot012.png it
// gives 13. Gaps are not filled, and a null or empty list gives 1.
int screenshot_first_number(const char *const *files)
{
    static const char prefix[] = "screenshot";
    constexpr size_t prefix_length = sizeof prefix - 1;
    long long largest = 0;
    for (int i = 0; files && files[i]; i++) {
        const char *name = files[i];
        if (std::strncmp(name, prefix, prefix_length) != 0)
            continue;
        const char *digits = name + prefix_length;
        if (*digits < '0' || *digits > '9')
            continue;
        long long number = 0;
        // Stopping at INT_MAX keeps a long run of digits from overflowing the sum. Accepted
        // numbers lie below that limit, so adding one at the end still fits an int.
        for (; *digits >= '0' && *digits <= '9' && number < INT_MAX; digits++)
            number = number * 10 + (*digits - '0');
        // A number too large to count on from is left out.
        if (number < INT_MAX && number > largest)
            largest = number;
    }
    return static_cast<int>(largest) + 1;
}

// Writes one binary PPM picture: a text header, then the rows. It returns 0 at the first failed
// write and leaves errno for the caller's message.
int video_write_frame(int fd, const unsigned char *pixels, int width, int height)
{
    auto write_all = [fd](const void *data, size_t length) {
        const char *p = static_cast<const char *>(data);
        while (length > 0) {
            // On a pipe, write may take only part of the data, so the loop goes on with the rest.
            // An interruption by a signal is not an error and is tried again.
            ssize_t n = write(fd, p, length);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                return false;
            }
            p += n;
            length -= static_cast<size_t>(n);
        }
        return true;
    };
    char header[64];
    int n = std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", width, height);
    if (!write_all(header, static_cast<size_t>(n)))
        return 0;
    size_t row = static_cast<size_t>(width) * 3;
    // The pixels arrive bottom row first and the format wants the top row first, so the rows go
    // out in reverse.
    for (int y = height - 1; y >= 0; y--)
        if (!write_all(pixels + row * y, row))
            return 0;
    return 1;
}

void main_loop_init(MainLoop *loop, const CommandLine *line, FILE *record_audio_file)
{
    *loop = MainLoop{};
    // A reader that goes away must not end the game: writes then fail with
    // EPIPE and the video output stops.
    std::signal(SIGPIPE, SIG_IGN);
    loop->timing.lock_fps = line->lock_fps;
    loop->timing.warp = line->warp;
    loop->timing.tick_length = TICK_LENGTH;
    loop->record_video = line->record_video;
    loop->record_audio = line->record_audio != nullptr;
    loop->record_audio_file = record_audio_file;
    loop->show_pause = line->show_pause;
    loop->show_hud = line->show_hud;
    menu.hud_hidden = !line->show_hud;
    loop->glfinish = line->glfinish;
    loop->clock = frame_clock_system();
    // The editor when the command line asked for it (a track that did not
    // load turns it into the title view at the first frame).
    loop->view = command_line_opens_editor(line) ? VIEW_EDITOR : VIEW_RIDER;
    // The clock must be set before this reading. Starting last_frame at the present keeps the
    // first frame from counting all the time since the clock's origin.
    loop->last_frame = loop->now = loop->clock.now(loop->clock.context);
    loop->last_page = menu.page;
    game.frame_time_min = 1.0;
    game.frame_time_max = 0.0;
    main_loop_refresh_followed(loop);
}

// Copies the followed slot's bike and whether its rider is local into the loop. The bike can be
// null even for a slot in range, so users of the pointer check it.
void main_loop_refresh_followed(MainLoop *loop)
{
    int slot = game.followed_slot;
    if (slot < 0 || slot >= MAX_BIKES) {
        loop->followed_bike = nullptr;
        loop->followed_local = 0;
        return;
    }
    loop->followed_bike = race.bikes[slot];
    loop->followed_local = race.rider_kind[slot] == RIDER_LOCAL;
}

// Offers one event to its possible takers in a fixed order: closing, binding capture, Esc, an open
// page, the console key, the editor, and last the game's own keys. Each early return keeps the
// event from those further down.
void main_loop_dispatch(MainLoop *loop, int code, int pressed, const KovaEventPoint *point)
{
    if (menu.page != loop->last_page) {
        loop->last_page = menu.page;
        menu.page_changed = 1;
    }
    // The window's close button ends the program the orderly way.
    if (code == KOVA_EVENT_CLOSE) {
        game.quit = 1;
        return;
    }
    // A mouse button acts where it went down or up, not where the frame last
    // read the pointer: on the menus, the editor's panel and its tools.
    if (point && point->valid) {
        game.mouse_x = point->x;
        game.mouse_y = point->y;
        loop->previous_mouse_x = game.mouse_x;
        loop->previous_mouse_y = game.mouse_y;
    }
    // Comes before the returns below, so a key let go while a page is open still reaches the
    // control mapping and does not stay held.
    controls_key_event(control_mapping, code, pressed);
    if (is_key(menu_keys.cursor_left, code))
        loop->left_button_held = pressed;
    // A capture takes presses only; releases carry on through the usual path.
    if (menu.capture) {
        if (pressed) {
            capture_key(game.window, code);
            return;
        }
    }
    // Esc toggles the main page. The branch below sees the new state, so an Esc that opened the
    // page is also passed to the menu, while one that closed it goes on to the game's keys.
    if (pressed && is_key(menu_keys.esc, code)) {
        menu.page = menu_shown() ? MENU_CLOSED : MENU_PAGE_MAIN;
        menu.selected = 0;
    }
    if (menu_shown()) {
        // A click acts on the item under it, also when the pointer came to
        // rest there before the page opened.
        if (pressed && is_key(menu_keys.cursor_left, code))
            menu_select_at_pointer();
        if (pressed)
            menu_handle_key(code);
        after_page_key(loop);
        return;
    }
    if (pressed && is_key(settings.console_key.key_code, code) && loop->view != VIEW_EDITOR) {
        menu.page = MENU_PAGE_CONSOLE;
        menu.selected = 0;
        return;
    }
    if (loop->view == VIEW_TITLE)
        return;
    // The editor has first call on keys, and those it does not take still work as game keys below.
    if (loop->view == VIEW_EDITOR && editor_handle_key(code, pressed))
        return;
    if (pressed && is_key(settings.pause_key.key_code, code) && !online())
        loop->paused = !loop->paused;
    // Runs a single game tick directly, outside the schedule that stands still during a pause.
    if (pressed && is_key(settings.step_key.key_code, code) && loop->paused)
        sim_tick();
    if (code == VIEW_CHANGE_CODE)
        view_change(&loop->view);
    if (pressed && is_key(settings.rewind_key.key_code, code))
        demo_seek(-1.0f);
    if (pressed && is_key(settings.skip_key.key_code, code))
        demo_seek(1.0f);
    if (pressed && is_key(settings.prev_key.key_code, code))
        switch_followed(loop, -1);
    if (pressed && is_key(settings.next_key.key_code, code))
        switch_followed(loop, 1);
    // Only counted here; the picture is taken in main_loop_frame once the next frame has been
    // drawn.
    if (pressed && is_key(settings.screenshot_key.key_code, code) && loop->view != VIEW_EDITOR)
        loop->screenshots_pending++;
}

// Handles one tick's worth of input and, unless something stops the race, simulates it. The early
// returns do not save up ticks, since tick_clock_next has already counted this one.
void main_loop_tick(MainLoop *loop)
{
    // 1. The tick's deadline; the channels start at 0.
    double deadline = tick_deadline(&loop->ticks, loop->now);
    loop->last_page = menu.page;

    // 2. The events up to the deadline, in stamp order.
    long long stamp = std::llround(deadline * 1e6);
    long deadline_seconds = static_cast<long>(stamp / 1000000);
    long deadline_microseconds = static_cast<long>(stamp % 1000000);
    // A deadline that is not before now belongs to the frame's last tick, which takes whatever
    // events are waiting without looking at their stamps.
    bool timed = deadline < loop->now;
    int code, pressed;
    KovaEventPoint point;
    while (timed ? kova_read_event_before(game.window, &code, &pressed, deadline_seconds, deadline_microseconds,
                                          &point)
                 : kova_read_event(game.window, &code, &pressed, &point)) {
        main_loop_dispatch(loop, code, pressed, &point);
        // The events after a mouse button press wait for the next tick, so
        // what the press started (a brush stroke, a drag) has its tick even
        // when a slow frame brings the release along with it.
        if (pressed && point.valid)
            break;
    }

    // 3-4. A binding capture watching the axes; the channels.
    if (menu.capture)
        capture_check_axes();
    // Read after the events, so the sums include keys that changed in this tick.
    controls_read_axes(control_mapping);
    controls_sum(control_mapping, &loop->inputs);

    // 5. Offline, a page over the local rider stops the race.
    if (menu_shown() && loop->followed_local && !online())
        return;

    if (loop->view == VIEW_EDITOR) {
        // 6. The editor instead of the rider.
        editor_tick();
        // Online, the tick goes on past the editor so that the network client keeps being served.
        if (!online())
            return;
    } else {
        // 7. The channels to the local rider's bike, or to the cameras.
        if (!menu_shown() && loop->view != VIEW_TITLE) {
            if (!loop->followed_local) {
                camera_control_tick(loop->view, &loop->inputs, loop->paused);
            } else {
                if (race.time_trial && loop->inputs.channel[CONTROL_BACK_UP] > 0.5f &&
                    settings.time_trial_abort.index == 1) {
                    practice_respawn();
                    // The respawn may have replaced the bike, so the cached pointer is renewed
                    // before the hand-over below, which checks it again.
                    main_loop_refresh_followed(loop);
                }
                if (loop->followed_local && loop->followed_bike)
                    controls_hand_over(loop->followed_bike, &loop->inputs, &loop->sit_dab,
                                       settings.reverse_steering.index == 1, settings.sticky_dab.index == 1,
                                       loop->timing.tick_length);
            }
        }
        // 8. No pause online.
        if (online())
            loop->paused = 0;
    }

    // 9. The network client.
    net_client_update();
    // The network update can change slots and bikes, so the copy is renewed before the game tick.
    main_loop_refresh_followed(loop);
    if (!game.track_name)
        loop->view = VIEW_TITLE;

    // 10. The game tick, with its block of recorded audio.
    if (!loop->paused && loop->view != VIEW_TITLE && (!online() || net.server_tick > 0)) {
        // Online, the race waits until the server's tick is above zero.
        sim_tick();
        record_audio_block(loop);
    }
}

// One pass of the loop; a return of 0 ends the program. When the window gives no frame, the
// drawing is skipped but time and ticks go on.
int main_loop_frame(MainLoop *loop)
{
    // 1-2.
    if (game.quit)
        return 0;
    main_loop_refresh_followed(loop);
    view_correct(&loop->view);

    // 3-8. Drawing, when the window gives a frame.
    if (KovaSurface *surface = kova_begin_frame(game.window)) {
        game.window_width = surface->width;
        game.window_height = surface->height;
        if (game.video_mode == 1) {
            settings.xres = surface->width;
            settings.yres = surface->height;
        }
        set_projection(static_cast<float>(surface->width), static_cast<float>(surface->height));
        view_draw(loop->view);
        if (loop->show_hud) {
            if (loop->view == VIEW_RIDER || loop->view == VIEW_CHASE)
                draw_race_hud(game.followed_slot);
            draw_hud_overlay(game.followed_slot, !menu_shows_message_lines());
        }
        // Taken after the HUD but before the pause labels and the menu, so those two do not show
        // up in the video.
        if (loop->record_video && !loop->paused && loop->view != VIEW_TITLE)
            write_video_frame(loop, surface->width, surface->height);
        draw_pause_labels(loop);
        menu_draw();
        // Comes after the menu, so a screenshot shows everything on screen, and before
        // kova_end_frame, because the back buffer's contents cannot be relied on after a swap.
        if (loop->screenshots_pending > 0)
            take_screenshots(loop);
        if (loop->glfinish)
            glFinish();
        if (!kova_end_frame(game.window))
            return 0;
    }

    // 9. The engine sounds.
    feed_engine_sounds(loop);

    // 10-12. The frame's share of simulated time.
    double step = frame_step(&loop->timing, loop->last_frame, &loop->clock, &loop->now, &game.frame_time_min,
                             &game.frame_time_max);
    if (net.socket != -1)
        step *= net_step_factor(net.server_tick, race.tick, race.gate_drop_tick, loop->timing.tick_length);
    // The same step moves the tick target and the game clock, so both follow the network
    // correction.
    loop->ticks.target += step;
    game.clock += step;
    loop->last_frame = loop->now;

    // 13. The pointer for the menus.
    read_mouse(loop);

    // 14. The ticks, then the upkeep.
    menu.page_changed = 0;
    while (tick_clock_next(&loop->ticks, loop->timing.tick_length))
        main_loop_tick(loop);
    after_ticks(loop);
    return 1;
}

void main_loop_run(const CommandLine *line, FILE *record_audio_file)
{
    // The views are set up before the loop's state and before any frame is drawn.
    views_init(line->chase_center);
    MainLoop loop;
    main_loop_init(&loop, line, record_audio_file);
    while (main_loop_frame(&loop)) {
    }
}
