// Demo files: recording, playback, seeking, the time trial's ghost laps and
// the online riders' state history.
#include "game/demo.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_info.h"
#include "bike/bike_progress.h"
#include "bike/engine_sound.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/results.h"
#include "game/sim_tick.h"
#include "net/net_state.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "resources/shared_state.h"
#include "resources/stream.h"
#include "resources/strings.h"

DemoState demo;

namespace {

constexpr const char *DEFAULT_DEMO = "@demos/default.rldemo";
constexpr const char *LAST_LAP = "lastlap.rldemo";
constexpr const char *FAST_LAP = "fastlap.rldemo";
constexpr const char *DEMO_ENDING = ".rldemo";

// Bounds of the header's numbers: a day of ticks, a million laps.
constexpr long MAX_HEADER_TICKS = 128L * 60 * 60 * 24;
constexpr long MAX_HEADER_LAPS = 1000000;
// The largest lap file the time trial copies.
constexpr size_t MAX_LAP_FILE_BYTES = size_t(256) << 20;

// "@" + track folder + "/" + file.
std::string track_file(const char *file)
{
    return std::string("@") + game.track_name + "/" + file;
}

// Why a playback is refused, as the player is told.
constexpr const char *REASON_NO_FILE = "no such file";
constexpr const char *REASON_UNREADABLE = "the file can't be read";
constexpr const char *REASON_NOT_A_DEMO = "not a demo";
constexpr const char *REASON_CUT_SHORT = "cut short";
constexpr const char *REASON_OTHER_VERSION = "made by another version of the game";
constexpr const char *REASON_UNKNOWN_TRACK = "its track '%s' is not installed";
constexpr const char *REASON_UNKNOWN_BIKE = "its bike '%s' is not one of the game's";

// What read_header_line returns when it reads no line.
constexpr int LINE_CUT_SHORT = -1;  // the file ends before the line feed
constexpr int LINE_BAD = -2;        // too long, or a zero byte

// One header line into line (the line feed removed): the bytes it took
// from the stream, LINE_CUT_SHORT when the file ends before a line feed, or
// LINE_BAD when the line is longer than DEMO_HEADER_LINE_SIZE - 1 bytes or
// holds a zero byte. What was read stays in line, terminated.
int read_header_line(Stream *stream, char (&line)[DEMO_HEADER_LINE_SIZE])
{
    int n = 0;
    for (;;) {
        int c = stream_getc(stream);
        line[n] = 0;
        if (c < 0)
            return LINE_CUT_SHORT;
        if (c == 0)
            return LINE_BAD;
        if (c == '\n')
            return n + 1;
        if (n >= DEMO_HEADER_LINE_SIZE - 1)
            return LINE_BAD;
        line[n++] = static_cast<char>(c);
    }
}

// Why the playback was refused, for the player: the reason in
// demo.play_error, with a name from the file shown printable and short.
// Returns 0, the failed parse's result.
int refuse(const char *reason, const char *name = nullptr)
{
    if (!name) {
        std::snprintf(demo.play_error, sizeof demo.play_error, "%s", reason);
        return 0;
    }
    char shown[64];
    size_t n = 0;
    for (; name[n] && n < sizeof shown - 1; n++)
        shown[n] = name[n] >= ' ' && name[n] <= '~' ? name[n] : '?';
    shown[n] = 0;
    std::snprintf(demo.play_error, sizeof demo.play_error, reason, shown);
    return 0;
}

// A header line that could not be read: the file ends early, or this is no
// header.
int refuse_line(int taken)
{
    return refuse(taken == LINE_CUT_SHORT ? REASON_CUT_SHORT : REASON_NOT_A_DEMO);
}

// Up to max whole numbers separated by blanks from text on; the count read.
// A number outside the long range, or text that is no number, ends the list.
int read_numbers(const char *text, long *numbers, int max)
{
    int count = 0;
    while (count < max) {
        while (*text == ' ' || *text == '\t')
            text++;
        if (*text == 0)
            break;
        char *end;
        errno = 0;
        long value = std::strtol(text, &end, 10);
        if (end == text || errno == ERANGE || (*end && *end != ' ' && *end != '\t'))
            break;
        numbers[count++] = value;
        text = end;
    }
    return count;
}

bool known_track(const char *name)
{
    for (int i = 0; game.track_dirs && i < game.track_count; i++)
        if (game.track_dirs[i] && std::strcmp(game.track_dirs[i], name) == 0)
            return true;
    return false;
}

// A texture name of the header as the game's own, interned: "@" and a
// ".png" data file the game has; anything else counts as missing (NULL).
const char *known_texture(const std::string &name)
{
    if (name.size() < 6 || name[0] != '@' || !string_ends_with(name.c_str(), ".png") ||
        name.find("..") != std::string::npos)
        return nullptr;
    const char *const *files = data_file_list();
    for (int i = 0; files && files[i]; i++)
        if (std::strcmp(files[i], name.c_str() + 1) == 0)
            return intern_string(name.c_str());
    return nullptr;
}

void clear_playback_header()
{
    demo.track_name = nullptr;
    demo.recorder = -1;
    for (int i = 0; i < DEMO_MAX_RIDERS; i++) {
        demo.rider_header[i] = nullptr;
        demo.rider_model[i] = nullptr;
        demo.rider_number[i][0] = 0;
        demo.rider_texture[i] = demo.helmet_texture[i] = nullptr;
        demo.bike_texture[i] = demo.wheel_texture[i] = nullptr;
    }
}

// Parses one rider's two lines into entry i; false (with the reason) when
// the model is not one of the game's.
bool parse_rider(int i, const char *looks, const char *number)
{
    std::string field[5];
    const char *p = looks;
    for (int f = 0; f < 5; f++) {
        const char *bar = std::strchr(p, '|');
        field[f].assign(p, bar ? static_cast<size_t>(bar - p) : std::strlen(p));
        if (!bar)
            break;
        p = bar + 1;
    }
    const char *model = bike_model_alias(field[0].c_str());
    if (!bike_info_find(model))
        return refuse(REASON_UNKNOWN_BIKE, field[0].c_str());
    demo.rider_header[i] = intern_string(looks);
    demo.rider_model[i] = intern_string(model);
    demo.rider_texture[i] = known_texture(field[1]);
    demo.bike_texture[i] = known_texture(field[2]);
    demo.wheel_texture[i] = known_texture(field[3]);
    demo.helmet_texture[i] = known_texture(field[4]);
    // The number: its first three printable characters.
    int n = 0;
    while (n < 3 && number[n] >= ' ' && number[n] <= '~' && number[n] != '|') {
        demo.rider_number[i][n] = number[n];
        n++;
    }
    demo.rider_number[i][n] = 0;
    return true;
}

// The header of the open playback stream; 0 (with the reason in
// demo.play_error) for a malformed one.
int parse_header()
{
    char line[DEMO_HEADER_LINE_SIZE], number[DEMO_HEADER_LINE_SIZE];
    long offset = 0;
    int taken = read_header_line(demo.play_stream, line);
    if (std::strncmp(line, "RL", 2) != 0)
        return refuse(REASON_NOT_A_DEMO);
    if (taken < 0)
        return refuse_line(taken);
    offset += taken;
    // Version, riders, time limit, laps, gate drop and, written since, the
    // recorded rider who rode the race; readers of the older line stop
    // after the gate drop.
    long value[6];
    int count = read_numbers(line + 2, value, 6);
    if (count < 1)
        return refuse(REASON_NOT_A_DEMO);
    if (demo_frame_size(static_cast<int>(std::clamp(value[0], -1L, 100L))) == 0)
        return refuse(REASON_OTHER_VERSION);
    if (count < 3)
        return refuse(REASON_NOT_A_DEMO);
    long version = value[0], riders = value[1], time_limit = value[2];
    long laps = count > 3 ? value[3] : 1000;
    long gate_drop = count > 4 ? value[4] : DEMO_OLD_GATE_DROP_TICK;
    if (version >= PACKED_BIKE_STATE_VERSION && count < 5)
        return refuse(REASON_NOT_A_DEMO);  // the current format always gives the gate drop
    if (riders < 0 || riders > DEMO_MAX_RIDERS || time_limit < 0 || time_limit > MAX_HEADER_TICKS || laps < 0 ||
        laps > MAX_HEADER_LAPS || gate_drop < 0 || gate_drop > MAX_HEADER_TICKS)
        return refuse(REASON_NOT_A_DEMO);

    if ((taken = read_header_line(demo.play_stream, line)) < 0)
        return refuse_line(taken);
    if (!known_track(line))
        return refuse(REASON_UNKNOWN_TRACK, line);
    offset += taken;
    demo.track_name = intern_string(line);
    for (int i = 0; i < riders; i++) {
        int looks_taken = read_header_line(demo.play_stream, line);
        if (looks_taken < 0)
            return refuse_line(looks_taken);
        int number_taken = read_header_line(demo.play_stream, number);
        if (number_taken < 0)
            return refuse_line(number_taken);
        if (!parse_rider(i, line, number))
            return 0;
        offset += looks_taken + number_taken;
    }

    demo.rider_count = static_cast<int>(riders);
    demo.recorder = count > 5 && value[5] >= 0 && value[5] < riders ? static_cast<int>(value[5]) : -1;
    demo.version = static_cast<int>(version);
    demo.data_offset = offset;
    // A time trial keeps its own clock and laps; its ghost only rides.
    if (!race.time_trial) {
        race.gate_drop_tick = static_cast<int>(gate_drop);
        race.time_limit = static_cast<int>(time_limit);
        race.laps = static_cast<int>(laps);
    }
    return 1;
}

// Which slots a recording holds, in slot order.
void choose_recorded_slots()
{
    demo.recorded_count = 0;
    bool online = net.socket >= 0;
    for (int i = 0; i < MAX_BIKES; i++) {
        if (!race.bikes[i])
            continue;
        int kind = race.rider_kind[i];
        bool recorded;
        if (!online)
            recorded = kind == RIDER_LOCAL || kind == RIDER_ROBOT;
        else if (net.own_slot != NO_SLOT)
            recorded = true;
        else
            recorded = kind == RIDER_REMOTE || kind == RIDER_ROBOT;
        if (recorded)
            demo.recorded_slots[demo.recorded_count++] = i;
    }
}

// A texture name as a header field: empty when missing or when it would
// break the line.
const char *header_field(const char *name)
{
    if (!name || std::strpbrk(name, "|\n\r"))
        return "";
    return name;
}

void write_or_fail(const void *data, int length)
{
    if (!demo.record_stream)
        return;
    if (!stream_write_all(demo.record_stream, data, static_cast<size_t>(length)))
        demo.record_failed = 1;
}

// A usable recording name: no folder part, no "..", no line breaks.
bool usable_name(const char *name)
{
    return name && name[0] && !std::strpbrk(name, "/\\") && !std::strstr(name, "..") && !std::strpbrk(name, "\n\r") &&
           std::strcmp(name, "default.rldemo") != 0;
}

// A code of the current layout (bytes long, from at) as a fraction of its range.
double fraction_at(const unsigned char *s, int at, int bytes)
{
    uint32_t code = 0;
    for (int i = 0; i < bytes; i++)
        code |= static_cast<uint32_t>(s[at + i]) << (8 * i);
    return static_cast<double>(code) / ((bytes == 3 ? 0xFFFFFFu : (1u << (8 * bytes)) - 1));
}

void put_fraction(unsigned char *s, int at, int bytes, double f)
{
    uint32_t max = bytes == 3 ? 0xFFFFFFu : (1u << (8 * bytes)) - 1;
    if (!(f >= 0))
        f = 0;
    if (f > 1)
        f = 1;
    auto code = static_cast<uint32_t>(std::floor(f * max + 0.5));
    for (int i = 0; i < bytes; i++)
        s[at + i] = static_cast<unsigned char>(code >> (8 * i));
}

void lerp_quaternion(unsigned char *out, const unsigned char *a, const unsigned char *b, int at, double t)
{
    double qa[4], qb[4], dot = 0;
    for (int i = 0; i < 4; i++) {
        qa[i] = fraction_at(a, at + 2 * i, 2) * 2 - 1;
        qb[i] = fraction_at(b, at + 2 * i, 2) * 2 - 1;
        dot += qa[i] * qb[i];
    }
    if (dot < 0)
        for (double &c : qa)
            c = -c;
    double q[4], length = 0;
    for (int i = 0; i < 4; i++) {
        q[i] = qa[i] + (qb[i] - qa[i]) * t;
        length += q[i] * q[i];
    }
    length = std::sqrt(length);
    for (int i = 0; i < 4; i++) {
        double c = length > 1e-12 ? q[i] / length : (i == 0 ? 1.0 : 0.0);
        put_fraction(out, at + 2 * i, 2, (std::clamp(c, -1.0, 1.0) + 1) / 2);
    }
}

// Offsets of the current layout (see bike/packed_state.h).
constexpr int AT_FRAME_POS = 0, AT_FRAME_QUAT = 9, AT_STEER = 17, AT_SWINGARM = 18, AT_FORK = 19;
constexpr int AT_RIDER_POS = 20, AT_RIDER_QUAT = 26, AT_FRONT_AXLE = 34, AT_REAR_AXLE = 35, AT_STATUS = 36;
constexpr int AT_ENGINE = 37;
constexpr int STATUS_CRASHED = 7;

}  // namespace

