// Race start, reset and the practice respawn: the robot roster and its
// shuffle, the track switch, one bike per slot type on the starting gate.
#include "game/race.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "bike/bike.h"
#include "bike/bike_collide.h"
#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "bike/engine_sound.h"
#include "bike/physics_world.h"
#include "bike/roost.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/main_loop.h"
#include "game/hud.h"
#include "game/results.h"
#include "game/series.h"
#include "game/settings.h"
#include "game/startup.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "platform/kova_audio.h"
#include "platform/kova_log.h"
#include "platform/kova_window.h"
#include "resources/helpers.h"
#include "resources/model.h"
#include "resources/random.h"
#include "resources/shared_state.h"
#include "resources/texture.h"
#include "resources/vec3.h"
#include "robot/autopilot.h"
#include "robot/robot_lines.h"
#include "terrain/terrain.h"
#include "track/track.h"
#include "track/track_objects.h"

// Builds a race from an array of slot types, and rebuilds it for each new start. start_race closes
// the old race down, shuffles the robot roster, loads or keeps the track, settles who sits in
// which slot, and then has create_slot_bikes fill race.bikes and race.rider_kind. Robots are dealt
// from the front of the shuffled roster, so the shuffle has to come before the bikes are created.
// Bikes are placed from the gate and terrain data, so the track has to be loaded before them. A
// null slot array means a time trial, which ends its setup in practice_respawn.
RaceState race;

namespace {

struct RobotRider {
    const char *number;
    const char *personality;
    const char *model;
    const char *codes;  // rider body, helmet, bike, wheels: a digit N is variant "-altN", "-" the default
};

// The 80 built-in robots; entry i has the number 20 + i.
constexpr const char *roster_model(int i)
{
    // Indexed by entry / 5, so each model covers five consecutive numbers unless a test below
    // overrides it: entry 7 (number 27) gives 7 / 5 = 1, a yz125.
    constexpr const char *by_five[16] = {"kx125",  "yz125",  "cr125",  "rm125",  "crf250", "kx250f", "rmz250", "yz250f",
                                         "crf250", "kx250f", "rmz250", "yz250f", "crf250", "kx250f", "yz250f", "rmz250"};
    if (i >= 30 && i <= 33)
        return "rmz250";
    // Entry 34 is the one the table would place differently: 34 / 5 = 6 is an rmz250 there.
    if (i >= 34 && i <= 38)
        return "yz250f";
    if (i == 39 || i == 59)
        return "yz250f_se(2006)";
    if (i >= 55 && i <= 58)
        return "yz250f";
    return by_five[i / 5];
}

// Indexed by roster entry, not by rider number. Entry 3 (number 23) has "1-11": body, bike and
// wheels in variant 1, helmet left at the default.
constexpr const char *ROSTER_CODES[ROBOT_ROSTER_SIZE] = {
    "11--", "22--", "33--", "1-11", "1---", "21--", "32--", "1211", "13--", "21--",  // 20-29
    "3---", "1111", "12--", "23--", "31--", "1-11", "11--", "22--", "33--", "-1--",  // 30-39
    "11--", "22--", "33--", "----", "12--", "23--", "31--", "-1--", "13--", "21--",  // 40-49
    "32--", "----", "11--", "22--", "33--", "-1--", "12--", "23--", "31--", "----",  // 50-59
    "13--", "21--", "32--", "-1--", "11--", "22--", "33--", "----", "12--", "23--",  // 60-69
    "31--", "-1--", "13--", "21--", "32--", "----", "11--", "22--", "33--", "----",  // 70-79
    "1111", "2222", "1111", "2222", "1111", "1111", "2222", "1111", "2222", "1111",  // 80-89
    "1111", "2222", "1111", "2222", "1111", "1111", "2222", "1111", "2222", "1111",  // 90-99
};

// Goes by roster entry: 0-19 and 40-59 are "kestra", 20-39 "pell", 60-79 "varo".
const char *roster_personality(int i)
{
    return (i < 20 || (i >= 40 && i < 60)) ? "kestra" : (i < 40 ? "pell" : "varo");
}

// The older release's names of four models.
const char *alias_model(const char *model)
{
    static const char *const ALIASES[][2] = {{"crf250", "crf250(2008)"},
                                             {"kx250f", "kx250f(2008)"},
                                             {"rmz250", "rmz250(2008)"},
                                             {"yz250f", "yz250f(2008)"}};
    // The whole name must match, so "yz250f_se(2006)" is not taken for "yz250f". Other names, and
    // a null model, come back as the same pointer.
    for (const auto &alias : ALIASES)
        if (model && std::strcmp(model, alias[0]) == 0)
            return alias[1];
    return model;
}

// A texture of the default graphics with variant N ("@rider_body-alt1.png").
std::string variant_texture(const char *base, char code)
{
    // Any code that is not a digit gives an empty string, which or_null later turns into a null
    // texture path.
    if (code < '0' || code > '9')
        return std::string();
    return std::string("@") + base + "-alt" + code + ".png";
}

// The file base of a model's bike texture: its name without the year.
std::string bike_texture_base(const char *model)
{
    // "yz250f_se(2006)" becomes "yz250f_se"; a name without a parenthesis is kept whole.
    std::string name = model;
    size_t paren = name.find('(');
    return paren == std::string::npos ? name : name.substr(0, paren);
}

// Holds the strings themselves. create_slot_bikes passes pointers into them, so the object has to
// live until create_bike returns. An empty texture stands for the default one.
struct RiderLook {
    std::string number, model, body, head, bike, wheels;
};

// Turns a roster entry into number, model and texture names. Entry 3 gives "23", "kx125",
// "@rider_body-alt1.png", no helmet texture, "@kx125-alt1.png" and "@wheels-alt1.png". The entry
// must be within 0 to ROBOT_ROSTER_SIZE - 1, as it is not checked here.
RiderLook roster_look(int entry)
{
    RiderLook look;
    look.number = std::to_string(20 + entry);
    look.model = roster_model(entry);
    const char *codes = ROSTER_CODES[entry];
    look.body = variant_texture("rider_body", codes[0]);
    look.head = variant_texture("rider_head", codes[1]);
    look.bike = variant_texture(bike_texture_base(look.model.c_str()).c_str(), codes[2]);
    look.wheels = variant_texture("wheels", codes[3]);
    return look;
}

// The returned pointer belongs to the string and is valid only while that string lives unchanged.
const char *or_null(const std::string &text)
{
    return text.empty() ? nullptr : text.c_str();
}

const char *graphics_path(const DynArray &paths, const MenuChoice &choice)
{
    // A choice outside the list, such as a negative index, means no texture of its own.
    if (choice.index < 0 || choice.index >= paths.count)
        return nullptr;
    return static_cast<const char *>(dynarray_ptr_at(&paths, choice.index));
}

// Holds each entry once after robot_roster_shuffle. Later changes are swaps, which keep it that
// way, so no entry is dealt twice in a race.
int roster[ROBOT_ROSTER_SIZE];  // the shuffled order of the roster entries
// A copy of the folder name, compared at the next start to decide whether the track must be loaded
// again.
std::string loaded_track;       // the folder load_track last loaded, "" = none

}  // namespace

