// The tracks of the default data set. Each is one description record; the
// same builder makes all of them.
#include <cstring>

#include "dg_track.h"

namespace {

// Rabbit Hill: a start chute into a long start straight, a bermed right-hand
// turn one, a double, a left into the whoops, the climb over the hill with a
// tabletop on top, a rhythm section on the way down, a hairpin at the far
// end and a long back straight with another tabletop, then the finish.
const DgCorner RABBITHILL_CORNERS[] = {
    {420.0f, 200.0f, 55.0f, 0.0f},    // the start corner, where the chute joins
    {1060.0f, 190.0f, 70.0f, 5.0f},   // turn one
    {1080.0f, 420.0f, 55.0f, 5.0f},
    {720.0f, 440.0f, 50.0f, 4.5f},
    {700.0f, 760.0f, 55.0f, 4.5f},
    {1010.0f, 780.0f, 50.0f, 4.0f},
    {1060.0f, 1120.0f, 45.0f, 5.0f},  // over the hill and down
    {640.0f, 1140.0f, 60.0f, 4.5f},
    {560.0f, 880.0f, 45.0f, 4.0f},
    {330.0f, 860.0f, 50.0f, 4.0f},
    {180.0f, 1120.0f, 40.0f, 5.5f},   // the hairpin
    {170.0f, 500.0f, 55.0f, 4.5f},
    {420.0f, 520.0f, 45.0f, 3.5f},
};

const DgFeature RABBITHILL_FEATURES[] = {
    {DG_DOUBLE, 2, 60.0f, 5.0f, 0},
    {DG_WHOOPS, 3, 50.0f, 1.1f, 12},
    {DG_TABLETOP, 5, 110.0f, 4.5f, 0},
    {DG_RHYTHM, 6, 90.0f, 1.8f, 6},
    {DG_DOUBLE, 10, 100.0f, 5.5f, 0},
    {DG_TABLETOP, 10, 290.0f, 4.0f, 0},
};

const DgHill RABBITHILL_HILLS[] = {
    {1000.0f, 960.0f, 34.0f, 230.0f},  // the rabbit hill
    {590.0f, 620.0f, 9.0f, 140.0f},
    {300.0f, 320.0f, -4.0f, 160.0f},
};

// Practice: a small flat oval with a short chute, for learning and for tests.
const DgCorner PRACTICE_CORNERS[] = {
    {230.0f, 240.0f, 60.0f, 0.0f},
    {520.0f, 240.0f, 60.0f, 0.0f},
    {520.0f, 460.0f, 60.0f, 0.0f},
    {230.0f, 460.0f, 60.0f, 0.0f},
};

const DgTrackDesc TRACKS[] = {
    {
        "rabbithill", "Rabbit Hill", 9, 1.25f, 20100904u,
        RABBITHILL_CORNERS, static_cast<int>(sizeof RABBITHILL_CORNERS / sizeof RABBITHILL_CORNERS[0]),
        0, 280.0f, 40, 3.5f, 150.0f, 50.0f,
        26.0f, 5.0f, 14.0f, 0.8f, -0.5f,
        5.0f, 0.25f, RABBITHILL_HILLS, static_cast<int>(sizeof RABBITHILL_HILLS / sizeof RABBITHILL_HILLS[0]), 35.0f,
        RABBITHILL_FEATURES, static_cast<int>(sizeof RABBITHILL_FEATURES / sizeof RABBITHILL_FEATURES[0]),
        90, 70, true,
        // Both tracks share the sky, so they share its sun: afternoon, in the south-west.
        {-0.45f, 0.78f, 0.43f}, {0.80f, 0.76f, 0.68f}, {0.40f, 0.42f, 0.48f}, {0.30f, 0.30f, 0.32f},
        {0.76f, 0.82f, 0.90f}, 0.00035f,
    },
    {
        "practice", "Practice Oval", 7, 2.5f, 7u,
        PRACTICE_CORNERS, static_cast<int>(sizeof PRACTICE_CORNERS / sizeof PRACTICE_CORNERS[0]),
        0, 170.0f, 16, 3.5f, 60.0f, 50.0f,
        30.0f, 5.0f, 14.0f, 0.0f, 0.0f,
        0.0f, 0.0f, nullptr, 0, 0.0f,
        nullptr, 0,
        24, 12, false,
        // Both tracks share the sky, so they share its sun: afternoon, in the south-west.
        {-0.45f, 0.78f, 0.43f}, {0.80f, 0.76f, 0.68f}, {0.40f, 0.42f, 0.48f}, {0.30f, 0.30f, 0.32f},
        {0.76f, 0.82f, 0.90f}, 0.0002f,
    },
};

}  // namespace

int dg_track_desc_count()
{
    return static_cast<int>(sizeof TRACKS / sizeof TRACKS[0]);
}

const DgTrackDesc *dg_track_desc(int index)
{
    return index >= 0 && index < dg_track_desc_count() ? &TRACKS[index] : nullptr;
}

const DgTrackDesc *dg_track_desc_find(const char *name)
{
    for (const DgTrackDesc &desc : TRACKS)
        if (std::strcmp(desc.name, name) == 0)
            return &desc;
    return nullptr;
}
