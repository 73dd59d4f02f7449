/*
 * Pins the bike model table to literal figures and checks the functions that search it and convert
 * its values. The table tests take records either by name through model() or by walking
 * bike_info_table to its closing null, and compare fields exactly, so one changed digit in a
 * record fails. The lookup tests separate bike_info_find, which returns null on a miss, from
 * bike_info_lookup, which substitutes a model and logs a console line. That log is global state,
 * so their fixture zeroes it before each test. The readout tests feed fractions of a setting's
 * range to the conversion functions and expect workshop units back.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "bike/bike_info.h"
#include "resources/helpers.h"

namespace {

// Returns a reference, so it cannot use ASSERT_NE, which needs a void function. A miss is recorded
// as a failure naming the model, then the first record stands in to keep the reference valid.
// Mismatches reported after such a failure compare against the wrong bike, so read the first
// message.
const BikeInfo &model(const char *name)
{
    const BikeInfo *info = bike_info_find(name);
    EXPECT_NE(info, nullptr) << name;
    return info ? *info : *bike_info_table[0];
}

}  // namespace

TEST(BikeTable, EighteenModelsInOrderThenNull)
{
    // The order matters: other tests here address records by position, such as 6 for rmz250(2008)
    // and 8 for cr125.
    const char *names[BIKE_INFO_COUNT] = {
        "crf250(2009)", "kx250f(2009)", "rmz250(2009)", "yz250f(2009)", "crf250(2008)", "kx250f(2008)",
        "rmz250(2008)", "yz250f(2008)", "cr125",        "kx125",        "rm125",        "yz125",
        "125sx",        "crf250(2007)", "kx250f(2007)", "rmz250(2007)", "yz250f(2007)", "yz250f_se(2006)",
    };
    for (int i = 0; i < BIKE_INFO_COUNT; i++) {
        // Stops the test on a hole in the table, since the next line dereferences the entry.
        ASSERT_NE(bike_info_table[i], nullptr) << i;
        EXPECT_STREQ(bike_info_table[i]->name, names[i]);
        // Compares pointers, not contents: find must hand back the table's own record for each
        // name.
        EXPECT_EQ(bike_info_find(names[i]), bike_info_table[i]);
    }
    // The null sits one past the last model. The loops in later tests stop on it instead of
    // counting, so without it they would run off the end.
    EXPECT_EQ(bike_info_table[BIKE_INFO_COUNT], nullptr);
}

TEST(BikeTable, ModelSpotValues)
{
    struct Case {
        const char *model;
        const char *field;
        // Each getter returns float whatever the field's own type is, so tooth counts, rpm limits
        // and ratios share one expected column.
        std::function<float(const BikeInfo &)> get;
        float expected;
    };
    // Picks entries where models differ. gear_ratios[5] is -1, which no real gear can have, for
    // cr125 and yz250f_se(2006), but 1 for kx125 and 0.95 for rm125. torque_open[28] is the last
    // entry before the tail that all models share: 0 for crf250(2009), -1 for crf250(2008).
    const Case cases[] = {
        {"crf250(2009)", "frame_mass", [](const BikeInfo &b) { return b.frame_mass; }, 4.24f},
        {"crf250(2009)", "rear_sprocket_teeth", [](const BikeInfo &b) { return b.rear_sprocket_teeth; }, 51},
        {"crf250(2009)", "torque_open[5]", [](const BikeInfo &b) { return b.torque_open[5]; }, 6.4f},
        {"crf250(2009)", "torque_open[27]", [](const BikeInfo &b) { return b.torque_open[27]; }, 13.97f},
        {"crf250(2009)", "torque_open[28]", [](const BikeInfo &b) { return b.torque_open[28]; }, 0},
        {"kx250f(2009)", "primary_ratio", [](const BikeInfo &b) { return b.primary_ratio; }, 3.35f},
        {"rmz250(2009)", "torque_open[10]", [](const BikeInfo &b) { return b.torque_open[10]; }, 13.75f},
        {"rmz250(2009)", "torque_open[28]", [](const BikeInfo &b) { return b.torque_open[28]; }, 0},
        {"yz250f(2009)", "primary_ratio", [](const BikeInfo &b) { return b.primary_ratio; }, 3.3529413f},
        {"yz250f(2009)", "torque_open[17]", [](const BikeInfo &b) { return b.torque_open[17]; }, 20.07f},
        {"crf250(2008)", "primary_ratio", [](const BikeInfo &b) { return b.primary_ratio; }, 3.1666667f},
        {"crf250(2008)", "torque_open[19]", [](const BikeInfo &b) { return b.torque_open[19]; }, 19.1f},
        {"crf250(2008)", "torque_open[28]", [](const BikeInfo &b) { return b.torque_open[28]; }, -1},
        {"kx250f(2008)", "torque_open[17]", [](const BikeInfo &b) { return b.torque_open[17]; }, 19},
        {"rmz250(2007)", "torque_open[11]", [](const BikeInfo &b) { return b.torque_open[11]; }, 15.6f},
        {"rmz250(2007)", "torque_open[16]", [](const BikeInfo &b) { return b.torque_open[16]; }, 19.9f},
        {"kx250f(2009)", "gear_ratios[1]", [](const BikeInfo &b) { return b.gear_ratios[1]; }, 1.7857143f},
        {"kx250f(2009)", "torque_open[11]", [](const BikeInfo &b) { return b.torque_open[11]; }, 13.72f},
        {"rmz250(2008)", "primary_ratio", [](const BikeInfo &b) { return b.primary_ratio; }, 3.2105262f},
        {"rmz250(2008)", "gear_ratios[4]", [](const BikeInfo &b) { return b.gear_ratios[4]; }, 1.0909091f},
        {"rmz250(2008)", "torque_open[17]", [](const BikeInfo &b) { return b.torque_open[17]; }, 19.3f},
        {"yz250f(2008)", "torque_open[28]", [](const BikeInfo &b) { return b.torque_open[28]; }, -1},
        {"cr125", "frame_mass", [](const BikeInfo &b) { return b.frame_mass; }, 3.65375f},
        {"cr125", "fork_mass", [](const BikeInfo &b) { return b.fork_mass; }, 0.7396875f},
        {"cr125", "swingarm_mass", [](const BikeInfo &b) { return b.swingarm_mass; }, 0.541875f},
        {"cr125", "rear_sprocket_teeth", [](const BikeInfo &b) { return b.rear_sprocket_teeth; }, 52},
        {"cr125", "gear_ratios[4]", [](const BikeInfo &b) { return b.gear_ratios[4]; }, 1.1333333f},
        {"cr125", "gear_ratios[5]", [](const BikeInfo &b) { return b.gear_ratios[5]; }, -1},
        {"cr125", "downshift_rpm", [](const BikeInfo &b) { return b.downshift_rpm; }, 9400},
        {"cr125", "torque_open[25]", [](const BikeInfo &b) { return b.torque_open[25]; }, 2.100845f},
        {"kx125", "gear_ratios[5]", [](const BikeInfo &b) { return b.gear_ratios[5]; }, 1},
        {"kx125", "torque_open[13]", [](const BikeInfo &b) { return b.torque_open[13]; }, 11.312244f},
        {"rm125", "countershaft_teeth", [](const BikeInfo &b) { return b.countershaft_teeth; }, 12},
        {"rm125", "rev_limit_rpm", [](const BikeInfo &b) { return b.rev_limit_rpm; }, 13750},
        {"rm125", "gear_ratios[5]", [](const BikeInfo &b) { return b.gear_ratios[5]; }, 0.95f},
        {"rm125", "torque_open[27]", [](const BikeInfo &b) { return b.torque_open[27]; }, 4.2795f},
        {"yz125", "rev_limit_rpm", [](const BikeInfo &b) { return b.rev_limit_rpm; }, 12750},
        {"125sx", "primary_ratio", [](const BikeInfo &b) { return b.primary_ratio; }, 3.0434783f},
        {"125sx", "gear_ratios[0]", [](const BikeInfo &b) { return b.gear_ratios[0]; }, 2.4615386f},
        {"125sx", "torque_open[12]", [](const BikeInfo &b) { return b.torque_open[12]; }, 8.140775f},
        {"crf250(2007)", "upshift_rpm", [](const BikeInfo &b) { return b.upshift_rpm; }, 12500},
        {"kx250f(2007)", "torque_open[14]", [](const BikeInfo &b) { return b.torque_open[14]; }, 18.4f},
        {"yz250f(2007)", "torque_open[13]", [](const BikeInfo &b) { return b.torque_open[13]; }, 15},
        {"yz250f_se(2006)", "primary_ratio", [](const BikeInfo &b) { return b.primary_ratio; }, 3.3529413f},
        {"yz250f_se(2006)", "gear_ratios[3]", [](const BikeInfo &b) { return b.gear_ratios[3]; }, 1.2272727f},
        {"yz250f_se(2006)", "gear_ratios[5]", [](const BikeInfo &b) { return b.gear_ratios[5]; }, -1},
        {"yz250f_se(2006)", "torque_open[14]", [](const BikeInfo &b) { return b.torque_open[14]; }, 17.4f},
        {"yz250f_se(2006)", "torque_open[26]", [](const BikeInfo &b) { return b.torque_open[26]; }, 12.7f},
        {"yz250f_se(2006)", "rev_limit_rpm", [](const BikeInfo &b) { return b.rev_limit_rpm; }, 13250},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.field);
        // Exact comparison is intended. Both sides come from float literals with no arithmetic
        // between them, so there is no rounding to allow for.
        EXPECT_EQ(c.get(model(c.model)), c.expected);
    }

    // The 2006 special edition shares the 2007 model's engine and parts.
    const BikeInfo &se = model("yz250f_se(2006)");
    const BikeInfo &yz = model("yz250f(2007)");
    // Compares the raw bytes, which is stricter than == on floats: 0 and -0 would count as
    // different.
    EXPECT_EQ(std::memcmp(se.torque_open, yz.torque_open, sizeof se.torque_open), 0);
    EXPECT_EQ(std::memcmp(se.gear_ratios, yz.gear_ratios, sizeof se.gear_ratios), 0);
}

TEST(BikeTable, FileNames)
{
    struct Case {
        const char *model;
        const char *frame, *fork_lower, *side_plates, *front_plate, *texture;
    };
    // The year is not part of a file name: crf250(2009) uses "@crf250_...". The special edition
    // takes the plain yz250f models and differs in its texture alone, so renaming a yz250f model
    // file affects both.
    const Case cases[] = {
        {"crf250(2009)", "@crf250_frame.zm", "@crf250_fork_lower.zm", "@crf250_side_plates.zm",
         "@crf250_front_plate.zm", "@crf250.png"},
        {"125sx", "@125sx_frame.zm", "@125sx_fork_lower.zm", "@125sx_side_plates.zm", "@125sx_front_plate.zm",
         "@125sx.png"},
        {"yz250f_se(2006)", "@yz250f_frame.zm", "@yz250f_fork_lower.zm", "@yz250f_side_plates.zm",
         "@yz250f_front_plate.zm", "@yz250f_se.png"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.model);
        const BikeInfo &b = model(c.model);
        EXPECT_STREQ(b.frame_model, c.frame);
        EXPECT_STREQ(b.fork_lower_model, c.fork_lower);
        EXPECT_STREQ(b.side_plates_model, c.side_plates);
        EXPECT_STREQ(b.front_plate_model, c.front_plate);
        EXPECT_STREQ(b.bike_texture, c.texture);
    }
    // Covers the upper fork and swingarm names, which the case table has no columns for.
    const BikeInfo &kx = model("kx125");
    EXPECT_STREQ(kx.fork_upper_model, "@kx125_fork_upper.zm");
    EXPECT_STREQ(kx.swingarm_model, "@kx125_swingarm.zm");
}

TEST(BikeTable, SharedValuesInEveryRecord)
{
    // Written out to the trailing zeros because the comparison below covers every byte of the
    // array.
    const float rest_pose[BIKE_REST_POSE_FLOATS] = {
        -1.456f, 0.875f, 0.01f, 1.456f, 0.875f, 0.01f, -0.556f, 0.875f, 0.01f, 0.556f, 0.875f, 0.01f,
        -0.269f, -2.208f, 0.01f, 0.269f, -2.208f, 0.01f, -0.269f, -0.88f, 0.01f, 0.269f, -0.88f, 0.01f,
        0.0f, -0.88f, 0.01f, 0, 0, 0, 0, 0,
    };
    for (int i = 0; bike_info_table[i]; i++) {
        const BikeInfo &b = *bike_info_table[i];
        SCOPED_TRACE(b.name);
        EXPECT_EQ(b.front_wheel.pos[1], 1.09f);
        EXPECT_EQ(b.front_wheel.tyre_radius, 0.8333333f);
        EXPECT_EQ(b.front_wheel.hub_mass, 0.15625f);
        EXPECT_EQ(b.rear_wheel.pos[2], 6.0f);
        EXPECT_EQ(b.rear_wheel.tyre_mass, 0.46875f);
        EXPECT_EQ(b.frame_pos[2], 3.6f);
        EXPECT_EQ(b.frame_size[0], 0.8333333f);
        EXPECT_EQ(b.fork_upper_pos[1], 2.9f);
        EXPECT_EQ(b.swingarm_pivot[2], 4.17f);
        EXPECT_EQ(b.fork_lower_pos[2], 1.59f);
        EXPECT_EQ(b.fork_spring_min, 510.6964f);
        // Min and max are the ends of the setting, not the smaller and larger number. At fraction
        // 0 the oil level is 0.41666666 ft, or 127 mm, and at fraction 1 it is 0.25 ft, or 76.2
        // mm. Swapping them to look tidy would reverse the setting.
        EXPECT_EQ(b.fork_oil_min, 0.41666666f);
        EXPECT_EQ(b.fork_oil_max, 0.25f);
        EXPECT_EQ(b.shock_spring_max, 4031.814f);
        EXPECT_EQ(b.shock_compression_damping, 800.0f);
        EXPECT_EQ(b.swingarm_travel, 0.55f);
        EXPECT_EQ(b.linkage_ratio_end, 0.61538464f);
        EXPECT_EQ(b.engine_inertia, 0.0048828125f);
        EXPECT_EQ(b.rider_slide_min, -0.6666667f);
        // Masses are in slugs: under the 32 ft/s^2 gravity used by the physics tests, 4.6875
        // weighs 150 lb.
        EXPECT_EQ(b.rider_mass, 4.6875f);
        EXPECT_EQ(b.head_pivot[2], -0.94336945f);
        EXPECT_EQ(b.shoulders[0][0], -0.556f);
        EXPECT_EQ(b.hips[1][1], -0.57088673f);
        EXPECT_EQ(b.grips[0][0], -1.097f);
        EXPECT_EQ(b.pegs[1][2], 0.584f);
        EXPECT_EQ(b.shin_length, 1.701f);
        EXPECT_STREQ(b.frame_shape, "@generic_frame.shp");
        EXPECT_STREQ(b.rear_wheel_shape, "@rear_wheel.shp");
        EXPECT_STREQ(b.wheels_texture, "@wheels.png");
        EXPECT_STREQ(b.rider_body_fp_model, "@rider_body_fp.zm");
        EXPECT_STREQ(b.rider_plate_model, "@rider_plate.zm");
        ASSERT_NE(b.rider_rest_pose, nullptr);
        // All records must point at one shared pose array, not at equal copies. The size for the
        // byte comparison therefore comes from the local array, as the record holds only a
        // pointer.
        EXPECT_EQ(b.rider_rest_pose, bike_info_table[0]->rider_rest_pose);
        EXPECT_EQ(std::memcmp(b.rider_rest_pose, rest_pose, sizeof rest_pose), 0);
        for (uint32_t word : b.reserved)
            EXPECT_EQ(word, 0u);
    }
}

TEST(BikeTable, TorqueCurvesFollowTheirRules)
{
    // Two-stroke closed-throttle values for entries 0 to 20. The last is -8, and entry 21
    // continues at -9 from the rule common to all models.
    const float two_stroke_closed_low[21] = {2,  1,     0,    0,     -1, -1.2f, -1.4f, -1.6f, -1.8f, -2, -2.25f,
                                             -2.5f, -2.75f, -3, -3.33f, -3.67f, -4, -5, -6, -7, -8};
    // Holds std::string so that the lookup by b.name compares text and not pointer values.
    std::set<std::string> two_strokes = {"cr125", "kx125", "rm125", "yz125", "125sx"};
    for (int m = 0; bike_info_table[m]; m++) {
        const BikeInfo &b = *bike_info_table[m];
        SCOPED_TRACE(b.name);
        bool two_stroke = two_strokes.count(b.name) > 0;
        EXPECT_EQ(b.two_stroke, two_stroke ? 1 : 0);
        for (int i = 0; i < BIKE_TORQUE_ENTRIES; i++) {
            SCOPED_TRACE(i);
            // The integer division makes the curve fall by one every second entry: i = 2 and 3
            // give 0, i = 4 and 5 give -1, and i = 49 gives 1 - 24 = -23. Entry 0 is an exception,
            // as the formula would give 1 there. Dividing as floats would produce half steps and
            // break the match.
            float closed = i == 0 ? 2.0f : static_cast<float>(1 - i / 2);
            if (two_stroke && i <= 20)
                closed = two_stroke_closed_low[i];
            EXPECT_EQ(b.torque_closed[i], closed);
            // Entries 0 to 4 and 29 upward are the same for every model. Entries 5 to 28 belong to
            // the individual model and are sampled in ModelSpotValues.
            if (i < 5) {
                EXPECT_EQ(b.torque_open[i], 5.0f);
            } else if (i >= 29) {
                EXPECT_EQ(b.torque_open[i], static_cast<float>(13 - i / 2));
            }
        }
        // The ends written out.
        EXPECT_EQ(b.torque_closed[49], -23.0f);
        // Literals check the formula above as well as the table. Entry 21 is the first after the
        // two-stroke values end, where both engine kinds must agree.
        EXPECT_EQ(b.torque_closed[21], -9.0f);
        EXPECT_EQ(b.torque_open[29], -1.0f);
        EXPECT_EQ(b.torque_open[30], -2.0f);
        EXPECT_EQ(b.torque_open[49], -11.0f);
    }
}

class BikeLookupTest : public ::testing::Test {
protected:
    // Zeroing the ring puts next back to 0, which the tests below rely on when they count lines
    // from there.
    void SetUp() override { std::memset(&console_ring, 0, sizeof console_ring); }
};

// A match needs the whole name: other letter case, a trailing space or a missing year is a miss.
// Empty and null names also return null, so callers must check the result.
TEST_F(BikeLookupTest, FindIsExactAndCaseSensitive)
{
    EXPECT_EQ(bike_info_find("cr125"), bike_info_table[8]);
    EXPECT_EQ(bike_info_find("CR125"), nullptr);
    EXPECT_EQ(bike_info_find("cr125 "), nullptr);
    EXPECT_EQ(bike_info_find("crf250"), nullptr);
    EXPECT_EQ(bike_info_find(""), nullptr);
    EXPECT_EQ(bike_info_find(nullptr), nullptr);
}

TEST_F(BikeLookupTest, ExactNameNeedsNoFallback)
{
    EXPECT_EQ(bike_info_lookup("rmz250(2008)"), bike_info_table[6]);
    // The counter staying at 0 shows that an exact match logs nothing.
    EXPECT_EQ(console_ring.next, 0);
}

TEST_F(BikeLookupTest, UnknownNamesFallBackWithAConsoleLine)
{
    struct Case {
        const char *requested;
        const char *chosen;
        const char *line;
    };
    // A name containing "125" gets cr125, and anything else, even an empty name, gets
    // kx250f(2009). Letter case is not folded: YZ250F(2009) does not reach yz250f(2009), and CR125
    // arrives at cr125 through the "125" rule. In the long name "125" lies beyond the 20
    // characters printed yet still decides the choice, so the cut must apply to the message and
    // not to the search.
    const Case cases[] = {
        {"CR125", "cr125", "bike info for 'CR125' not found using 'cr125' instead"},
        {"yz125(2010)", "cr125", "bike info for 'yz125(2010)' not found using 'cr125' instead"},
        {"crf450(2009)", "kx250f(2009)", "bike info for 'crf450(2009)' not found using 'kx250f(2009)' instead"},
        {"YZ250F(2009)", "kx250f(2009)", "bike info for 'YZ250F(2009)' not found using 'kx250f(2009)' instead"},
        {"", "kx250f(2009)", "bike info for '' not found using 'kx250f(2009)' instead"},
        // Both names are cut to 20 characters in the line.
        {"a_very_long_model_name_125", "cr125", "bike info for 'a_very_long_model_na' not found using 'cr125' instead"},
    };
    int lines = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.requested);
        const BikeInfo *info = bike_info_lookup(c.requested);
        ASSERT_NE(info, nullptr);
        EXPECT_STREQ(info->name, c.chosen);
        // The ring is not cleared between cases, so the count runs on and each miss must add
        // exactly one line.
        EXPECT_EQ(console_ring.next, ++lines);
        // An argument of 1 asks for the newest line.
        EXPECT_STREQ(console_line_back(1), c.line);
    }
}

TEST(BikeReadouts, WorkshopUnits)
{
    struct Case {
        const char *what;
        float (*readout)(const BikeInfo *, float);
        float at_min, at_half, at_max;
    };
    // The half column is the midpoint of the ends, as in (127 + 76.2) / 2 = 101.6, so the settings
    // are linear. The fork spring readout is half the stored rate: 510.6964 lb/ft is about 0.76
    // kg/mm and reads 0.38. The shock's 4031.814 lb/ft reads directly as 6.0.
    const Case cases[] = {
        {"fork spring kg/mm", bike_info_fork_spring_rate, 0.38f, 0.45f, 0.52f},
        {"fork preload mm", bike_info_fork_preload_mm, 0.0f, 12.7f, 25.4f},
        {"fork oil level mm", bike_info_fork_oil_level_mm, 127.0f, 101.6f, 76.2f},
        {"shock spring kg/mm", bike_info_shock_spring_rate, 3.3f, 4.65f, 6.0f},
        {"shock preload mm", bike_info_shock_preload_mm, 0.0f, 4.191f, 8.382f},
    };
    for (const char *name : {"crf250(2009)", "rm125"}) {
        const BikeInfo *b = &model(name);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(name) + " " + c.what);
            // Unit conversion rounds, so these allow a few units in the last place, unlike the
            // exact checks on the table.
            EXPECT_FLOAT_EQ(c.readout(b, 0.0f), c.at_min);
            EXPECT_FLOAT_EQ(c.readout(b, 0.5f), c.at_half);
            EXPECT_FLOAT_EQ(c.readout(b, 1.0f), c.at_max);
            // Fractions outside 0..1 are clamped to the ends of the range.
            EXPECT_FLOAT_EQ(c.readout(b, -1.0f), c.at_min);
            EXPECT_FLOAT_EQ(c.readout(b, 2.0f), c.at_max);
        }
    }
    // Tooth counts take no fraction because they are fixed per model, and whole numbers this small
    // are exact in a float.
    EXPECT_EQ(bike_info_countershaft_teeth(&model("crf250(2009)")), 13.0f);
    EXPECT_EQ(bike_info_rear_sprocket_teeth(&model("crf250(2009)")), 51.0f);
    EXPECT_EQ(bike_info_countershaft_teeth(&model("rm125")), 12.0f);
    EXPECT_EQ(bike_info_rear_sprocket_teeth(&model("rm125")), 50.0f);
}