void race_free_slot(int slot)
{
    // The voice was set up with a pointer to this bike, so it goes before the bike does.
    if (engine_voices[slot].sound)
        engine_voice_free(&engine_voices[slot]);
    bike_free(race.bikes[slot]);
    // Cleared so that later code sees an empty slot and a second call does not free the same bike
    // again.
    race.bikes[slot] = nullptr;
}

namespace {

// Where slot i stands: the starting gate's row, each row 10 ft behind the
// last; without starting gates a row across the middle of the field.
void slot_placement(int i, float *x, float *z, float *heading)
{
    // g is the place on the gate. Offline it is the slot number; online it is replaced by the own
    // slot below.
    int g = i;
    if (net.socket >= 0) {
        // Online only the own rider stands on the gate; the network states
        // move the others at once.
        if (race.slot_types[i] != SLOT_HUMAN) {
            *x = 25 + 25.0f * i;
            *z = 25;
            *heading = 0;
            return;
        }
        // Until the server has assigned a slot, the client id stands in for it. A value outside
        // the slot range falls back to place 0.
        int slot = net.own_slot != NO_SLOT ? net.own_slot : net.client_id;
        g = slot >= 0 && slot < MAX_BIKES ? slot : 0;
    }
    if (start_gates.count <= 0) {
        // Riders stand 5 ft apart from the middle of the field onward. Without a terrain the
        // extent counts as 0, so the row starts at the origin.
        float extent = game.terrain ? game.terrain->extent : 0;
        *x = 5.0f * g + extent / 2;
        *z = extent / 2;
        *heading = 0;
        return;
    }
    // Places fill the gates from first to last, then start another row. With 40 gates, place 45 is
    // gate 5 in row 1.
    int k = g % start_gates.count, row = g / start_gates.count;
    float a = start_gates.angles[k];
    // The distance behind the gate: 0.625 ft in row 0, 10.625 ft in row 1. A rider with heading a
    // faces (-sin a, -cos a), so adding sin and cos times d moves him backwards.
    float d = 10 * (row + 0.0625f);
    *heading = a;
    *x = start_gates.positions[k][0] + std::sin(a) * d;
    *z = start_gates.positions[k][2] + std::cos(a) * d;
}

// Creates, places and registers the bike of one slot. The slot must be empty beforehand, because
// race.bikes[slot] is overwritten without freeing what was there.
Bike *create_bike(int slot, const char *model, const char *number, const char *body, const char *head,
                  const char *bike_texture, const char *wheels, int kind)
{
    float x, z, heading;
    slot_placement(slot, &x, &z, &heading);
    // The model name is translated here, so callers pass the plain names of the roster, the
    // settings, the server or a demo.
    Bike *bike = bike_create(alias_model(model), slot, number, body, head, bike_texture, wheels);
    engine_voice_init(&engine_voices[slot], bike, game.audio);
    bike_place_on_ground(bike, x, z, heading);
    // Remote bikes are moved by network states or demo frames rather than simulated here, so their
    // bodies are switched off. Local and robot riders need theirs.
    if (kind == RIDER_REMOTE)
        bike_disable_bodies(bike);
    else
        bike_enable_bodies(bike);
    race.bikes[slot] = bike;
    race.rider_kind[slot] = kind;
    return bike;
}

// Swaps into position k the first roster entry from the end (down to k + 1)
// that the test accepts.
template <typename Test>
void pick_robot(int k, Test accept)
{
    // Positions below k are already dealt and are not searched. When nothing after k is accepted,
    // the entry at k stays, whether it fits or not.
    for (int j = ROBOT_ROSTER_SIZE - 1; j > k; j--)
        if (accept(roster[j])) {
            std::swap(roster[j], roster[k]);
            return;
        }
}

// Goes through the slots in order and gives each a bike according to its type. Needs
// race.slot_types, the shuffled roster and the track to be ready.
void create_slot_bikes(int playback)
{
    // robots is the next roster position to deal; replayed is the next rider of the demo.
    int robots = 0, replayed = 0;
    for (int i = 0; i < MAX_BIKES; i++) {
        int type = race.slot_types[i];
        // The value a slot keeps when it gets no bike; create_bike overwrites it otherwise.
        race.rider_kind[i] = RIDER_REMOTE;
        if (type == SLOT_HUMAN && net.socket >= 0) {
            // Online the rider looks as the server described it to everyone.
            const PlayerInfo &p = net.players[i];
            // Model and number fall back to the player's own settings while the server's
            // description lacks them.
            create_bike(i, p.bike ? p.bike : bike_option_names[clampi(settings.bike.index, 0, BIKE_OPTION_COUNT - 1)],
                        p.number[0] ? p.number : settings.number.text, p.rider_texture, p.head_texture,
                        p.bike_texture, p.wheel_texture, RIDER_LOCAL);
        } else if (type == SLOT_HUMAN) {
            create_bike(i, bike_option_names[clampi(settings.bike.index, 0, BIKE_OPTION_COUNT - 1)],
                        settings.number.text, graphics_path(graphics_variants.gear_paths, settings.rider_texture),
                        graphics_path(graphics_variants.helmet_paths, settings.head_texture),
                        graphics_path(graphics_variants.bike_paths, settings.bike_texture),
                        graphics_path(graphics_variants.wheel_paths, settings.wheel_texture), RIDER_LOCAL);
        } else if (type == SLOT_ROBOT || type == SLOT_ROBOT_TWO_STROKE || type == SLOT_ROBOT_FOUR_STROKE ||
                   type >= SLOT_ROBOT_NUMBER_BASE) {
            // With the roster used up, further robot slots stay without a bike.
            if (robots >= ROBOT_ROSTER_SIZE)
                continue;
            if (type == SLOT_ROBOT_TWO_STROKE || type == SLOT_ROBOT_FOUR_STROKE) {
                // The engine class is read from the model name: "125" matches entries 0-19, "250"
                // the other sixty.
                const char *pattern = type == SLOT_ROBOT_TWO_STROKE ? "125" : "250";
                pick_robot(robots, [&](int e) { return std::strstr(roster_model(e), pattern) != nullptr; });
            } else if (type >= SLOT_ROBOT_NUMBER_BASE) {
                int number = type - SLOT_ROBOT_NUMBER_BASE;
                // Number 47 looks for entry 27. If that entry was already dealt to an earlier
                // slot, the one at the current position is used, and it still gets the number 47
                // below.
                pick_robot(robots, [&](int e) { return 20 + e == number; });
            }
            int entry = roster[robots++];
            RiderLook look = roster_look(entry);
            if (type >= SLOT_ROBOT_NUMBER_BASE)
                look.number = std::to_string(type - SLOT_ROBOT_NUMBER_BASE);  // even when no entry has it
            Bike *bike = create_bike(i, look.model.c_str(), look.number.c_str(), or_null(look.body),
                                     or_null(look.head), or_null(look.bike), or_null(look.wheels), RIDER_ROBOT);
            // Practice gives every robot the same personality, whatever its entry.
            autopilot_set_personality(bike, options.practice ? "tester" : roster_personality(entry));
        } else if (type == SLOT_NETWORK) {
            // A remote player of an online race, as the server described it.
            const PlayerInfo &p = net.players[i];
            create_bike(i, p.bike ? p.bike : bike_option_names[0], p.number, p.rider_texture, p.head_texture,
                        p.bike_texture, p.wheel_texture, RIDER_REMOTE);
        } else if (type == SLOT_EMPTY && playback && replayed < demo.rider_count) {
            DemoRider rider;
            // The rider index advances even when the look cannot be read, so each later rider
            // keeps his own place among the empty slots.
            if (demo_rider_look(replayed++, &rider))
                create_bike(i, rider.model, rider.number, rider.body, rider.head, rider.bike, rider.wheels,
                            RIDER_REMOTE);
        }
    }
}

}  // namespace