int demo_frame_size(int version)
{
    return packed_bike_state_size(version);
}

int demo_play_open()
{
    demo_play_close();
    clear_playback_header();
    std::string path;
    if (demo.play_path)
        path = demo.play_path;
    else if (race.time_trial && game.track_name)
        path = track_file(FAST_LAP);
    else if (!race.time_trial)
        path = DEFAULT_DEMO;
    demo.play_error[0] = 0;
    demo.play_stream = path.empty() ? nullptr : stream_open(path.c_str(), "rb");
    if (!demo.play_stream) {
        // A plain path that is there but does not open (no permission, a
        // folder) is told apart from one that is not there.
        bool there = !path.empty() && path[0] != '@' && access(path.c_str(), F_OK) == 0;
        refuse(there ? REASON_UNREADABLE : REASON_NO_FILE);
        return 0;
    }
    if (parse_header())
        return 1;
    demo_play_close();
    clear_playback_header();
    return 0;
}

void demo_play_close()
{
    if (demo.play_stream)
        stream_close(demo.play_stream);
    demo.play_stream = nullptr;
    demo.rider_count = 0;
    demo.ended = 0;
    demo.frame_tick = 0;
}

int demo_playback_ended()
{
    return demo.play_stream && demo.ended && !race.time_trial;
}

