// Points series: reading the ".series" files and their standings, recording
// an event's places and the round ranks, writing the standings.
#include "game/series.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_progress.h"
#include "game/game_state.h"
#include "game/race.h"
#include "game/results.h"
#include "platform/kova_log.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "resources/shared_state.h"
#include "resources/stream.h"
#include "resources/strings.h"
#include "resources/vec3.h"

// series_free_all puts back these same values, so the two lists must stay alike: nothing loaded,
// and -1 for both markers so that series_record_result has nothing to record.
SeriesList series_list = {nullptr, 0, 0, -1, -1};

namespace {

constexpr int TOKEN_MAX = 1023;
// The position of a name is the number stored in Series::skill, so the order must not change.
const char *const SKILL_NAMES[] = {"Novice", "Amateur", "Expert"};

// One token: a text in double quotes (white space before it skipped, no
// quote inside) or a single word; at most 1023 characters.
bool read_token(Stream *in, std::string *out)
{
    out->clear();
    int c;
    do
        c = stream_getc(in);
    while (ascii_is_space(c));
    if (c == -1)
        return false;
    // A pair of quotes with nothing between them is a valid, empty token. A text whose closing
    // quote is missing fails at the end of the stream or once 1023 characters are held, so it
    // can't swallow a long file.
    if (c == '"') {
        while ((c = stream_getc(in)) != '"') {
            if (c == -1 || out->size() >= TOKEN_MAX)
                return false;
            *out += static_cast<char>(c);
        }
        return true;
    }
    // The white space that ends the word is consumed with it. The end of the stream ends a word
    // too, so the last token needs no line end.
    while (c != -1 && !ascii_is_space(c)) {
        if (out->size() >= TOKEN_MAX)
            return false;
        *out += static_cast<char>(c);
        c = stream_getc(in);
    }
    return true;
}

bool read_int(Stream *in, int *value, int low, int high)
{
    // When the range test fails, *value already holds the refused number, so callers must go by
    // the return value alone.
    return stream_scanf(in, "%d", value) == 1 && *value >= low && *value <= high;
}

int track_index(const std::string &folder)
{
    for (int i = 0; i < game.track_count && game.track_dirs; i++)
        if (game.track_dirs[i] && folder == game.track_dirs[i])
            return i;
    return -1;
}

// Reads one series file; false when any part of it fails.
bool read_series(Stream *in, Series *series, std::vector<SeriesEvent> *events)
{
    std::string token;
    if (!read_token(in, &token))
        return false;
    series->name = intern_string(token.c_str());
    char skill[TOKEN_MAX + 1];
    int n;
    // The upper limit of 39 robots leaves index n free for the player in every array of 40. The
    // width 1023 in the format matches the skill buffer less its terminator.
    if (stream_scanf(in, "%d %1023s", &n, skill) != 2 || n < 0 || n > SERIES_MAX_RIDERS - 1)
        return false;
    series->rider_count = n;
    // Any skill word that matches none of the three names counts as Expert; it does not make the
    // file fail.
    series->skill = 2;
    for (int s = 0; s < 3; s++)
        if (std::strcmp(skill, SKILL_NAMES[s]) == 0)
            series->skill = s;
    for (int i = 0; i < n; i++)
        if (stream_scanf(in, "%d", &series->rider_numbers[i]) != 1)
            return false;
    int m;
    if (!read_int(in, &m, 0, SERIES_MAX_EVENTS))
        return false;
    for (int e = 0; e < m; e++) {
        SeriesEvent event;
        // The file gives no places or round ranks, so they start at 0 here and are filled by
        // read_standings and series_compute_round_ranks.
        std::memset(&event, 0, sizeof event);
        if (!read_token(in, &token))
            return false;
        event.name = intern_string(token.c_str());
        if (!read_token(in, &token) || (event.track = track_index(token)) < 0)
            return false;
        if (!read_int(in, &event.minutes, 0, SERIES_MAX_MINUTES) || !read_int(in, &event.laps, 0, SERIES_MAX_LAPS))
            return false;
        for (int &points : event.moto_points)
            if (!read_int(in, &points, -SERIES_MAX_POINTS, SERIES_MAX_POINTS))
                return false;
        for (int &points : event.round_points)
            if (!read_int(in, &points, -SERIES_MAX_POINTS, SERIES_MAX_POINTS))
                return false;
        if (options.verbose)
            kova_log("  event %s (%s)\n", token.c_str(), event.name);
        events->push_back(event);
    }
    return true;
}

// Reads the standings file: n + 1 places per completed event. A place
// outside 1..n + 1 makes the file damaged: no event counts as completed.
void read_standings(Series *series)
{
    // Set before anything can return, so a missing or damaged file leaves a series with no event
    // raced.
    series->completed = 0;
    StreamPtr in(stream_open(series->standings_path, "rb"));
    if (!in)
        return;
    int n = series->rider_count;
    int completed = 0;
    for (int e = 0; e < series->event_count; e++) {
        SeriesEvent &event = series->events[e];
        int values[SERIES_MAX_RIDERS];
        int got = 0;
        // Numbers are grouped by count, not by line ends. With n = 2 each event takes three, so "1
        // 3 2" becomes the places 0, 2, 1. As n is at most 39, the array of 40 can't overflow.
        while (got <= n && stream_scanf(in.get(), "%d", &values[got]) == 1)
            got++;
        // Too few numbers for a whole event end the reading; the complete events before them still
        // count.
        if (got <= n)
            break;
        for (int i = 0; i <= n; i++) {
            if (values[i] < 1 || values[i] > n + 1) {
                kova_log("Damaged series standings \"%s\": no events completed\n", series->standings_path);
                // Earlier events of this file may already have their places filled in, so all of
                // them are wiped, not just the damaged one.
                for (int k = 0; k < series->event_count; k++)
                    std::memset(series->events[k].places, 0, sizeof series->events[k].places);
                return;
            }
            event.places[i] = values[i] - 1;
        }
        completed++;
    }
    series->completed = completed;
}

void free_series(Series *series)
{
    // The name is interned and not owned by the series, so it is not freed here.
    std::free(series->events);
    std::free(series->standings_path);
    series->events = nullptr;
    series->standings_path = nullptr;
}

void write_standings(const Series *series)
{
    const char *home = data_dir(0);
    const char *name = series->standings_path + 1;  // after the "@"
    std::string text = series_standings_text(series);
    // The home folder and the name are joined as they are, so data_dir must supply the separator.
    if (!home || !file_write_atomic((std::string(home) + name).c_str(), text.data(), text.size())) {
        kova_log("Can't write series standings \"%s\": %s\n", name, std::strerror(errno));
        console_printf("Can't write '%s'", name);
    }
}

}  // namespace