const char *bike_model_alias(const char *model)
{
    return alias_model(model);
}

int race_slot_type(int slot)
{
    if (slot < 0 || slot >= MAX_BIKES)
        return SLOT_EMPTY;
    return race.slot_types[slot];
}

int bounded_slot_type(int type)
{
    // Slot types come from the caller's array, so unknown values become empty slots. Types from
    // SLOT_ROBOT_NUMBER_BASE up carry a robot's number, limited here to 0-999999.
    if (type == SLOT_EMPTY || type == SLOT_HUMAN || type == SLOT_ROBOT || type == SLOT_ROBOT_TWO_STROKE ||
        type == SLOT_ROBOT_FOUR_STROKE || type == SLOT_NETWORK)
        return type;
    if (type >= SLOT_ROBOT_NUMBER_BASE && type < SLOT_ROBOT_NUMBER_BASE + 1000000)
        return type;
    return SLOT_EMPTY;
}

const char *robot_roster_number(int entry)
{
    // One buffer per entry, so the returned pointers stay valid together and the caller frees
    // nothing. Four characters hold two digits and the terminator.
    static char numbers[ROBOT_ROSTER_SIZE][4];
    if (entry < 0 || entry >= ROBOT_ROSTER_SIZE)
        return nullptr;
    std::snprintf(numbers[entry], sizeof numbers[entry], "%d", 20 + entry);
    return numbers[entry];
}