int demo_rider_look(int i, DemoRider *rider)
{
    if (i < 0 || i >= demo.rider_count || !demo.rider_model[i] || !rider)
        return 0;
    *rider = DemoRider{demo.rider_number[i], demo.rider_model[i], demo.rider_texture[i],
                       demo.helmet_texture[i], demo.bike_texture[i], demo.wheel_texture[i]};
    return 1;
}

void demo_record_begin()
{
    if (demo.record_stream)
        demo_record_end();
    demo.recording_lap = 0;
    demo.record_failed = 0;
    if (!game.track_name)
        return;
    std::string path = race.time_trial ? track_file(LAST_LAP) : DEFAULT_DEMO;
    demo.recording_default = !race.time_trial;
    // The default file is not written over while it is being played.
    if (demo.recording_default && demo.play_stream && (!demo.play_path || path == demo.play_path))
        return;
    demo.record_stream = stream_open(path.c_str(), "wb");
    if (!demo.record_stream)
        return;
    choose_recorded_slots();
    // The first line names the recorded rider who rides the race here, so
    // that playback can follow him; without one it is the line it always was.
    int recorder = -1;
    for (int k = 0; k < demo.recorded_count && recorder < 0; k++)
        if (race.rider_kind[demo.recorded_slots[k]] == RIDER_LOCAL)
            recorder = k;
    int written = recorder >= 0 ? stream_printf(demo.record_stream, "RL05 %d %d %d %d %d\n%s\n", demo.recorded_count,
                                                race.time_limit, race.laps, race.gate_drop_tick, recorder,
                                                game.track_name)
                                : stream_printf(demo.record_stream, "RL05 %d %d %d %d\n%s\n", demo.recorded_count,
                                                race.time_limit, race.laps, race.gate_drop_tick, game.track_name);
    if (written < 0)
        demo.record_failed = 1;
    for (int k = 0; k < demo.recorded_count; k++) {
        const Bike *bike = race.bikes[demo.recorded_slots[k]];
        if (stream_printf(demo.record_stream, "%s|%s|%s|%s|%s\n%s\n", header_field(bike_get_model_name(bike)),
                          header_field(bike_get_rider_body_texture_name(bike)),
                          header_field(bike_get_bike_texture_name(bike)),
                          header_field(bike_get_wheels_texture_name(bike)),
                          header_field(bike_get_rider_head_texture_name(bike)),
                          header_field(bike_get_number(bike))) < 0)
            demo.record_failed = 1;
    }
}

