/*
 * Turns the program's arguments into a CommandLine and into values in the shared `options`.
 * command_line_scan walks the list with an OptionCursor and offers the current argument to
 * match_option under one name after another; a match moves the cursor on, and the branch stores
 * the value. command_line_defaults has to run on the CommandLine first, because the scan writes
 * just the fields the arguments mention. Text values are stored as pointers into the argument
 * strings, so those must outlive the CommandLine.
 */
#include "game/start_options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bike/physics_world.h"
#include "resources/vec3.h"

// Leaves the cursor alone when the argument is some other option, so the caller can try the next
// name. On a match the option and its value are already consumed; *value is null when the option
// came last, so callers must test it.
int match_option(OptionCursor *cursor, const char *name, const char **value)
{
    // After "--" nothing matches any more, which lets the scan's last branch take the remaining
    // arguments as file names.
    if (cursor->options_ended || cursor->left <= 0)
        return 0;
    const char *argument = *cursor->argument;
    // A switch has to match in full: "--editor=1" is not "--editor" and ends up as a bad option.
    if (!value) {
        if (std::strcmp(argument, name) != 0)
            return 0;
        cursor->argument++;
        cursor->left--;
        return 1;
    }
    // Switch calls never get here, so "--" is consumed by the first value option the scan tries.
    // The 0 returned sends the scan on through the other names, which now all fail, to its last
    // branch.
    if (std::strcmp(argument, "--") == 0) {
        cursor->options_ended = 1;
        cursor->argument++;
        cursor->left--;
        return 0;
    }
    size_t length = std::strlen(name);
    if (std::strcmp(argument, name) == 0) {
        cursor->argument++;
        cursor->left--;
        // The next argument is taken whatever it looks like: "--lod-bias -2" gives -2, and
        // "--track --editor" names a track "--editor".
        if (cursor->left > 0) {
            *value = *cursor->argument;
            cursor->argument++;
            cursor->left--;
        } else {
            *value = nullptr;
        }
        return 1;
    }
    // The prefix test proves that the argument has at least `length` characters, so
    // argument[length] is at worst the terminating zero. For "--track=abc" length is 7,
    // argument[7] is '=' and the value is "abc"; "--track=" gives an empty string, not null.
    if (std::strncmp(argument, name, length) == 0 && argument[length] == '=') {
        *value = argument + length + 1;
        cursor->argument++;
        cursor->left--;
        return 1;
    }
    return 0;
}

void command_line_defaults(CommandLine *line)
{
    // Zero turns every has_* flag off and leaves the strings null, so just the fields that start
    // at something else are set below.
    std::memset(line, 0, sizeof *line);
    line->show_pause = 1;
    line->show_hud = 1;
    line->colour_bits = 16;
    line->chase_center[0] = 0.0f;
    line->chase_center[1] = 2.52f;
    line->chase_center[2] = 0.52f;
}

int command_line_opens_editor(const CommandLine *line)
{
    return line->editor && line->track && !line->demo_file && !line->connect;
}

namespace {

// The program never leaves the C locale, so sscanf reads numbers the same way
// for every user. A missing value (a value option given last) never parses.
bool read_int(const char *text, int *out)
{
    // Text after the number is ignored ("12abc" reads as 12). When nothing parses, *out is not
    // written, so callers use it only after a 1.
    return text && std::sscanf(text, "%d", out) == 1;
}

bool read_float(const char *text, float *out)
{
    // "nan" and "inf" would slip past every clamp: they do not parse.
    return text && std::sscanf(text, "%f", out) == 1 && std::isfinite(*out);
}

// Returns the exit status, so a branch of the scan can print the message and stop in one
// statement.
int bad_arg(const char *option)
{
    std::fprintf(stderr, "Bad arg for %s\n", option);
    return 1;
}

// A value option given last, with nothing after it to be its value.
int missing_value(const char *option)
{
    std::fprintf(stderr, "option '%s' needs a value\n", option);
    return 1;
}

}  // namespace