const char *robot_roster_model(int entry)
{
    return entry >= 0 && entry < ROBOT_ROSTER_SIZE ? roster_model(entry) : nullptr;
}

const int *robot_roster_order()
{
    // The live array, not a copy: the next shuffle changes it, and so does dealing robots of a
    // wanted class or number.
    return roster;
}

void robot_roster_shuffle(int seed_tick)
{
    for (int i = 0; i < ROBOT_ROSTER_SIZE; i++)
        roster[i] = i;
    // Seeding makes the order repeatable: the same tick gives the same roster. It resets the
    // shared generator, from which start_race then draws the gate delay.
    mt_seed(static_cast<uint32_t>(seed_tick));
    for (int i = ROBOT_ROSTER_SIZE - 1; i >= 1; i--) {
        // j runs from 0 to i - 1 and is never i itself, so each step moves an entry. The high bits
        // of the draw are used.
        int j = static_cast<int>((mt_next() >> 16) % static_cast<uint32_t>(i));
        std::swap(roster[i], roster[j]);
    }
}

void race_free_bikes()
{
    kova_log("Deallocating bikes\n");
    for (int i = 0; i < MAX_BIKES; i++)
        race_free_slot(i);
    // Standings refer to slots, whose bikes are now gone; race_update_results fills them again.
    race.standings_count = 0;
    kova_log("Finished deallocating bikes\n");
}