void demo_write_frame()
{
    if (!demo.record_stream)
        return;
    if (net.socket >= 0) {
        int t = race.tick - DEMO_ONLINE_LAG_TICKS;
        if (t < 0)
            return;
        for (int k = 0; k < demo.recorded_count; k++) {
            PackedBikeState state;
            history_state_at(demo.recorded_slots[k], &state, t);
            write_or_fail(state.bytes, PACKED_BIKE_STATE_SIZE);
        }
    } else {
        for (int k = 0; k < demo.recorded_count; k++) {
            PackedBikeState state = {};
            // A rider gone from its slot keeps its place in the frame.
            if (const Bike *bike = race.bikes[demo.recorded_slots[k]])
                bike_pack_state(bike, &state);
            write_or_fail(state.bytes, PACKED_BIKE_STATE_SIZE);
        }
    }
    if (stream_flush(demo.record_stream) != 0)
        demo.record_failed = 1;
}

void demo_read_frames()
{
    if (!demo.play_stream)
        return;
    int size = demo_frame_size(demo.version);
    if (size <= 0)
        return;
    int left = demo.rider_count;
    bool whole = true;
    for (int i = 0; i < MAX_BIKES && left > 0; i++) {
        Bike *bike = race.bikes[i];
        if (!bike || race.rider_kind[i] != RIDER_REMOTE)
            continue;
        PackedBikeState state = {};
        if (stream_read(demo.play_stream, state.bytes, size) == size) {
            bike_apply_packed_state(bike, &state, demo.version, 1);
            engine_voices[i].gain = 1;
        } else {
            engine_voices[i].gain = 0;
            whole = false;
        }
        left--;
    }
    // The riders without a bike: their states are skipped.
    for (; left > 0; left--) {
        PackedBikeState skipped;
        if (stream_read(demo.play_stream, skipped.bytes, size) != size)
            whole = false;
    }
    // The frames run out at the end of the file, for every rider at once.
    demo.ended = !whole;
    if (whole)
        demo.frame_tick = race.tick;
}