int command_line_scan(int count, char **arguments, CommandLine *line)
{
    // Each turn of the loop consumes at least one argument, breaks or returns, so the scan ends.
    // Later arguments overwrite the values of earlier ones, except for the demo file, which may be
    // given once.
    OptionCursor cursor{count, arguments, 0};
    while (cursor.left > 0) {
        const char *v = nullptr;
        int n;
        float f;
        if (match_option(&cursor, "--fugly", nullptr)) {
            options.fugly = 1;
        } else if (match_option(&cursor, "--nosound", nullptr)) {
            line->no_sound = 1;
        } else if (match_option(&cursor, "--novertexarrays", nullptr)) {
            options.no_vertex_arrays = 1;
        } else if (match_option(&cursor, "--nolearn", nullptr)) {
            line->no_learn = 1;
        } else if (match_option(&cursor, "--debug", nullptr)) {
            options.verbose = 1;
        } else if (match_option(&cursor, "--super-debug", nullptr)) {
            options.verbose = 2;
        } else if (match_option(&cursor, "--practice", nullptr)) {
            options.practice = 1;
        } else if (match_option(&cursor, "--warp", nullptr)) {
            line->warp = 1;
        } else if (match_option(&cursor, "--texture-detail", &v)) {
            if (!read_int(v, &n))
                return bad_arg("--texture-detail");
            // Sets the ground's skip as well, so the order of the two options matters:
            // "--texture-detail 3 --ground-texture-detail 1" gives 3 and 1, the other way round
            // both become 3.
            options.texture_skip = options.ground_texture_skip = clampi(n, 0, 4);
        } else if (match_option(&cursor, "--ground-texture-detail", &v)) {
            if (!read_int(v, &n))
                return bad_arg("--ground-texture-detail");
            options.ground_texture_skip = clampi(n, 0, 4);
        } else if (match_option(&cursor, "--roostfrequency", &v)) {
            if (!read_int(v, &n))
                return bad_arg("--roostfrequency");
            options.roost_frequency = clampi(n, 0, 1000);
        } else if (match_option(&cursor, "--erode", &v)) {
            if (!read_float(v, &f))
                return bad_arg("--erode");
            options.erode = clampf(f, 0.0f, 1.0f);
        } else if (match_option(&cursor, "--detail", &v)) {
            if (!read_float(v, &f))
                return bad_arg("--detail");
            options.ground_detail = f;
        } else if (match_option(&cursor, "--max-detail-distance", &v)) {
            if (!read_float(v, &f))
                return bad_arg("--max-detail-distance");
        } else if (match_option(&cursor, "--lod-scale", &v)) {
            if (!read_float(v, &f))
                return bad_arg("--lod-scale");
            options.lod_scale = clampf(f, 0.000001f, 1000000.0f);
        } else if (match_option(&cursor, "--lod-bias", &v)) {
            if (!read_float(v, &f))
                return bad_arg("--lod-bias");
            options.lod_bias = f;
        } else if (match_option(&cursor, "--lock-fps", &v)) {
            if (!read_float(v, &f))
                return bad_arg("--lock-fps");
            line->lock_fps = f;
        } else if (match_option(&cursor, "--fake-lag", &v)) {
            if (!read_float(v, &f))
                return bad_arg("--fake-lag");
            line->has_fake_lag = 1;
            // Given in milliseconds and stored in seconds: 250 becomes 0.25, and anything above
            // 1000 is held at 1.
            line->fake_lag = clampf(f * 0.001f, 0.0f, 1.0f);
        } else if (match_option(&cursor, "--fake-loss", &v)) {
            if (!read_int(v, &n))
                return bad_arg("--fake-loss");
            line->has_fake_loss = 1;
            line->fake_loss = clampi(n, 0, 100);
        } else if (match_option(&cursor, "--threads", &v)) {
            // A count above PHYSICS_WORKERS_MAX is accepted here and cut down when startup_run
            // sets the workers.
            if (!read_int(v, &n) || n < 0) {
                std::fprintf(stderr, "Bad arg for --threads: give a whole number of worker threads, 0 (none) or more;"
                                     " at most %d run\n", PHYSICS_WORKERS_MAX);
                return 1;
            }
            line->has_threads = 1;
            line->threads = n;
        } else if (match_option(&cursor, "--record-audio", &v)) {
            if (!v)
                return missing_value("--record-audio");
            line->record_audio = v;
        } else if (match_option(&cursor, "--record-video", nullptr)) {
            line->record_video = 1;
        } else if (match_option(&cursor, "--rotate-lineup", &v)) {
            if (!v)
                return missing_value("--rotate-lineup");
            // A value that is no number is passed over without a message: has_rotate_lineup stays
            // 0 and the scan goes on. --width and --height work the same way.
            if (read_int(v, &n)) {
                line->has_rotate_lineup = 1;
                line->rotate_lineup = n;
            }
        } else if (match_option(&cursor, "--editor", nullptr)) {
            line->editor = 1;
        } else if (match_option(&cursor, "--hidden-pause", nullptr)) {
            line->show_pause = 0;
        } else if (match_option(&cursor, "--hidden-hud", nullptr)) {
            line->show_hud = 0;
        } else if (match_option(&cursor, "--bikes", &v)) {
            // Declared as a value option so that its number is consumed too; otherwise "--bikes 8"
            // would leave "8" to be taken as the demo file.
            std::fprintf(stderr, "--bikes doesn't do anything anymore\n");
        } else if (match_option(&cursor, "--width", &v)) {
            if (!v)
                return missing_value("--width");
            if (read_int(v, &n)) {
                line->has_width = 1;
                line->width = n;
            }
        } else if (match_option(&cursor, "--height", &v)) {
            if (!v)
                return missing_value("--height");
            if (read_int(v, &n)) {
                line->has_height = 1;
                line->height = n;
            }
        } else if (match_option(&cursor, "--depth", &v)) {
            if (!v)
                return missing_value("--depth");
            // atoi turns text that is no number into 0, so unlike --width this overwrites the
            // default in any case. The --draw-* options read their values the same way.
            line->colour_bits = std::atoi(v);
        } else if (match_option(&cursor, "--draw-fps", &v)) {
            if (!v)
                return missing_value("--draw-fps");
            line->has_draw_fps = 1;
            line->draw_fps = std::atoi(v);
        } else if (match_option(&cursor, "--draw-time", &v)) {
            if (!v)
                return missing_value("--draw-time");
            line->has_draw_time = 1;
            line->draw_time = std::atoi(v);
        } else if (match_option(&cursor, "--draw-ping", &v)) {
            if (!v)
                return missing_value("--draw-ping");
            line->has_draw_ping = 1;
            line->draw_ping = std::atoi(v);
        } else if (match_option(&cursor, "--draw-render-stats", &v)) {
            if (!v)
                return missing_value("--draw-render-stats");
            line->has_render_stats = 1;
            line->render_stats = std::atoi(v);
        } else if (match_option(&cursor, "--accurate-skip", nullptr)) {
            line->accurate_skip = 1;
        } else if (match_option(&cursor, "--track", &v)) {
            if (!v)
                return missing_value("--track");
            line->track = v;
        } else if (match_option(&cursor, "--connect", &v)) {
            if (!v)
                return missing_value("--connect");
            // Drops the 8 characters of a "rutline:" prefix, so "rutline:host" and "host" ask for
            // the same server.
            if (std::strncmp(v, "rutline:", 8) == 0)
                v += 8;
            line->connect = v;
        } else if (match_option(&cursor, "--password", &v)) {
            if (!v)
                return missing_value("--password");
            line->password = v;
        } else if (match_option(&cursor, "--chase-center", &v)) {
            // One argument with commas, such as "0,2.52,0.52". All three numbers must parse and be
            // finite before any of them reaches the line.
            float c[3];
            if (!v || std::sscanf(v, "%f,%f,%f", &c[0], &c[1], &c[2]) != 3 || !std::isfinite(c[0]) ||
                !std::isfinite(c[1]) || !std::isfinite(c[2]))
                return bad_arg("--chase-center");
            std::memcpy(line->chase_center, c, sizeof c);
        } else if (match_option(&cursor, "--open-home", nullptr)) {
            // Ends the scan at once, so arguments after it are not looked at. The caller tests
            // open_home before the status, since a plain 0 would just end the program.
            line->open_home = 1;
            return 0;
        } else if (match_option(&cursor, "--glfinish", nullptr)) {
            line->glfinish = 1;
        } else {
            // This test comes before the argument is read because a value option may have consumed
            // a final "--" during this same turn.
            if (cursor.left <= 0)
                break;  // "--" was the last argument
            const char *argument = *cursor.argument;
            // Once "--" was seen a leading dash is allowed, so "-- -lap.rldemo" plays a file of
            // that name.
            if (argument[0] == '-' && !cursor.options_ended) {
                std::fprintf(stderr, "bad option '%s'\n", argument);
                return 1;
            }
            if (line->demo_file) {
                std::fprintf(stderr, "Too many files!\n");
                return 1;
            }
            line->demo_file = argument;
            cursor.argument++;
            cursor.left--;
        }
    }
    return -1;
}