void start_race(const int *slot_types, int play_demo, int record_demo, int time_limit, int laps, int skill)
{
    // Comes first, while the finished race's state is still there to be recorded.
    series_record_result();

    draw_loading_frame("Resetting...");
    // Uses the old race's tick as the seed, so it has to run before race.tick is set back to 0.
    robot_roster_shuffle(race.tick);

    draw_loading_frame("Remembering lines...");
    // Runs before the track switch, while the terrain of the past race is still loaded.
    if (game.terrain && game.terrain->heights)
        robot_lines_flush();
    demo_play_close();
    demo_record_end();

    draw_loading_frame("Cleaning up...");
    race_free_bikes();

    race.tick = 0;
    race.time_limit = time_limit;
    race.laps = laps;
    race.flagger_tick = RACE_FLAGGER_TICK;
    // Masks the draw to 31 bits and multiplies by 2^-31, giving r from 0 to just below 1.
    double r = (mt_next() & 0x7fffffffu) * 4.656612873077393e-10;
    // The gate drops 13 to 15 seconds after the start. At 128 ticks a second that is tick 1664 to
    // 1919; r = 0.5 gives 14 * 128 = 1792.
    race.gate_drop_tick = static_cast<int>((13 + 2 * r) / TICK_LENGTH);
    // Online the server's tick wins once it is known, so that the gate drops at the same tick for
    // everyone.
    if (net.socket >= 0 && net.gate_drop_tick > 0)
        race.gate_drop_tick = net.gate_drop_tick;
    race.time_trial = slot_types == nullptr;

    // The track: the demo's, the server's, or the Track choice's.
    const char *folder = nullptr;
    // When the demo cannot be opened, the start goes on as an ordinary race on the server's or the
    // chosen track.
    int playback = play_demo && demo_play_open();
    if (playback)
        folder = demo.track_name;
    else if (net.socket >= 0 && net.track_name)
        folder = net.track_name;
    else if (game.track_dirs && settings.track.index >= 0 && settings.track.index < game.track_count)
        folder = game.track_dirs[settings.track.index];
    // A terrain modified online is loaded afresh even when the folder is the same.
    bool modified_online = net.socket >= 0 && game.terrain && game.terrain->modified;
    bool loaded = game.terrain && game.terrain->heights && !loaded_track.empty();
    // Keeping an already loaded track saves the whole reload on a plain restart.
    if (!folder || !loaded || loaded_track != folder || modified_online) {
        free_track();
        loaded_track.clear();
        texture_generation++;
        model_generation++;
        texture_bytes = 0;
        game.track_name = folder;
        // On failure the race is left without bikes or track. loaded_track is already cleared, so
        // the next start tries to load again.
        if (!folder || !load_track()) {
            game.track_name = nullptr;
            return;
        }
        loaded_track = folder;
    }
    if (net.socket >= 0 && game.terrain)
        game.terrain->locked = 1;
    // The physics hold their own terrain pointer and gate count, which the switch above may have
    // made out of date.
    physics.terrain = game.terrain;
    physics.timing_gate_count = track_timing.gate_count;

    // Slot types and the followed slot.
    for (int i = 0; i < MAX_BIKES; i++)
        race.slot_types[i] = slot_types ? bounded_slot_type(slot_types[i]) : SLOT_EMPTY;
    if (race.time_trial) {
        race.slot_types[0] = SLOT_HUMAN;
        race.last_lap = race.best_lap = 0;
        // A time trial begins at its own start tick instead of 0.
        race.tick = TIME_TRIAL_START_TICK;
    }
    // The first occupied slot is followed for now; a human slot found below takes over from it.
    int first = -1;
    for (int i = 0; i < MAX_BIKES && first < 0; i++)
        if (race.slot_types[i] != SLOT_EMPTY)
            first = i;
    if (first >= 0)
        game.followed_slot = first;
    else if (playback)
        // The replayed riders take the empty slots in order: the one who
        // recorded the race, when the demo names him, else the first.
        game.followed_slot = demo.recorder >= 0 && demo.recorder < MAX_BIKES ? demo.recorder : 0;
    else
        race.slot_types[0] = SLOT_ROBOT;
    // Allows one human: the first is followed and later ones are emptied. Robot, human, human ends
    // as robot, human, empty, with slot 1 followed.
    bool human = false;
    for (int i = 0; i < MAX_BIKES; i++) {
        if (race.slot_types[i] != SLOT_HUMAN)
            continue;
        if (human)
            race.slot_types[i] = SLOT_EMPTY;
        else
            game.followed_slot = i;
        human = true;
    }

    robot_lines_load(skill);

    draw_loading_frame("Loading bikes...");
    create_slot_bikes(playback);

    if (record_demo)
        demo_record_begin();
    roost_clear();
    robot_lines_forget_picks();
    console_printf("%d MB texture memory used\n", texture_bytes >> 20);
    // Purging waits until the new track and bikes have been loaded, so that what they share with
    // the old race need not be loaded again.
    textures_purge_stale();
    models_purge_stale();

    // A race by laps knows its final lap at once, and halfway rounds up: 5 laps give 3, 4 laps
    // give 2. With a time limit both stay unset at the start.
    if (race.time_limit == 0) {
        race.final_lap = race.laps;
        race.halfway_lap = (race.laps + 1) / 2;
    } else {
        race.final_lap = race.halfway_lap = LAP_UNSET;
    }
    for (float &tilt : race.gate_tilt)
        tilt = 1;
    for (int &leaned : race.gate_leaned_at_drop)
        leaned = 0;
    // A starting gate is held back in a tick in which it was hit: the hits
    // of the race before, by tick number, would hold it in this one.
    statues_clear_hits();
    if (race.time_trial)
        practice_respawn();
    demo_write_frame();
    demo_read_frames();
    race.finished = 0;
    race_update_results();
    int followed = clampi(game.followed_slot, 0, MAX_BIKES - 1);
    // The followed slot may have no bike, for example when a demo rider could not be created. The
    // leader is followed then, which needs the standings computed just above.
    if (!race.bikes[followed] && race.standings_count > 0)
        game.followed_slot = race.standings[0].slot;
    physics_contacts_empty();
    // Read again, because the followed slot may just have changed.
    followed = clampi(game.followed_slot, 0, MAX_BIKES - 1);
    if (race.rider_kind[followed] == RIDER_LOCAL && race.bikes[followed])
        apply_bike_setup(race.bikes[followed]);
    // Starts the free camera 5 ft above the followed bike.
    if (race.bikes[followed]) {
        float p[3];
        bike_body_position(race.bikes[followed]->bodies[BIKE_BODY_FRAME], p);
        game.free_camera[0] = p[0];
        game.free_camera[1] = p[1] + 5;
        game.free_camera[2] = p[2];
    }
}