void demo_record_end()
{
    bool named_default = false;
    if (demo.record_stream) {
        if (stream_flush(demo.record_stream) != 0)
            demo.record_failed = 1;
        stream_close(demo.record_stream);
        demo.record_stream = nullptr;
        named_default = demo.recording_default;
    }
    if (demo.name[0] && named_default && usable_name(demo.name)) {
        std::string to = std::string("@demos/") + demo.name;
        if (!file_rename(DEFAULT_DEMO, to.c_str()))
            console_printf("Could not name the demo %s\n", demo.name);
    }
    if (named_default)
        demo.name[0] = 0;
    demo.recording_default = 0;
}

int demo_set_name(const char *name)
{
    if (!name)
        return 0;
    std::string full = name;
    if (!string_ends_with(full.c_str(), DEMO_ENDING))
        full += DEMO_ENDING;
    if (full.size() >= sizeof demo.name || !usable_name(full.c_str()))
        return 0;
    std::memcpy(demo.name, full.c_str(), full.size() + 1);
    return 1;
}

void demo_seek(float seconds)
{
    if (!demo.play_stream || demo.record_stream || !std::isfinite(seconds))
        return;
    for (int i = 0; i < MAX_BIKES; i++)
        if (race.bikes[i] && race.rider_kind[i] != RIDER_REMOTE)
            return;
    double ticks = seconds / TICK_LENGTH;
    const int from = demo.ended ? demo.frame_tick : race.tick;
    double goal = std::trunc(from + ticks);
    if (game.accurate_skip && seconds > 0) {
        int target = goal < INT_MAX ? static_cast<int>(goal) : INT_MAX;
        int roost = options.roost_frequency;
        options.roost_frequency = 0;
        while (race.tick < target && demo.play_stream) {
            int before = race.tick;
            sim_tick();
            if (race.tick == before)
                break;  // no world to step
        }
        options.roost_frequency = roost;
        return;
    }
    // Frames target - 1 and target are read, so that the bikes show the
    // frame of the tick they are set to and get velocities too.
    double first = std::max(goal - 1, 1.0);
    if (first > INT_MAX - 2)
        return;
    int size = demo_frame_size(demo.version);
    double position = demo.data_offset + first * demo.rider_count * size;
    long frame_bytes = static_cast<long>(demo.rider_count) * size;
    if (!(position + 2 * frame_bytes < static_cast<double>(LONG_MAX)))
        return;
    // Only to a tick whose frame the file holds whole; otherwise the
    // playback stays where it was.
    auto at = static_cast<long>(position);
    if (frame_bytes > 0 && (!stream_seek(demo.play_stream, at + 2 * frame_bytes - 1) ||
                            stream_getc(demo.play_stream) < 0)) {
        stream_seek(demo.play_stream, demo.data_offset + (static_cast<long>(race.tick) + 1) * frame_bytes);
        return;
    }
    if (!stream_seek(demo.play_stream, at))
        return;
    int target = static_cast<int>(first) + 1;
    if (target < race.tick) {
        for (Bike *bike : race.bikes) {
            if (!bike)
                continue;
            for (;;) {
                int passed = bike_get_gates_passed(bike);
                if (passed <= 0)
                    break;
                int time = bike_get_gate_time(bike, passed - 1);
                if (time != -1 && time <= target)
                    break;
                bike_set_gates_passed(bike, passed - 1);
                race.finished = 0;
            }
        }
        race_update_results();
    }
    race.tick = target;
    demo_read_frames();
    demo_read_frames();
}

