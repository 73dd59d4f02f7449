// The points series of the default data set: a championship over the
// default tracks, raced against a handful of numbered robots.
#include <string>

#include "dg_base.h"
#include "dg_track.h"

namespace {

struct DgSeriesEvent {
    const char *name;
    const char *track;
    int minutes;
    int laps;
    bool closes_round;  // the last moto of a round
};

// Points for places (and round ranks) 1 to 20; the places after earn none.
constexpr int POINTS[20] = {25, 22, 20, 18, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1};

std::string points_row(bool awarded)
{
    std::string row;
    for (int place = 0; place < 40; place++)
        row += dg_format(place == 0 ? "%d" : " %d", awarded && place < 20 ? POINTS[place] : 0);
    return row + "\n";
}

}  // namespace

void dg_write_series(DgOutput &out)
{
    // Three rounds: two motos on Rabbit Hill, one on the oval, and a final
    // round of two timed motos (five minutes and a lap) on Rabbit Hill.
    static const DgSeriesEvent events[] = {
        {"Rabbit Hill Moto 1", "rabbithill", 0, 3, false},
        {"Rabbit Hill Moto 2", "rabbithill", 0, 3, true},
        {"Oval Sprint", "practice", 0, 5, true},
        {"Rabbit Hill Final Moto 1", "rabbithill", 5, 1, false},
        {"Rabbit Hill Final Moto 2", "rabbithill", 5, 1, true},
    };
    static const int robots[] = {21, 24, 33, 42, 57, 68};
    for (const DgSeriesEvent &event : events)
        if (!dg_track_desc_find(event.track))
            out.failed = true;

    std::string text = "\"Rutline Cup\"\n";
    text += dg_format("%d Amateur\n", static_cast<int>(sizeof robots / sizeof robots[0]));
    for (int number : robots)
        text += dg_format("%d ", number);
    text += dg_format("\n%d\n", static_cast<int>(sizeof events / sizeof events[0]));
    for (const DgSeriesEvent &event : events) {
        text += dg_format("\n\"%s\" %s %d %d\n", event.name, event.track, event.minutes, event.laps);
        text += points_row(true);
        text += points_row(event.closes_round);
    }
    dg_write_text(out, "rutline_cup.series", text);
}