void practice_respawn()
{
    // Ends any replay or recording and clears every slot but 0, leaving the rider alone on the
    // track.
    demo_play_close();
    demo_record_end();
    for (int i = 1; i < MAX_BIKES; i++) {
        race_free_slot(i);
        race.rider_kind[i] = RIDER_REMOTE;
    }
    Bike *bike = race.bikes[0];
    // Without a bike or timing gates there is nowhere to respawn; the other slots have been
    // cleared by then all the same.
    if (!bike || track_timing.gate_count <= 0 || !track_timing.lap_gates)
        return;
    // Picks the second to last gate of the first lap, so the rider gets a run-up to the lap's end.
    // With 10 first-lap gates p is 8; with two or fewer it is 0.
    int p = track_timing.first_lap_gates - 2 > 0 ? track_timing.first_lap_gates - 2 : 0;
    int entry = track_timing.lap_gates[clampi(p, 0, track_timing.first_lap_gates + track_timing.lap_gate_count - 1)];
    // Untimed gates are stored with LAP_GATE_UNTIMED added, which has to come off before the value
    // can index the gates.
    if (entry >= LAP_GATE_UNTIMED)
        entry -= LAP_GATE_UNTIMED;
    entry = clampi(entry, 0, track_timing.gate_count - 1);
    const TimingGate &gate = track_timing.gates[entry];
    // Heading 0 faces along negative z, hence both signs: a gate direction of (1, 0, 0) gives
    // -pi/2.
    float heading = std::atan2(-gate.direction[0], -gate.direction[2]);
    bike_place_on_ground(bike, gate.centre[0], gate.centre[2], heading);
    // The progress has to match the place: with p = 8 the bike counts as having passed eight
    // gates.
    bike_set_gates_passed(bike, p);
    // Only the last lap is cleared; the best lap survives a respawn.
    race.last_lap = 0;
    race_update_results();
}