int demo_lap_recording_end()
{
    bool whole = demo.record_stream && demo.recording_lap && !demo.record_failed;
    if (demo.record_stream && stream_flush(demo.record_stream) != 0)
        whole = false;
    demo_record_end();
    return whole;
}

void demo_lap_files(int whole, int beat_ghost)
{
    if (!game.track_name)
        return;
    bool fast_lap_exists = StreamPtr(stream_open(track_file(FAST_LAP).c_str(), "rb")) != nullptr;
    const char *home = data_dir(0);
    if (whole && home && (!fast_lap_exists || beat_ghost)) {
        std::string lap;
        bool read_all = false;
        if (StreamPtr in{stream_open(track_file(LAST_LAP).c_str(), "rb")}) {
            char block[1024];
            int n;
            while ((n = stream_read(in.get(), block, sizeof block)) > 0 && lap.size() <= MAX_LAP_FILE_BYTES)
                lap.append(block, static_cast<size_t>(n));
            read_all = n == 0 && lap.size() <= MAX_LAP_FILE_BYTES;
        }
        std::string to = std::string(home) + game.track_name + "/" + FAST_LAP;
        if (!read_all || lap.empty() || !file_write_atomic(to.c_str(), lap.data(), lap.size()))
            console_printf("Could not keep the lap as the fast lap\n");
    }
    demo_play_open();
    demo_record_begin();
    if (demo.record_stream)
        demo.recording_lap = 1;
}

void demo_create_ghosts(int gates_passed)
{
    int count = std::min(demo.rider_count, MAX_BIKES - 1);
    for (int i = 0; i < count; i++) {
        DemoRider look;
        if (!demo_rider_look(i, &look))
            continue;
        int slot = i + 1;
        race_free_slot(slot);
        Bike *bike = bike_create(bike_model_alias(look.model), slot, look.number, look.body, look.head, look.bike,
                                 look.wheels);
        race.bikes[slot] = bike;
        race.rider_kind[slot] = RIDER_REMOTE;
        engine_voice_init(&engine_voices[slot], bike, game.audio);
        bike_disable_bodies(bike);
        bike_set_gates_passed(bike, gates_passed);
    }
}

