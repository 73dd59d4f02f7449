/*
 * Builds the table of bike models at compile time and answers questions about it. A compact row
 * holds what differs between models; make_bike adds the dimensions, suspension figures and asset
 * names common to all of them and expands the torque curves, and make_records does this for each
 * row. The finished records are constant and are reached through bike_info_table, whose closing
 * null pointer ends the search loops. Lookup by name gives either an exact match or a substitute
 * of the same class, and the read-outs at the end place a 0..1 setting in a record's range and
 * convert it to metric units.
 */
#include "bike/bike_info.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "resources/helpers.h"

namespace {

using GearRatios = std::array<float, BIKE_GEAR_COUNT>;
// Full-throttle torque from entry 5 to entry 28 (2500 to 14000 RPM); the
// ends of the curve are the same for every model.
constexpr int OPEN_MIDDLE_FIRST = 5;
// Entries 5 to 28 inclusive, so element k of a middle curve stands for (k + 5) × 500 RPM.
// make_bike fills the entries on either side by rule, and changing the first index or the count
// shifts which engine speed each number belongs to.
constexpr int OPEN_MIDDLE_COUNT = 24;
using TorqueMiddle = std::array<float, OPEN_MIDDLE_COUNT>;

// The rider body model's nine joint points at rest (forearms, upper arms,
// shins, thighs, pelvis), then padding.
constexpr float RIDER_REST_POSE[BIKE_REST_POSE_FLOATS] = {
    -1.456f, 0.875f, 0.01f,   1.456f, 0.875f, 0.01f,
    -0.556f, 0.875f, 0.01f,   0.556f, 0.875f, 0.01f,
    -0.269f, -2.208f, 0.01f,  0.269f, -2.208f, 0.01f,
    -0.269f, -0.88f, 0.01f,   0.269f, -0.88f, 0.01f,
    0.0f, -0.88f, 0.01f,
    0.0f, 0.0f, 0.0f, 0.0f, 0.0f,
};

// Element 0 is the lowest gear and there is no neutral. The −1 marks a sixth gear the model lacks:
// the drivetrain steps down past ratios of 0 or less, so asking for index 5 here ends at index 4.
// The first ratio has to be positive, since that search stops at index 0 whatever it finds there.
constexpr GearRatios GEARS_CRF_YZ_250F = {2.142857f, 1.75f, 1.45f, 1.2272727f, 1.0416666f, -1.0f};
constexpr GearRatios GEARS_KX250F = {2.142857f, 1.7857143f, 1.4444444f, 1.2f, 1.0526316f, -1.0f};
constexpr GearRatios GEARS_RMZ250 = {2.1538463f, 1.7647059f, 1.4705882f, 1.2380953f, 1.0909091f, -1.0f};
constexpr GearRatios GEARS_CR125 = {2.357143f, 1.8666667f, 1.5789474f, 1.2941177f, 1.1333333f, -1.0f};
// The closing 1.0 is a real sixth gear, unlike the −1 of the five-speed sets.
constexpr GearRatios GEARS_KX125 = {2.3846154f, 1.8571428f, 1.5294118f, 1.2941177f, 1.125f, 1.0f};
constexpr GearRatios GEARS_RM125 = {2.0714285f, 1.6875f, 1.4444444f, 1.2f, 1.0526316f, 0.95f};
constexpr GearRatios GEARS_YZ125 = {2.3846154f, 1.9333333f, 1.5882353f, 1.3529412f, 1.2f, 1.0952381f};
constexpr GearRatios GEARS_125SX = {2.4615386f, 2.0f, 1.6470588f, 1.4f, 1.2105263f, 1.0909091f};

// The drivetrain takes the nearest entry and does not interpolate. The peak of 20.39 is element
// 12, so entry 17 or 8500 RPM; at 8600 RPM the index is 8600 × 0.002 + 0.5 = 17.7, cut to 17,
// which still reads 20.39, while 8800 RPM gives 18.1 and reads 20.23.
constexpr TorqueMiddle OPEN_CRF250_2009 = {
    6.4f, 7.9f, 9.4f, 10.8f, 12.3f, 13.8f, 15.3f, 16.3f,
    17.76f, 19.1f, 19.9f, 20.27f, 20.39f, 20.23f, 19.99f, 19.21f,
    18.69f, 18.23f, 17.21f, 16.61f, 15.92f, 15.21f, 13.97f, 0.0f,
};
constexpr TorqueMiddle OPEN_KX250F_2009 = {
    6.5f, 8.1f, 9.7f, 11.3f, 12.9f, 14.54f, 13.72f, 16.03f,
    17.62f, 18.9f, 19.62f, 19.79f, 19.55f, 19.28f, 18.89f, 18.52f,
    18.04f, 17.24f, 16.68f, 16.16f, 15.49f, 14.61f, 13.58f, 0.0f,
};
constexpr TorqueMiddle OPEN_RMZ250_2009 = {
    6.4f, 7.9f, 9.3f, 10.8f, 12.2f, 13.75f, 13.68f, 16.18f,
    17.42f, 18.45f, 19.49f, 20.15f, 20.24f, 19.8f, 19.18f, 18.55f,
    17.97f, 17.42f, 16.85f, 15.97f, 15.27f, 14.45f, 13.23f, 0.0f,
};
constexpr TorqueMiddle OPEN_YZ250F_2009 = {
    6.4f, 7.9f, 9.4f, 10.8f, 12.3f, 13.83f, 15.13f, 16.52f,
    18.15f, 19.3f, 19.83f, 20.0f, 20.07f, 19.92f, 19.61f, 19.2f,
    18.72f, 18.06f, 17.17f, 16.99f, 16.31f, 15.48f, 14.44f, 0.0f,
};
// Full-throttle torque reaches zero at entry 27 (13500 RPM) here, one entry before the 2009
// curves. The final −1 continues smoothly into the rule for entry 29, which also yields −1.
constexpr TorqueMiddle OPEN_CRF250_2008 = {
    6.2f, 7.5f, 8.7f, 10.0f, 11.2f, 12.5f, 14.3f, 14.2f,
    15.2f, 16.4f, 17.9f, 18.5f, 18.8f, 19.0f, 19.1f, 18.3f,
    17.9f, 17.4f, 16.7f, 15.6f, 14.8f, 13.9f, 0.0f, -1.0f,
};
constexpr TorqueMiddle OPEN_KX250F_2008 = {
    6.3f, 7.7f, 9.1f, 10.4f, 11.8f, 13.2f, 13.8f, 14.8f,
    16.1f, 17.4f, 18.5f, 18.8f, 19.0f, 18.8f, 18.7f, 18.3f,
    17.9f, 17.0f, 16.3f, 15.1f, 14.3f, 13.2f, 0.0f, -1.0f,
};
constexpr TorqueMiddle OPEN_RMZ250_2008 = {
    6.3f, 7.7f, 9.0f, 10.4f, 11.7f, 13.1f, 14.8f, 15.2f,
    16.3f, 17.2f, 18.4f, 19.0f, 19.3f, 18.9f, 18.4f, 17.9f,
    17.4f, 16.6f, 16.2f, 15.5f, 14.7f, 14.0f, 0.0f, -1.0f,
};
constexpr TorqueMiddle OPEN_YZ250F_2008 = {
    6.1f, 7.3f, 8.5f, 9.6f, 10.8f, 12.0f, 12.7f, 13.7f,
    15.4f, 17.5f, 18.6f, 18.9f, 19.0f, 18.9f, 18.3f, 18.1f,
    17.7f, 16.8f, 15.8f, 14.9f, 14.0f, 13.0f, 0.0f, -1.0f,
};
constexpr TorqueMiddle OPEN_CR125 = {
    5.7f, 6.4f, 7.2f, 7.9f, 8.6f, 9.453804f, 10.217747f, 10.329156f,
    10.66583f, 11.404588f, 12.465015f, 13.261586f, 14.149811f, 14.764274f, 15.811625f, 15.966424f,
    15.9064f, 15.756339f, 15.116952f, 12.736374f, 2.100845f, 0.0f, 0.0f, -1.0f,
};
constexpr TorqueMiddle OPEN_KX125 = {
    5.8f, 6.7f, 7.6f, 8.4f, 9.3f, 10.189099f, 10.026761f, 10.154085f,
    11.312244f, 12.00483f, 12.324959f, 13.064631f, 14.644127f, 15.873053f, 16.806763f, 16.596678f,
    16.456621f, 16.186058f, 14.249211f, 10.241621f, 5.504215f, 0.0f, 0.0f, -1.0f,
};
// The one 125 curve still positive at entry 27: 4.2795 at 13500 RPM, where the other four already
// read 0. Its row also carries a higher rev limit than the rest of the class.
constexpr TorqueMiddle OPEN_RM125 = {
    5.6f, 6.3f, 7.0f, 7.6f, 8.3f, 9.033635f, 10.122254f, 9.803944f,
    9.696209f, 11.254528f, 11.90479f, 12.145512f, 13.284757f, 14.530846f, 15.203485f, 16.22903f,
    16.506641f, 16.472536f, 16.441399f, 15.318663f, 12.605071f, 10.504226f, 4.2795f, -1.0f,
};
constexpr TorqueMiddle OPEN_YZ125 = {
    6.0f, 7.1f, 8.2f, 9.3f, 10.4f, 11.554649f, 10.790705f, 10.504226f,
    12.120261f, 13.130283f, 13.655494f, 13.786797f, 14.27339f, 14.880987f, 15.369342f, 15.861382f,
    15.706319f, 15.660846f, 15.162622f, 13.655494f, 5.042029f, 0.0f, 0.0f, -1.0f,
};
constexpr TorqueMiddle OPEN_SX125 = {
    5.3f, 5.7f, 6.1f, 6.5f, 6.9f, 7.3f, 7.7f, 8.140775f,
    10.585028f, 11.629679f, 13.095269f, 14.115054f, 15.014865f, 15.464555f, 16.309193f, 17.016848f,
    17.407003f, 16.854507f, 15.619328f, 13.261586f, 10.504226f, 0.0f, 0.0f, -1.0f,
};
constexpr TorqueMiddle OPEN_CRF250_2007 = {
    6.3f, 7.7f, 9.1f, 10.5f, 11.8f, 13.2f, 14.6f, 16.0f,
    16.8f, 17.6f, 18.6f, 19.0f, 19.0f, 19.0f, 18.5f, 18.0f,
    17.5f, 16.9f, 16.1f, 15.4f, 14.7f, 13.6f, 0.0f, -1.0f,
};
constexpr TorqueMiddle OPEN_KX250F_2007 = {
    6.2f, 7.5f, 8.8f, 10.1f, 11.3f, 12.6f, 13.9f, 15.2f,
    16.8f, 18.4f, 19.3f, 19.6f, 19.5f, 19.4f, 19.2f, 18.6f,
    17.7f, 17.1f, 16.1f, 15.2f, 14.1f, 13.4f, 0.0f, -1.0f,
};
constexpr TorqueMiddle OPEN_RMZ250_2007 = {
    6.5f, 8.0f, 9.5f, 11.0f, 12.5f, 14.0f, 15.6f, 16.2f,
    17.3f, 18.0f, 19.0f, 19.9f, 19.9f, 19.5f, 18.7f, 18.2f,
    17.5f, 17.0f, 16.3f, 15.6f, 14.7f, 14.0f, 0.0f, -1.0f,
};
// Used by two rows, yz250f(2007) and yz250f_se(2006), so an edit here changes both models.
constexpr TorqueMiddle OPEN_YZ250F_2007 = {
    6.0f, 7.0f, 8.0f, 9.0f, 10.0f, 11.0f, 12.0f, 13.0f,
    15.0f, 17.4f, 18.2f, 18.3f, 18.3f, 17.7f, 17.6f, 17.2f,
    16.7f, 16.1f, 15.3f, 14.5f, 13.4f, 12.7f, 0.0f, -1.0f,
};

// The model's own files: six models named after its file prefix, and its
// texture.
struct ModelFiles {
    // MODEL_FILES fills these members by position. They all have the same type, so reordering them
    // without the macro would compile and quietly swap the models.
    const char *frame_model;
    const char *fork_upper_model;
    const char *fork_lower_model;
    const char *swingarm_model;
    const char *side_plates_model;
    const char *front_plate_model;
    const char *bike_texture;
};

// Joins adjacent string literals, so both arguments must be literals and not variables. The prefix
// "crf250" gives "@crf250_frame.zm", "@crf250_fork_upper.zm" and so on; the texture is passed
// separately because two models can share shapes but not paint, as the yz250f and yz250f_se do.
#define MODEL_FILES(prefix, texture)                                                        \
    ModelFiles{"@" prefix "_frame.zm",       "@" prefix "_fork_upper.zm",                   \
               "@" prefix "_fork_lower.zm",  "@" prefix "_swingarm.zm",                     \
               "@" prefix "_side_plates.zm", "@" prefix "_front_plate.zm", "@" texture}

// What sets one model apart from the others.
struct ModelRow {
    // The key compared by bike_info_find. With a duplicate name only the earlier row could be
    // found.
    const char *name;
    ModelFiles files;
    float frame_mass, fork_mass, swingarm_mass;
    float primary_ratio, countershaft_teeth, rear_sprocket_teeth;
    float downshift_rpm, upshift_rpm, rev_limit_rpm;
    int two_stroke;
    GearRatios gears;
    TorqueMiddle open_middle;
};

// Masses and shifting speeds of the two engine classes.
#define FOUR_STROKE_250 4.24f, 0.703125f, 0.504375f
// The class macros expand to several initialisers at once: frame, fork and swingarm mass here, in
// the member order of ModelRow.
#define TWO_STROKE_125 3.65375f, 0.7396875f, 0.541875f
// Downshift, upshift and rev-limit speeds followed by the two_stroke flag. The rm125 row spells
// these four out because its limit is 13750 instead of 12750.
#define SHIFTS_250 8000.0f, 12500.0f, 13250.0f, 0
#define SHIFTS_125 9400.0f, 12000.0f, 12750.0f, 1

// Row order matters beyond the index, because bike_info_lookup substitutes the first name that
// contains its pattern: kx250f(2009) for "250f" (crf250 has no f after the digits) and cr125 for
// "125". The array size is fixed, so with fewer rows than BIKE_INFO_COUNT the remainder would be
// zeroed and have null names, which the string searches cannot take.
constexpr ModelRow MODEL_ROWS[BIKE_INFO_COUNT] = {
    {"crf250(2009)", MODEL_FILES("crf250", "crf250.png"), FOUR_STROKE_250, 3.1666667f, 13, 51, SHIFTS_250,
     GEARS_CRF_YZ_250F, OPEN_CRF250_2009},
    {"kx250f(2009)", MODEL_FILES("kx250f", "kx250f.png"), FOUR_STROKE_250, 3.35f, 13, 48, SHIFTS_250,
     GEARS_KX250F, OPEN_KX250F_2009},
    {"rmz250(2009)", MODEL_FILES("rmz250", "rmz250.png"), FOUR_STROKE_250, 3.2105262f, 13, 48, SHIFTS_250,
     GEARS_RMZ250, OPEN_RMZ250_2009},
    {"yz250f(2009)", MODEL_FILES("yz250f", "yz250f.png"), FOUR_STROKE_250, 3.3529413f, 13, 48, SHIFTS_250,
     GEARS_CRF_YZ_250F, OPEN_YZ250F_2009},
    {"crf250(2008)", MODEL_FILES("crf250", "crf250.png"), FOUR_STROKE_250, 3.1666667f, 13, 51, SHIFTS_250,
     GEARS_CRF_YZ_250F, OPEN_CRF250_2008},
    {"kx250f(2008)", MODEL_FILES("kx250f", "kx250f.png"), FOUR_STROKE_250, 3.35f, 13, 48, SHIFTS_250,
     GEARS_KX250F, OPEN_KX250F_2008},
    {"rmz250(2008)", MODEL_FILES("rmz250", "rmz250.png"), FOUR_STROKE_250, 3.2105262f, 13, 48, SHIFTS_250,
     GEARS_RMZ250, OPEN_RMZ250_2008},
    {"yz250f(2008)", MODEL_FILES("yz250f", "yz250f.png"), FOUR_STROKE_250, 3.3529413f, 13, 48, SHIFTS_250,
     GEARS_CRF_YZ_250F, OPEN_YZ250F_2008},
    {"cr125", MODEL_FILES("cr125", "cr125.png"), TWO_STROKE_125, 3.15f, 13, 52, SHIFTS_125,
     GEARS_CR125, OPEN_CR125},
    {"kx125", MODEL_FILES("kx125", "kx125.png"), TWO_STROKE_125, 3.2f, 13, 51, SHIFTS_125,
     GEARS_KX125, OPEN_KX125},
    {"rm125", MODEL_FILES("rm125", "rm125.png"), TWO_STROKE_125, 3.368421f, 12, 50, 9400.0f, 12000.0f, 13750.0f, 1,
     GEARS_RM125, OPEN_RM125},
    {"yz125", MODEL_FILES("yz125", "yz125.png"), TWO_STROKE_125, 3.368421f, 13, 48, SHIFTS_125,
     GEARS_YZ125, OPEN_YZ125},
    {"125sx", MODEL_FILES("125sx", "125sx.png"), TWO_STROKE_125, 3.0434783f, 13, 50, SHIFTS_125,
     GEARS_125SX, OPEN_SX125},
    {"crf250(2007)", MODEL_FILES("crf250", "crf250.png"), FOUR_STROKE_250, 3.1666667f, 13, 51, SHIFTS_250,
     GEARS_CRF_YZ_250F, OPEN_CRF250_2007},
    {"kx250f(2007)", MODEL_FILES("kx250f", "kx250f.png"), FOUR_STROKE_250, 3.35f, 13, 48, SHIFTS_250,
     GEARS_KX250F, OPEN_KX250F_2007},
    {"rmz250(2007)", MODEL_FILES("rmz250", "rmz250.png"), FOUR_STROKE_250, 3.2105262f, 13, 48, SHIFTS_250,
     GEARS_RMZ250, OPEN_RMZ250_2007},
    {"yz250f(2007)", MODEL_FILES("yz250f", "yz250f.png"), FOUR_STROKE_250, 3.3529413f, 13, 48, SHIFTS_250,
     GEARS_CRF_YZ_250F, OPEN_YZ250F_2007},
    {"yz250f_se(2006)", MODEL_FILES("yz250f", "yz250f_se.png"), FOUR_STROKE_250, 3.3529413f, 13, 48, SHIFTS_250,
     GEARS_CRF_YZ_250F, OPEN_YZ250F_2007},
};

#undef MODEL_FILES
#undef FOUR_STROKE_250
#undef TWO_STROKE_125
#undef SHIFTS_250
#undef SHIFTS_125

// Closed-throttle torque of a two-stroke below entry 21; from there on it
// follows the four-stroke rule.
constexpr float TWO_STROKE_CLOSED_LOW[21] = {
    2.0f, 1.0f, 0.0f, 0.0f, -1.0f,
    -1.2f, -1.4f, -1.6f, -1.8f, -2.0f, -2.25f, -2.5f, -2.75f, -3.0f, -3.33f, -3.67f, -4.0f,
    -5.0f, -6.0f, -7.0f, -8.0f,
};

// Engine braking with the throttle closed, one lb·ft stronger every two entries. The division is
// on integers: entry 1 gives 1, entries 2 and 3 give 0, entry 4 gives −1 and entry 49 gives −23.
// Entry 0 is set apart at 2, which pushes a stopped engine forwards.
constexpr float four_stroke_closed(int i)
{
    return i == 0 ? 2.0f : static_cast<float>(1 - i / 2);
}

// Taking the array by reference keeps its length in the type, so passing anything but three floats
// fails to compile.
constexpr void set3(float (&out)[3], float x, float y, float z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

// Expands one row into a full record. Only values read from row vary between models; a literal
// changed here changes all eighteen.
constexpr BikeInfo make_bike(const ModelRow &row)
{
    // The empty braces zero every member, including reserved, which is not assigned below.
    BikeInfo b{};
    b.name = row.name;

    set3(b.front_wheel.pos, 0.0f, 1.09f, 1.11f);
    // This is the radius to the centre of the tyre's tube, so the outer radius is 0.8333 + 0.3333
    // = 1.1667 ft. With the axle at y = 1.09 the tyre's lowest point is about −0.08, close to the
    // ground plane.
    b.front_wheel.tyre_radius = 0.8333333f;
    b.front_wheel.tube_radius = 0.33333334f;
    b.front_wheel.tyre_mass = 0.40625f;
    b.front_wheel.hub_radius = 0.5f;
    b.front_wheel.hub_mass = 0.15625f;
    // Forward is −Z, so the larger z is the rear; the wheelbase is 6.0 − 1.11 = 4.89 ft.
    set3(b.rear_wheel.pos, 0.0f, 1.04f, 6.0f);
    b.rear_wheel.tyre_radius = 0.75f;
    b.rear_wheel.tube_radius = 0.33333334f;
    b.rear_wheel.tyre_mass = 0.46875f;
    b.rear_wheel.hub_radius = 0.5f;
    b.rear_wheel.hub_mass = 0.3125f;

    set3(b.frame_pos, 0.0f, 1.98f, 3.6f);
    b.frame_mass = row.frame_mass;
    set3(b.frame_size, 0.8333333f, 1.6666666f, 1.6666666f);
    // The steering and fork axis runs here from fork_lower_pos: 1.13 ft up and 0.57 ft back, which
    // leans it about 27 degrees from vertical. Moving either point alone changes that angle.
    set3(b.fork_upper_pos, 0.0f, 2.9f, 2.16f);
    set3(b.swingarm_pos, 0.0f, 1.34f, 4.99f);
    set3(b.swingarm_pivot, 0.0f, 1.58f, 4.17f);
    set3(b.fork_lower_pos, 0.0f, 1.77f, 1.59f);
    b.fork_width = 0.8333333f;
    b.fork_length = 3.0f;
    b.fork_mass = row.fork_mass;
    b.fork_spring_min = 510.6964f;
    b.fork_spring_max = 698.8477f;
    b.fork_preload_min = 0.0f;
    b.fork_preload_max = 0.083333336f;
    // An air gap, so the softer end is the larger number and the range descends; lerp_clamped
    // handles this because b − a may be negative.
    b.fork_oil_min = 0.41666666f;
    b.fork_oil_max = 0.25f;
    b.fork_compression_damping = 60.0f;
    b.fork_rebound_damping = 30.0f;
    b.fork_travel = 1.0f;
    b.swingarm_mass = row.swingarm_mass;
    b.shock_spring_min = 2217.4976f;
    b.shock_spring_max = 4031.814f;
    b.shock_preload_min = 0.0f;
    b.shock_preload_max = 0.0275f;
    b.shock_compression_damping = 800.0f;
    b.shock_rebound_damping = 600.0f;
    // The rear axle lies about 1.91 ft from the pivot, so 0.55 rad lets it travel an arc of
    // roughly 1.05 ft.
    b.swingarm_travel = 0.55f;
    b.linkage_ratio_start = 0.61538464f;
    b.linkage_ratio_end = 0.61538464f;

    b.primary_ratio = row.primary_ratio;
    b.countershaft_teeth = row.countershaft_teeth;
    b.rear_sprocket_teeth = row.rear_sprocket_teeth;
    // Missing gears are copied with their −1, as the drivetrain relies on the marker.
    for (int g = 0; g < BIKE_GEAR_COUNT; g++)
        b.gear_ratios[g] = row.gears[g];
    b.engine_inertia = 0.0048828125f;
    // Both curves are filled in one pass, with i as the entry number and i × 500 as the RPM.
    for (int i = 0; i < BIKE_TORQUE_ENTRIES; i++) {
        // The two-stroke table covers entries 0 to 20 and ends at −8; entry 21 then takes the
        // four-stroke rule's −9, so the join has no jump.
        b.torque_closed[i] = row.two_stroke && i < 21 ? TWO_STROKE_CLOSED_LOW[i] : four_stroke_closed(i);
        // Full throttle is a flat 5 up to entry 4, then the row's curve, then a falling tail by
        // integer division: entry 29 gives −1, entries 30 and 31 give −2, and entry 49 gives −11.
        // The negative tail makes an overspeeding engine slow down even at full throttle.
        if (i < OPEN_MIDDLE_FIRST)
            b.torque_open[i] = 5.0f;
        else if (i < OPEN_MIDDLE_FIRST + OPEN_MIDDLE_COUNT)
            b.torque_open[i] = row.open_middle[i - OPEN_MIDDLE_FIRST];
        else
            b.torque_open[i] = static_cast<float>(-(i / 2 - 13));
    }
    b.downshift_rpm = row.downshift_rpm;
    b.upshift_rpm = row.upshift_rpm;
    b.rev_limit_rpm = row.rev_limit_rpm;
    b.two_stroke = row.two_stroke;

    // Points up and backwards at 45 degrees with a length of about 0.118, so it carries a
    // direction and not a unit of distance.
    set3(b.rider_slide_axis, 0.0f, 0.083333336f, 0.083333336f);
    set3(b.rider_pos, 0.0f, 4.5f, 4.12f);
    b.rider_slide_min = -0.6666667f;
    b.rider_slide_max = 0.5f;
    b.rider_mass = 4.6875f;

    b.frame_model = row.files.frame_model;
    b.frame_shape = "@generic_frame.shp";
    b.bike_texture = row.files.bike_texture;
    b.fork_upper_model = row.files.fork_upper_model;
    b.fork_upper_shape = "@generic_fork_upper.shp";
    b.fork_lower_model = row.files.fork_lower_model;
    b.fork_lower_shape = "@generic_fork_lower.shp";
    b.swingarm_model = row.files.swingarm_model;
    b.swingarm_shape = "@generic_swingarm.shp";
    b.front_wheel_model = "@front_wheel.zm";
    b.front_wheel_shape = "@front_wheel.shp";
    b.rear_wheel_model = "@rear_wheel.zm";
    b.rear_wheel_shape = "@rear_wheel.shp";
    b.wheels_texture = "@wheels.png";
    b.rider_head_model = "@rider_head.zm";
    b.rider_head_texture = "@rider_head.png";
    b.rider_body_model = "@rider_body.zm";
    b.rider_body_fp_model = "@rider_body_fp.zm";
    b.rider_shape = "@generic_rider.shp";
    b.rider_body_texture = "@rider_body.png";
    b.side_plates_model = row.files.side_plates_model;
    b.front_plate_model = row.files.front_plate_model;
    b.rider_plate_model = "@rider_plate.zm";

    set3(b.head_pivot, 0.0f, 0.808383f, -0.94336945f);
    // Left is negative x, here and in the hips, grips and pegs below.
    set3(b.shoulders[0], -0.556f, 0.5803751f, -0.65451413f);
    set3(b.shoulders[1], 0.556f, 0.5803751f, -0.65451413f);
    set3(b.hips[0], -0.269f, -0.57088673f, 0.67060673f);
    set3(b.hips[1], 0.269f, -0.57088673f, 0.67060673f);
    set3(b.grips[0], -1.097f, 1.145f, 0.753f);
    set3(b.grips[1], 1.097f, 1.145f, 0.753f);
    set3(b.pegs[0], -0.6f, -0.557f, 0.584f);
    set3(b.pegs[1], 0.6f, -0.557f, 0.584f);
    // Limb lengths agree with the rest pose: 1.456 − 0.556 = 0.9 for the upper arm and 2.208 −
    // 0.88 = 1.328 for the thigh. Change them together.
    b.upper_arm_length = 0.9f;
    b.forearm_length = 1.15f;
    b.thigh_length = 1.328f;
    b.shin_length = 1.701f;
    // Points at static storage, so the pointer stays valid in copies of the record.
    b.rider_rest_pose = RIDER_REST_POSE;
    return b;
}

constexpr std::array<BikeInfo, BIKE_INFO_COUNT> make_records()
{
    std::array<BikeInfo, BIKE_INFO_COUNT> records{};
    for (int i = 0; i < BIKE_INFO_COUNT; i++)
        records[i] = make_bike(MODEL_ROWS[i]);
    return records;
}

// Being constexpr, the records exist before any run-time initialisation, and the addresses taken
// for the table below hold for the whole program.
constexpr std::array<BikeInfo, BIKE_INFO_COUNT> bike_records = make_records();

// Fractions beyond the ends stick to them: 1.5 counts as 1 and −0.2 as 0. The range may run
// downwards.
float lerp_clamped(float a, float b, float fraction)
{
    float f = std::clamp(fraction, 0.0f, 1.0f);
    return a + f * (b - a);
}

constexpr double MM_PER_FOOT = 304.8;
// lb/ft to kg/mm; the fork's rate is that of both legs, so per leg it is half.
constexpr double LB_PER_FT_TO_KG_PER_MM = 0.0014881639448175144;
constexpr double FORK_LB_PER_FT_TO_KG_PER_MM = 0.0007440819724087572;

}  // namespace

// The header's extern declaration gives this const array external linkage; without that include it
// would be private to this source. A new model needs a row, a higher BIKE_INFO_COUNT and an
// address here ahead of the null.
const BikeInfo *const bike_info_table[BIKE_INFO_COUNT + 1] = {
    &bike_records[0],  &bike_records[1],  &bike_records[2],  &bike_records[3],  &bike_records[4],
    &bike_records[5],  &bike_records[6],  &bike_records[7],  &bike_records[8],  &bike_records[9],
    &bike_records[10], &bike_records[11], &bike_records[12], &bike_records[13], &bike_records[14],
    &bike_records[15], &bike_records[16], &bike_records[17], nullptr,
};

const BikeInfo *bike_info_find(const char *name)
{
    // strcmp needs a real string, so a null name is answered as not found.
    if (!name)
        return nullptr;
    for (int i = 0; bike_info_table[i]; i++) {
        if (std::strcmp(bike_info_table[i]->name, name) == 0)
            return bike_info_table[i];
    }
    return nullptr;
}

const BikeInfo *bike_info_lookup(const char *name)
{
    // A null name is replaced because strstr and the console message below both need a string.
    const char *requested = name ? name : "";
    const BikeInfo *found = bike_info_find(requested);
    if (found)
        return found;

    // Any name without "125" is treated as a 250, so an unknown "rmz250(2005)" becomes
    // kx250f(2009).
    const char *pattern = std::strstr(requested, "125") ? "125" : "250f";
    // Kept only if no record name contains the pattern, which guarantees a non-null result.
    const BikeInfo *chosen = bike_info_table[0];
    for (int i = 0; bike_info_table[i]; i++) {
        if (std::strstr(bike_info_table[i]->name, pattern)) {
            chosen = bike_info_table[i];
            break;
        }
    }
    // The precision of 20 cuts long names short in the message; the comparison above used the full
    // name.
    console_printf("bike info for '%.20s' not found using '%.20s' instead", requested, chosen->name);
    return chosen;
}

// Like the other read-outs it dereferences info unchecked, so a result of bike_info_find must be
// tested first. The range is for both legs and the factor halves it: 0 gives 510.6964 lb/ft, or
// 0.38 kg/mm per leg, and 1 gives 0.52.
float bike_info_fork_spring_rate(const BikeInfo *info, float fraction)
{
    return static_cast<float>(lerp_clamped(info->fork_spring_min, info->fork_spring_max, fraction) *
                              FORK_LB_PER_FT_TO_KG_PER_MM);
}

float bike_info_fork_preload_mm(const BikeInfo *info, float fraction)
{
    return static_cast<float>(lerp_clamped(info->fork_preload_min, info->fork_preload_max, fraction) * MM_PER_FOOT);
}

// Falls as the fraction rises: 0 gives 127 mm, 0.5 gives 101.6 and 1 gives 76.2.
float bike_info_fork_oil_level_mm(const BikeInfo *info, float fraction)
{
    return static_cast<float>(lerp_clamped(info->fork_oil_min, info->fork_oil_max, fraction) * MM_PER_FOOT);
}

// One shock, so the full factor applies: the range reads 3.3 to 6.0 kg/mm.
float bike_info_shock_spring_rate(const BikeInfo *info, float fraction)
{
    return static_cast<float>(lerp_clamped(info->shock_spring_min, info->shock_spring_max, fraction) *
                              LB_PER_FT_TO_KG_PER_MM);
}

float bike_info_shock_preload_mm(const BikeInfo *info, float fraction)
{
    return static_cast<float>(lerp_clamped(info->shock_preload_min, info->shock_preload_max, fraction) *
                              MM_PER_FOOT);
}

// Teeth are floats, so a sprocket ratio taken from the two counts keeps its fraction: 51 / 13 is
// about 3.92.
float bike_info_countershaft_teeth(const BikeInfo *info)
{
    return info->countershaft_teeth;
}

float bike_info_rear_sprocket_teeth(const BikeInfo *info)
{
    return info->rear_sprocket_teeth;
}