std::string series_standings_text(const Series *series)
{
    std::string text;
    int n = series->rider_count;
    for (int e = 0; e < series->completed && e < series->event_count; e++) {
        // Adds back the 1 that read_standings takes off: the places 1, 0, 2 are written as "2 1 3
        // ".
        for (int i = 0; i <= n; i++)
            text += std::to_string(series->events[e].places[i] + 1) + " ";
        text += "\n";
    }
    return text;
}

void series_compute_round_ranks(Series *series)
{
    int n = series->rider_count;
    int totals[SERIES_MAX_RIDERS] = {};
    for (int e = 0; e < series->completed && e < series->event_count; e++) {
        SeriesEvent &event = series->events[e];
        for (int i = 0; i <= n; i++)
            totals[i] += event.moto_points[clampi(event.places[i], 0, SERIES_MAX_RIDERS - 1)];
        // This event closes no round, so its moto points stay in totals and carry over to the next
        // event.
        if (event.round_points[0] == 0)
            continue;
        // The round closes: riders by their totals since the last round, a
        // tie going to the better place in this event.
        bool ranked[SERIES_MAX_RIDERS] = {};
        // Picks the best remaining rider n + 1 times. With totals 25, 22, 25 and places 1, 2, 0,
        // rider 2 wins the tie and the ranks become 1, 2, 0. Riders equal in both total and place,
        // as several absent ones can be, rank by the lower index.
        for (int j = 0; j <= n; j++) {
            int best = -1;
            for (int o = 0; o <= n; o++) {
                if (ranked[o])
                    continue;
                if (best < 0 || totals[o] > totals[best] ||
                    (totals[o] == totals[best] && event.places[o] < event.places[best]))
                    best = o;
            }
            event.round_ranks[best] = j;
            ranked[best] = true;
        }
        // The next round starts from nothing.
        for (int i = 0; i <= n; i++)
            totals[i] = 0;
    }
}

void series_totals(const Series *series, int totals[SERIES_MAX_RIDERS])
{
    int n = series->rider_count;
    for (int i = 0; i < SERIES_MAX_RIDERS; i++)
        totals[i] = 0;
    for (int e = 0; e < series->completed && e < series->event_count; e++) {
        const SeriesEvent &event = series->events[e];
        // An event that closes no round has no meaningful round_ranks and adds nothing, so moto
        // points gained since the last closed round don't show in these totals yet.
        if (event.round_points[0] == 0)
            continue;
        for (int i = 0; i <= n; i++)
            totals[i] += event.round_points[clampi(event.round_ranks[i], 0, SERIES_MAX_RIDERS - 1)];
    }
}