void history_state_at(int slot, PackedBikeState *out, int tick)
{
    *out = PackedBikeState{};
    if (slot < 0 || slot >= MAX_BIKES)
        return;
    const int *ticks = net.history_ticks[slot];
    int newest = net.history_newest[slot];
    if (newest < 0 || newest >= NET_HISTORY_LEN)
        newest = 0;
    int b = newest, steps = 0;
    while (steps < NET_HISTORY_LEN && ticks[b] >= tick) {
        b = (b + NET_HISTORY_LEN - 1) % NET_HISTORY_LEN;
        steps++;
    }
    int c = (b + 1) % NET_HISTORY_LEN;
    if (steps == NET_HISTORY_LEN || (ticks[b] < 0 && ticks[c] < 0)) {
        if (const Bike *bike = race.bikes[slot])
            bike_pack_state(bike, out);
        return;
    }
    const PackedBikeState *states = net.history_states[slot];
    if (b == newest)
        *out = states[b];
    else if (ticks[b] < 0 || tick >= ticks[c])
        *out = states[c];
    else if (ticks[b] < ticks[c] && ticks[b] < tick)
        packed_state_lerp(out, &states[b], &states[c],
                          static_cast<float>(tick - ticks[b]) / static_cast<float>(ticks[c] - ticks[b]));
    else
        *out = states[b];
}

void packed_state_lerp(PackedBikeState *out, const PackedBikeState *a, const PackedBikeState *b, float t)
{
    const unsigned char *sa = a->bytes, *sb = b->bytes;
    unsigned char *s = out->bytes;
    double f = std::isfinite(t) ? t : 0.0;
    struct Field {
        int at, bytes;
    };
    static constexpr Field LINEAR[] = {{AT_FRAME_POS, 3},     {AT_FRAME_POS + 3, 3},  {AT_FRAME_POS + 6, 3},
                                       {AT_STEER, 1},         {AT_SWINGARM, 1},       {AT_FORK, 1},
                                       {AT_RIDER_POS, 2},     {AT_RIDER_POS + 2, 2},  {AT_RIDER_POS + 4, 2},
                                       {AT_ENGINE, 2}};
    for (const Field &field : LINEAR) {
        double fa = fraction_at(sa, field.at, field.bytes), fb = fraction_at(sb, field.at, field.bytes);
        put_fraction(s, field.at, field.bytes, fa + (fb - fa) * f);
    }
    lerp_quaternion(s, sa, sb, AT_FRAME_QUAT, f);
    lerp_quaternion(s, sa, sb, AT_RIDER_QUAT, f);
    // A wheel is taken to have turned between an eighth of a turn backwards
    // and seven eighths forwards.
    for (int at : {AT_FRONT_AXLE, AT_REAR_AXLE}) {
        double fa = sa[at] / 255.0, fb = sb[at] / 255.0;
        if (fb < fa - 0.125)
            fa -= 1;
        else if (fb > fa + 0.875)
            fb -= 1;
        double w = fa + (fb - fa) * f;
        if (w < 0)
            w += 1;
        w = std::clamp(w, 0.0, 1.0);
        s[at] = static_cast<unsigned char>(std::min(255.0, std::floor(w * 255)));
    }
    // Status: the upper bits of a; gear and foot of the nearer state, so the
    // byte is always one that a bike gives (never a crash marker that
    // neither state has, and a crash keeps its phase).
    const unsigned char &near = f < 0.5 ? sa[AT_STATUS] : sb[AT_STATUS];
    if ((sa[AT_STATUS] & 7) == STATUS_CRASHED || (near & 7) == STATUS_CRASHED)
        s[AT_STATUS] = near;
    else
        s[AT_STATUS] = static_cast<unsigned char>((sa[AT_STATUS] & 0xF0) | (near & 0x0F));
}
