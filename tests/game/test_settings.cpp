/*
 * Checks how the settings are written to the config file, read back and kept in range, and how a
 * stability preset fills in the values that hang on it. The fixture supplies a temporary home; its
 * load() writes a given text there and has it read into the globals settings, game and net, which
 * the tests then inspect. Those globals outlive a test case, so they are put back to known values
 * before a text is read, and a line that is refused shows as an unchanged default. Round trips run
 * the other way: save, reset, load, then compare. The menu rectangle test stands apart and uses
 * none of this.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>

#include "common/read_file.h"
#include "common/temp_home.h"
#include "game/game_state.h"
#include "game/settings.h"
#include "net/net_state.h"
#include "resources/data_dir.h"

using testsupport::read_file;


namespace {

void write_file(const std::string &path, const std::string &text)
{
    // Binary mode keeps the bytes as given: the cases depend on exact line ends, "\r\n" and a
    // missing last newline among them.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Each test gets a home folder of its own and fresh default settings.
class SettingsTest : public ::testing::Test {
protected:
    testsupport::TempHome temp_home;
    std::string home;
    std::string config;

    void SetUp() override
    {
        ASSERT_TRUE(temp_home.make("rl_settings", "", false));
        home = temp_home.root();
        config = home + "/Rutline/config";
        settings_reset();
        // The server history lives in net, not in settings, so it is cleared separately here.
        std::memset(net.server_name_history, 0, sizeof net.server_name_history);
        file_write_fail_after = -1;
    }
    void TearDown() override
    {
        // The failure counter is a global. A test that stops early on a failed ASSERT would
        // otherwise leave later saves failing too.
        file_write_fail_after = -1;
        temp_home.remove();
    }
    void load(const std::string &text)
    {
        // With -p an existing folder is no error, which matters because the tables call load()
        // many times in one home.
        std::system(("mkdir -p '" + home + "/Rutline'").c_str());
        write_file(config, text);
        load_config();
    }
};

}  // namespace

TEST(MenuRect, HitsOnlyStrictlyInside)
{
    // The four numbers are left, top, right and bottom, not a width and height: x = 30 misses
    // here, while a width of 30 would put the right edge at 40. Points on an edge are outside.
    MenuRect r{10, 20, 30, 40};
    EXPECT_TRUE(menu_rect_hit(r, 11, 21));
    EXPECT_FALSE(menu_rect_hit(r, 10, 25));
    EXPECT_FALSE(menu_rect_hit(r, 30, 25));
    EXPECT_FALSE(menu_rect_hit(r, 15, 40));
    // With equal edges no x is both above and below -1, so a rectangle of all -1 can never be hit,
    // not even at (-1, -1).
    MenuRect none{-1, -1, -1, -1};
    for (int x = -2; x <= 1; x++)
        for (int y = -2; y <= 1; y++)
            EXPECT_FALSE(menu_rect_hit(none, x, y));
}

TEST_F(SettingsTest, SaveLoadSaveGivesIdenticalBytes)
{
    ASSERT_EQ(save_config(), 1);
    std::string defaults = read_file(config);
    // Ten characters are the whole first line, its newline and the first letter of the next key,
    // so this fixes xres as the first line and a key starting with y as the second.
    EXPECT_EQ(defaults.substr(0, 10), "xres=640\ny");
    EXPECT_NE(defaults.find("\nslot19=Human\nslot20=Robot\n"), std::string::npos);
    EXPECT_NE(defaults.find("\nthrottle_key=(k)x\n"), std::string::npos);
    EXPECT_NE(defaults.find("\nrider_mass_distribution=0.330000\n"), std::string::npos);
    EXPECT_EQ(defaults.back(), '\n');

    // Change one of every kind, save, reload from defaults, save again.
    settings.xres = 1024;
    settings.laps.value = 12.5;
    settings.skill.index = 2;
    settings.slot[3].index = 4;
    std::snprintf(settings.name.text, 64, "Ann O'Rider");
    std::snprintf(net.server_name_history[2], 128, "race.example:19801");
    // The low end is above the high end here: a reversed range is valid and must come back
    // reversed.
    parse_binding_value(&settings.clutch_key, "(0.250000,-1.000000)Joystick1 axis 2");
    settings.stability.value = 40;
    // The preset sets roll damping along with its other values, so 61 has to be set after it. The
    // same holds on loading: a stability line applies its preset when it is read, and would wipe
    // out a roll damping line that came before it in the file.
    apply_stability_preset(40);
    settings.roll_damping.value = 61;
    ASSERT_EQ(save_config(), 1);
    std::string changed = read_file(config);
    settings_reset();
    load_config();
    EXPECT_EQ(settings.xres, 1024);
    EXPECT_EQ(settings.slot[3].index, 4);
    EXPECT_STREQ(settings.clutch_key.axis_name, "Joystick1 axis 2");
    EXPECT_EQ(settings.roll_damping.value, 61);
    ASSERT_EQ(save_config(), 1);
    // Comparing the whole files also covers the settings that have no check of their own above.
    EXPECT_EQ(read_file(config), changed);
}

TEST_F(SettingsTest, TableOfTrickyLines)
{
    struct Case {
        std::string text;
        std::function<void()> check;
    };
    // Keys must match to the letter: "laps " with a blank and "XRES" are unknown and change
    // nothing. A number out of range is brought to the nearest limit (99 laps become 50, -3 become
    // 0), while text that is no number leaves the default of 5.
    const Case cases[] = {
        {"laps=7\n", [] { EXPECT_EQ(settings.laps.value, 7); }},
        {"laps =7\n", [] { EXPECT_EQ(settings.laps.value, 5); }},
        {"laps= 7\n", [] { EXPECT_EQ(settings.laps.value, 7); }},  // %f skips the blank
        {"laps=99\n", [] { EXPECT_EQ(settings.laps.value, 50); }},
        {"laps=-3\n", [] { EXPECT_EQ(settings.laps.value, 0); }},
        {"laps=5.5\n", [] { EXPECT_EQ(settings.laps.value, 5.5); }},
        {"laps=abc\n", [] { EXPECT_EQ(settings.laps.value, 5); }},
        {"laps=nan\nfov=inf\n", [] {
             // Unlike 99, which is clamped to 50, nan and inf are refused outright, so both
             // defaults stay.
             EXPECT_EQ(settings.laps.value, 5);
             EXPECT_EQ(settings.fov.value, 110);
         }},
        {"xres=800\r\nyres=600\r\n", [] {
             EXPECT_EQ(settings.xres, 800);
             EXPECT_EQ(settings.yres, 600);
         }},
        {"xres=wide\n", [] { EXPECT_EQ(settings.xres, 640); }},
        {"rider_mass_distribution=0.33\n", [] { EXPECT_EQ(settings.rider_mass_distribution.value, static_cast<double>(0.33f)); }},
        {"no equals sign\nunknown_key=5\nground_texture_distance=3\nXRES=9\n", [] { EXPECT_EQ(settings.xres, 640); }},
        {"skill=Expert\n", [] { EXPECT_EQ(settings.skill.index, 2); }},
        {"skill=expert\n", [] { EXPECT_EQ(settings.skill.index, 0); }},
        {"skill=Expert \n", [] { EXPECT_EQ(settings.skill.index, 0); }},
        {"slot05=Robot\nslot5=Human\nslot40=Robot\nslot005=Robot\n", [] {
             // Slot keys have exactly two digits. Had the later "slot5=Human" counted, slot 5
             // would no longer be a robot.
             EXPECT_EQ(settings.slot[5].index, 2);
             EXPECT_EQ(settings.slot[4].index, 0);
         }},
        {"name=\n", [] { EXPECT_STREQ(settings.name.text, ""); }},
        {"number=12345\n", [] { EXPECT_STREQ(settings.number.text, "123"); }},
        {"name=a=b\n", [] { EXPECT_STREQ(settings.name.text, "a=b"); }},
        {"bike=kx250f\n", [] {
             // The name is accepted without its "(2008)" and picks the full option.
             EXPECT_STREQ(settings.bike.options[settings.bike.index], "kx250f(2008)");
             EXPECT_EQ(settings.bike_texture.index, 0);
             EXPECT_STREQ(settings.bike_texture.options[0], "default");
         }},
        {"bike=rm125\nbike=nosuchbike\n", [] { EXPECT_STREQ(settings.bike.options[settings.bike.index], "rm125"); }},
        {"leveling=70\nstability=0\n", [] { EXPECT_EQ(settings.leveling.value, 20); }},
        {"stability=0\nleveling=70\n", [] { EXPECT_EQ(settings.leveling.value, 70); }},
        {"stability=50\n", [] { EXPECT_EQ(settings.roll_damping.value, 65); }},
        {"throttle_key=(k)up\n", [] { EXPECT_STREQ(settings.throttle_key.key_name, "up"); }},
        {"throttle_key=up\n", [] { EXPECT_STREQ(settings.throttle_key.key_name, "up"); }},
        {"throttle_key=(k)\n", [] { EXPECT_STREQ(settings.throttle_key.key_name, ""); }},
        {"throttle_key=  (k)right shift\n", [] { EXPECT_STREQ(settings.throttle_key.key_name, "right shift"); }},
        {"throttle_key=(0.1,0.9)Joystick1 axis 1\n", [] {
             // A binding holds either a key or an axis, so reading an axis clears the key name.
             const MenuKeyBinding &b = settings.throttle_key;
             EXPECT_EQ(b.key_name, nullptr);
             EXPECT_STREQ(b.axis_name, "Joystick1 axis 1");
             EXPECT_FLOAT_EQ(b.axis_low, 0.1f);
             EXPECT_FLOAT_EQ(b.axis_high, 0.9f);
         }},
        {"throttle_key=(x,y)odd\n", [] { EXPECT_STREQ(settings.throttle_key.key_name, "(x,y)odd"); }},
        {"throttle_key=(0.5,0.5)Mouse axis 0\n", [] {
             // A range whose ends are equal has no travel to measure, so the line is refused and
             // the default key "x" stays.
             EXPECT_STREQ(settings.throttle_key.key_name, "x");
             EXPECT_EQ(settings.throttle_key.axis_name, nullptr);
         }},
        {"throttle_key=(nan,1)Mouse axis 0\n", [] { EXPECT_STREQ(settings.throttle_key.key_name, "x"); }},
        {"server_name_hist03=host:1\nserver_name_hist3=bad\n", [] {
             EXPECT_STREQ(net.server_name_history[3], "host:1");
         }},
        {"server_name_hist04=" + std::string(127, 'h') + "\n", [] { EXPECT_STREQ(net.server_name_history[4], ""); }},
        {"draw_fps=1\nspy=1\n", [] {
             EXPECT_EQ(game.draw_fps, 1);
             EXPECT_EQ(game.spy, 1);
         }},
    };
    for (const Case &c : cases) {
        settings_reset();
        std::memset(net.server_name_history, 0, sizeof net.server_name_history);
        // These flags are outside settings as well. Left alone, a 1 from one case could pass for
        // the result of another.
        game.draw_fps = game.spy = 0;
        load(c.text);
        SCOPED_TRACE(c.text);
        c.check();
    }
}

// Lines a damaged or hostile settings file holds: each changes nothing, or
// only what its key names, within that setting's range.
TEST_F(SettingsTest, TableOfBadLines)
{
    // The reader takes lines of up to 1023 characters.
    const std::string full_line = "name=" + std::string(1018, 'N');
    struct Case {
        std::string text;
        std::function<void()> check;
    };
    const Case cases[] = {
        {full_line + "xres=99999\n", [] {
             // "name=" and 1018 letters make exactly 1023 characters, so the xres text is the
             // overlong rest of the same line. It must be dropped, not read as a line of its own.
             // The name itself is cut to 63 characters.
             EXPECT_EQ(settings.xres, 640);
             EXPECT_EQ(std::string(settings.name.text), std::string(63, 'N'));
         }},
        {full_line + "\nxres=800\n", [] { EXPECT_EQ(settings.xres, 800); }},  // the next line is whole
        {full_line + "xres=99999", [] { EXPECT_EQ(settings.xres, 640); }},      // to the end of the file
        {"draw_time=99999999999\n", [] { EXPECT_EQ(game.draw_time, 0); }},
        {"draw_time=-99999999999\ndraw_fps=1\n", [] {
             // A number too big for an int is refused, not clamped, and the line after it is still
             // read.
             EXPECT_EQ(game.draw_time, 0);
             EXPECT_EQ(game.draw_fps, 1);
         }},
        {"draw_fps=5\nspy=-3\ndraw_ping=0\n", [] {
             // On/off settings are clamped to 0 and 1: 5 becomes 1 and -3 becomes 0.
             EXPECT_EQ(game.draw_fps, 1);
             EXPECT_EQ(game.spy, 0);
             EXPECT_EQ(settings.draw_ping, 0);
         }},
        {"draw_time=1x\n", [] { EXPECT_EQ(game.draw_time, 1); }},  // as "%d" reads it
        {"xres=2147483648\nyres=-2147483649\n", [] {
             // One past either end of int is refused; the next case shows that the limits
             // themselves are accepted.
             EXPECT_EQ(settings.xres, 640);
             EXPECT_EQ(settings.yres, 480);
         }},
        {"xres=2147483647\nyres= -2147483648\n", [] {
             EXPECT_EQ(settings.xres, INT_MAX);
             EXPECT_EQ(settings.yres, INT_MIN);
         }},
        {"billboard_optimize_lookahead=-2147483648\n", [] { EXPECT_EQ(settings.billboard_optimize_lookahead, 0); }},
        {"billboard_optimize_lookahead=40000000000\n", [] { EXPECT_EQ(settings.billboard_optimize_lookahead, 8); }},
        {"billboard_optimize_lookahead=2147483647\n", [] {
             // This setting has a lower limit of 0 but no upper one short of int. INT_MIN fits an
             // int and is clamped to 0, whereas 40000000000 does not fit and leaves the default of
             // 8.
             EXPECT_EQ(settings.billboard_optimize_lookahead, INT_MAX);
         }},
        {"laps=1e99\nfov=-1e99\n", [] {
             // 1e99 is beyond the range of a float (about 3.4e38), so it counts as infinite and is
             // refused like inf, not clamped to 50.
             EXPECT_EQ(settings.laps.value, 5);
             EXPECT_EQ(settings.fov.value, 110);
         }},
    };
    for (const Case &c : cases) {
        settings_reset();
        game.draw_fps = game.draw_time = game.spy = 0;
        load(c.text);
        // The long cases differ at their end only, so the trace shows their last 40 characters.
        SCOPED_TRACE(c.text.size() > 80 ? c.text.substr(c.text.size() - 40) : c.text);
        c.check();
    }
}

// An axis binding saved and read again is the binding it was, to the bit,
// however narrow or wide its range; a range "%f" holds is written as "%f".
TEST_F(SettingsTest, AxisRangesReadBackAsSaved)
{
    // "%f" writes six decimals: it would turn (0,1e-45) into two equal zeros, a range the reader
    // refuses, and would lose the seventh digit of 0.1234567. The last entry is one that "%f"
    // holds exactly, and it must stay last for the check after the loop.
    const char *const ranges[] = {"(0,1e-45)",          "(0.1234567,0.9876543)", "(1e-7,2e-7)",
                                  "(-3.4e38,3.4e38)",   "(0.25,-1)",             "(-0.000001,0.000001)"};
    for (const char *range : ranges) {
        SCOPED_TRACE(range);
        settings_reset();
        load(std::string("rear_brake_key=") + range + "Mouse X\n");
        // A copy, because the reset below overwrites the setting it is compared with.
        const MenuKeyBinding read = settings.rear_brake_key;
        ASSERT_STREQ(read.axis_name, "Mouse X");
        ASSERT_EQ(save_config(), 1);
        settings_reset();
        load_config();
        const MenuKeyBinding &again = settings.rear_brake_key;
        EXPECT_STREQ(again.axis_name, "Mouse X");
        EXPECT_EQ(again.key_name, nullptr);
        // The bytes are compared because == would take -0 for 0.
        EXPECT_EQ(std::memcmp(&again.axis_low, &read.axis_low, sizeof read.axis_low), 0) << again.axis_low;
        EXPECT_EQ(std::memcmp(&again.axis_high, &read.axis_high, sizeof read.axis_high), 0) << again.axis_high;
    }
    // Each pass overwrites the file, so it now holds the last range of the table.
    EXPECT_NE(read_file(config).find("\nrear_brake_key=(-0.000001,0.000001)Mouse X\n"), std::string::npos)
        << read_file(config);
}

TEST_F(SettingsTest, BindingWithoutKeyOrAxisIsNotWrittenAndComesBackAsDefault)
{
    // With neither name set there is nothing to write. The line is left out, and on loading the
    // default from settings_reset() stands.
    settings.pause_key.key_name = nullptr;
    settings.pause_key.axis_name = nullptr;
    ASSERT_EQ(save_config(), 1);
    EXPECT_EQ(read_file(config).find("pause_key="), std::string::npos);
    settings_reset();
    load_config();
    EXPECT_STREQ(settings.pause_key.key_name, "pause");
}

TEST_F(SettingsTest, StabilityPresetAgainstHandComputedValues)
{
    // column is the value the call returns. Stability 10 returns column 0 just as 0 does, yet its
    // roll damping is 45 and not 40: the values are blended between columns. The rows for -20 and
    // 400 repeat those for 0 and 100, since stability is clamped first.
    struct Case {
        int stability;
        int column;
        double roll_damping, roll_limit_angle, roll_limit_factor, direct_steering, slow_damping_factor,
            land_damping_falloff;
    } cases[] = {
        {0, 0, 40, 90, 0, 1, 1, 0},
        {10, 0, 45, 67.5, 2.5, 1, 1, 0.0625},
        {50, 2, 65, 42.5, 21, 1, 1.75, 0.25},
        {90, 4, 77.5, 35, 32, 0.5, 2, 0.25},
        {100, 4, 80, 35, 32, 0, 2, 0.25},
        {-20, 0, 40, 90, 0, 1, 1, 0},
        {400, 4, 80, 35, 32, 0, 2, 0.25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.stability);
        EXPECT_EQ(apply_stability_preset(c.stability), c.column);
        EXPECT_NEAR(settings.roll_damping.value, c.roll_damping, 1e-5);
        EXPECT_NEAR(settings.roll_limit_angle.value, c.roll_limit_angle, 1e-5);
        EXPECT_NEAR(settings.roll_limit_factor.value, c.roll_limit_factor, 1e-5);
        EXPECT_NEAR(settings.direct_steering.value, c.direct_steering, 1e-6);
        EXPECT_NEAR(settings.slow_damping_factor.value, c.slow_damping_factor, 1e-6);
        EXPECT_NEAR(settings.land_damping_falloff.value, c.land_damping_falloff, 1e-6);
        // Leveling and the steering force limit are the same at every stability in the table.
        EXPECT_EQ(settings.leveling.value, 20);
        EXPECT_EQ(settings.max_steering_force.value, 400);
    }
    // The built-in defaults are the preset at stability 100.
    settings_reset();
    // A copy, since the preset writes into settings itself.
    Settings defaults = settings;
    apply_stability_preset(100);
    EXPECT_EQ(settings.roll_damping.value, defaults.roll_damping.value);
    EXPECT_EQ(settings.land_damping_factor.value, defaults.land_damping_factor.value);
    EXPECT_EQ(settings.direct_steering.value, defaults.direct_steering.value);
}

TEST_F(SettingsTest, FailedWriteKeepsThePreviousFile)
{
    settings.xres = 1111;
    ASSERT_EQ(save_config(), 1);
    std::string before = read_file(config);
    settings.xres = 2222;
    file_write_fail_after = 100;  // the disk fills up after 100 bytes
    EXPECT_EQ(save_config(), 0);
    EXPECT_EQ(read_file(config), before);
    // No temporary file is left behind.
    EXPECT_EQ(std::system(("test $(ls -A '" + home + "/Rutline' | wc -l) -eq 1").c_str()), 0);
    // The failed save left the settings in memory as they were, so saving again without the fault
    // writes 2222.
    file_write_fail_after = -1;
    EXPECT_EQ(save_config(), 1);
    EXPECT_NE(read_file(config).find("xres=2222\n"), std::string::npos);
}

TEST_F(SettingsTest, MissingFileLeavesDefaults)
{
    load_config();
    EXPECT_EQ(settings.xres, 640);
    EXPECT_STREQ(settings.name.text, "Pat Holeshot");
}

TEST_F(SettingsTest, LongBindingNameSurvivesSaveAndLoad)
{
    // With its key and "(k)" the line has 616 characters, within the reader's 1023. The short
    // binding shows that other lines still read properly beside it.
    std::string long_name(600, 'q');
    parse_binding_value(&settings.throttle_key, long_name.c_str());
    parse_binding_value(&settings.front_brake_key, "k");
    ASSERT_EQ(save_config(), 1);
    settings_reset();
    load_config();
    EXPECT_STREQ(settings.throttle_key.key_name, long_name.c_str());
    EXPECT_STREQ(settings.front_brake_key.key_name, "k");
}

TEST_F(SettingsTest, ExtremeStabilityClampsWithoutOverflow)
{
    // The clamp must come before any arithmetic on the argument, as overflow of a signed int is
    // undefined. The results are those of stability 100 and 0.
    EXPECT_EQ(apply_stability_preset(INT_MAX), 4);
    EXPECT_EQ(settings.roll_damping.value, 80);
    EXPECT_EQ(apply_stability_preset(INT_MIN), 0);
    EXPECT_EQ(settings.roll_damping.value, 40);
}