void series_free_all()
{
    for (int i = 0; i < series_list.count; i++)
        free_series(&series_list.series[i]);
    std::free(series_list.series);
    series_list = SeriesList{nullptr, 0, 0, -1, -1};
}

int series_load_all()
{
    // Frees the previous list first, which also clears the selection and the racing markers;
    // pointers into the old series are invalid from here on.
    series_free_all();
    const char *const *files = data_file_list();
    int count = 0;
    // This count is only an upper limit for the allocation, as files that can't be opened or read
    // are left out below.
    for (int i = 0; files && files[i]; i++)
        if (string_ends_with(files[i], ".series"))
            count++;
    if (count > 0)
        series_list.series = static_cast<Series *>(xcalloc(static_cast<size_t>(count), sizeof(Series)));

    int kept = 0;
    for (int i = 0; files && files[i] && kept < count; i++) {
        const char *file = files[i];
        if (!string_ends_with(file, ".series"))
            continue;
        std::string at = std::string("@") + file;
        StreamPtr in(stream_open(at.c_str(), "rb"));
        if (!in)
            continue;
        // A file that fails leaves kept unchanged, so the next one reuses its entry. The memset
        // clears whatever the failed read left there; it had no events or path allocated yet.
        Series *series = &series_list.series[kept];
        std::memset(series, 0, sizeof *series);
        std::vector<SeriesEvent> events;
        bool ok = read_series(in.get(), series, &events);
        in.reset();
        if (!ok) {
            kova_log("Series file \"%s\" can't be read: left out\n", file);
            continue;
        }
        if (options.verbose)
            kova_log("series %s (%s)\n", file, series->name);
        series->event_count = static_cast<int>(events.size());
        if (!events.empty()) {
            series->events = static_cast<SeriesEvent *>(xcalloc(events.size(), sizeof(SeriesEvent)));
            std::memcpy(series->events, events.data(), events.size() * sizeof(SeriesEvent));
        }
        series->standings_path = xstrdup((at + "_standings").c_str());
        // The order matters: reading needs the path, the rider count and the events, and the ranks
        // need the places and the completed count it sets.
        read_standings(series);
        series_compute_round_ranks(series);
        kept++;
    }
    series_list.count = kept;
    if (kept == 0) {
        std::free(series_list.series);
        series_list.series = nullptr;
    }
    series_list.selected = 0;
    series_list.racing = series_list.racing_event = -1;
    return 1;
}

void series_record_result()
{
    int which = series_list.racing, event_index = series_list.racing_event;
    // Cleared before any check, so a second call for the same race finds -1 and records nothing.
    series_list.racing = series_list.racing_event = -1;
    if (which < 0 || which >= series_list.count)
        return;
    Series *series = &series_list.series[which];
    // Only the event directly after the completed ones is recorded; racing an earlier event again
    // changes nothing.
    if (series->completed != event_index || series->completed < 0 || series->completed >= series->event_count)
        return;

    SeriesEvent &event = series->events[series->completed];
    const RaceResult *entries = race.finished ? race.results : race.standings;
    int count = clampi(race.standings_count, 0, MAX_BIKES);
    int n = series->rider_count;
    // Everyone starts in last place, index n, and riders who never turn up in the results keep it.
    for (int i = 0; i <= n; i++)
        event.places[i] = n;
    // Places go to the riders of the series in result order; the counter
    // stops at the last place.
    int place = 0;
    auto take_place = [&](int rider) {
        event.places[rider] = place;
        if (place < n)
            place++;
    };
    for (int r = 0; r < count; r++) {
        int slot = entries[r].slot;
        Bike *bike = slot >= 0 && slot < MAX_BIKES ? race.bikes[slot] : nullptr;
        if (!bike)
            continue;
        // In a race cut short the player takes a place only after finishing with no time penalty;
        // otherwise he stays last and uses up no place.
        if (race.rider_kind[slot] == RIDER_LOCAL &&
            (race.finished || (bike_check_finished(bike) && results_cut_penalty(bike, entries[r].crossings) == 0)))
            take_place(n);
        char number[16];
        for (int i = 0; i < n; i++) {
            // Numbers are compared as text, so a bike numbered "07" is not robot 7. The first
            // robot with a matching number takes the place.
            std::snprintf(number, sizeof number, "%d", series->rider_numbers[i]);
            if (std::strcmp(number, bike_get_number(bike)) == 0) {
                take_place(i);
                break;
            }
        }
    }
    // Must come before the two calls below, since both the ranks and the written text stop at the
    // completed count.
    series->completed++;
    series_compute_round_ranks(series);
    write_standings(series);
}
