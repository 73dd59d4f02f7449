// Tile types: tileinfo and texturelist files read line by line, roost kinds,
// the warnings, and the transition words derived from texture names.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "resources/test_gl_context.h"
#include "resources/texture.h"
#include "terrain_fixture.h"

using terrain_test::as_text;
using terrain_test::ConsoleCapture;
using terrain_test::make_terrain;
using terrain_test::TerrainPtr;
using terrain_test::TextStream;

namespace {

// The lowest key a curve point can be stored with. Unused slots of a curve hold key 0, so a point
// whose file key is 0 or negative is raised to this value and still differs from an empty slot.
constexpr float MIN_KEY = 9.536743e-7f;

// Tile files are read without GL here: texture ids stay 0, names still count.
class Headless {
public:
    // The flag is a global, so it has to be set before any tile text is parsed and stay 0 until
    // parsing ends. The destructor does not bring back the former value but sets 1, and being a
    // destructor it also runs when a failed ASSERT leaves a test early.
    Headless() { terrain_gl_uploads = 0; }
    ~Headless() { terrain_gl_uploads = 1; }
};

// The result of one parse: the terrain, which the caller now owns, and the console lines printed
// while parsing.
struct Parsed {
    TerrainPtr terrain;
    std::vector<std::string> console;
};

// Each call parses into a new terrain, so no tile type, curve or roost kind of one case can show
// up in the next. Uploads are off only until the function returns; the checks on the result run
// with them on again.
Parsed parse_tileinfo(const std::string &text)
{
    Headless headless;
    Parsed out{make_terrain(), {}};
    TextStream stream(text);
    ConsoleCapture capture;
    // EXPECT rather than ASSERT, because googletest's fatal assertions can only be used in
    // functions that return void.
    EXPECT_EQ(tileinfo_parse(out.terrain.get(), stream.get()), 1);
    out.console = capture.lines();
    return out;
}

// Copies the whole fixed-size key array of a type, so that one EXPECT_EQ compares every slot, the
// unused ones included, and prints them all on failure.
std::vector<float> friction_keys(const Terrain &t, int type)
{
    // The braces hold two pointers, which do not convert to float, so this picks the vector's
    // iterator-range constructor and not a list of two elements.
    return {t.tile_friction_keys[type], t.tile_friction_keys[type] + TILE_CURVE_POINTS};
}

// The values that go with friction_keys, slot by slot. In a tileinfo curve the unused slots hold
// value 1 beside their key 0.
std::vector<float> friction_values(const Terrain &t, int type)
{
    return {t.tile_friction[type], t.tile_friction[type] + TILE_CURVE_POINTS};
}

// The mode is a parameter because the same defaults appear in two situations: a slot no roost line
// has filled has mode 0, and one filled by a bare "roost" line has mode 1.
void expect_default_roost(const RoostType &r, int mode)
{
    EXPECT_EQ(r.mode, mode);
    EXPECT_EQ(r.count, 10.0f);
    EXPECT_EQ(r.dig, 1.0f);
    EXPECT_EQ(r.slip_threshold, 4.0f);
    // Compared to within 4 units in the last place, as the decimal written here need not round to
    // the very float the parser stores.
    EXPECT_FLOAT_EQ(r.slow_angle, 1.5707964f);
    EXPECT_FLOAT_EQ(r.fast_angle, 0.19634955f);
    EXPECT_EQ(r.slow_speed, 0.0f);
    EXPECT_EQ(r.fast_speed, 64.0f);
    EXPECT_EQ(r.size, 0.25f);
    EXPECT_EQ(r.grow, 4.0f);
    EXPECT_EQ(r.drag, 0.5f);
    EXPECT_EQ(r.vscale, 1.0f);
    EXPECT_EQ(r.randomize, 15.0f);
    EXPECT_EQ(r.r, 255);
    EXPECT_EQ(r.g, 255);
    EXPECT_EQ(r.b, 255);
    EXPECT_EQ(r.a, 255);
    EXPECT_EQ(r.fade_r, 0);
    EXPECT_EQ(r.fade_g, 0);
    EXPECT_EQ(r.fade_b, 0);
    EXPECT_EQ(r.fade_a, -2);
}

// One row of the table below. The warnings are the complete console output expected, in order, so
// an empty list means the text must parse silently. An empty check is allowed when the type count
// and the warnings say enough.
struct TileinfoCase {
    const char *what;
    std::string text;
    int tile_count;
    std::vector<std::string> warnings;
    std::function<void(const Terrain &)> check;
};

}  // namespace

TEST(Tileinfo, LinesBuildTileTypes)
{
    using V = std::vector<float>;
    // The first type gets five roost lines for its four slots. The fifth carries count=99 so that
    // it would be noticed if it overwrote the fourth slot, which must keep splash mode and the
    // default count of 10.
    const std::string ten_roosts = "roost\nroost\nroost\nroost splash=1\nroost count=99\naddtile\nroost\naddtile\n";
    std::string many_tiles;
    for (int i = 0; i < 256; i++)
        many_tiles += "addtile\n";
    // If reading went on after the 256th type, this line would print an unknown identifier warning
    // and the count would become 257. The case expects neither.
    many_tiles += "nonsense after the last type\naddtile\n";

    // A friction line gives the value first and the key second; roll_resist gives two values and
    // then the key. Sorting is stable: keys 2, 1, 2 with values 0.5, 0.7, 0.6 come out as 0.7,
    // 0.5, 0.6. The ninth-point case enters its keys from 8 down to 1, so it also shows that a
    // full curve is sorted.
    const TileinfoCase cases[] = {
        {"addtile alone gives every default", "addtile\n", 1, {}, [](const Terrain &t) {
             EXPECT_EQ(t.tile_textures[0], 0u);
             EXPECT_EQ(friction_keys(t, 0), (V{1, 0, 0, 0, 0, 0, 0, 0}));
             EXPECT_EQ(friction_values(t, 0), (V{1, 1, 1, 1, 1, 1, 1, 1}));
             EXPECT_EQ(t.tile_roll_resist_keys[0][0], 1.0f);
             EXPECT_EQ(t.tile_roll_resist_keys[0][1], 0.0f);
             for (int i = 0; i < TILE_CURVE_POINTS; i++) {
                 EXPECT_EQ(t.tile_roll_resist[0][i][0], 5.0f);
                 EXPECT_EQ(t.tile_roll_resist[0][i][1], 15.0f);
             }
             for (const RoostType &r : t.tile_roost[0])
                 expect_default_roost(r, 0);
             // The word holds the type's own index in both upper bytes, which for type 0 is simply
             // 0.
             EXPECT_EQ(t.tile_corners[0], 0);
         }},
        {"friction points are sorted by key, values moving along",
         "friction 0.3 3\nfriction 0.1 1\nfriction 0.2 2\naddtile\n", 1, {}, [](const Terrain &t) {
             // Read as 3, 1, 2 and stored as 1, 2, 3. The empty slots have key 0, yet they stay
             // behind the real points and take no part in the sort.
             EXPECT_EQ(friction_keys(t, 0), (V{1, 2, 3, 0, 0, 0, 0, 0}));
             EXPECT_EQ(friction_values(t, 0), (V{0.1f, 0.2f, 0.3f, 1, 1, 1, 1, 1}));
         }},
        {"equal keys keep their order", "friction 0.5 2\nfriction 0.7 1\nfriction 0.6 2\naddtile\n", 1, {},
         [](const Terrain &t) { EXPECT_EQ(friction_values(t, 0), (V{0.7f, 0.5f, 0.6f, 1, 1, 1, 1, 1})); }},
        {"a ninth friction point only warns",
         "friction 1 8\nfriction 1 7\nfriction 1 6\nfriction 1 5\nfriction 1 4\nfriction 1 3\nfriction 1 2\n"
         "friction 1 1\nfriction 9 9\naddtile\n",
         1, {"tileinfo warning: too many friction points\n"},
         [](const Terrain &t) { EXPECT_EQ(friction_keys(t, 0), (V{1, 2, 3, 4, 5, 6, 7, 8})); }},
        {"negative values and small keys are raised", "friction -0.5 0\nroll_resist -1 -2 -3\naddtile\n", 1, {},
         [](const Terrain &t) {
             // The value -0.5 becomes 0, while the key 0 becomes MIN_KEY: values may be 0 but keys
             // may not.
             EXPECT_EQ(t.tile_friction[0][0], 0.0f);
             EXPECT_EQ(t.tile_friction_keys[0][0], MIN_KEY);
             EXPECT_EQ(t.tile_roll_resist[0][0][0], 0.0f);
             EXPECT_EQ(t.tile_roll_resist[0][0][1], 0.0f);
             EXPECT_EQ(t.tile_roll_resist_keys[0][0], MIN_KEY);
         }},
        {"rolling resistance pairs sort together", "roll_resist 1 2 30\nroll_resist 3 4 10\naddtile\n", 1, {},
         [](const Terrain &t) {
             // The line with key 10 came second but is stored first, and both of its values, 3 and
             // 4, must move with it.
             EXPECT_EQ(t.tile_roll_resist_keys[0][0], 10.0f);
             EXPECT_EQ(t.tile_roll_resist_keys[0][1], 30.0f);
             EXPECT_EQ(t.tile_roll_resist_keys[0][2], 0.0f);
             EXPECT_EQ(t.tile_roll_resist[0][0][0], 3.0f);
             EXPECT_EQ(t.tile_roll_resist[0][0][1], 4.0f);
             EXPECT_EQ(t.tile_roll_resist[0][1][0], 1.0f);
             EXPECT_EQ(t.tile_roll_resist[0][1][1], 2.0f);
             // The third slot was never filled and still holds the default first value.
             EXPECT_EQ(t.tile_roll_resist[0][2][0], 5.0f);
         }},
        {"bad numbers warn and add no point",
         "friction 0.5\nfriction x 1\nroll_resist 1 2\nroll_resist\nfriction 0.25 4\naddtile\n", 1,
         {"tileinfo warning: bad friction parameters\n", "tileinfo warning: bad friction parameters\n",
          "tileinfo warning: bad roll_resist parameters\n", "tileinfo warning: bad roll_resist parameters\n"},
         [](const Terrain &t) {
             // The good line after the four bad ones lands in slot 0, so a rejected line uses up
             // no slot.
             EXPECT_EQ(friction_keys(t, 0), (V{4, 0, 0, 0, 0, 0, 0, 0}));
             EXPECT_EQ(t.tile_friction[0][0], 0.25f);
         }},
        {"a ninth rolling resistance point only warns",
         "roll_resist 1 1 1\nroll_resist 1 1 2\nroll_resist 1 1 3\nroll_resist 1 1 4\nroll_resist 1 1 5\n"
         "roll_resist 1 1 6\nroll_resist 1 1 7\nroll_resist 1 1 8\nroll_resist 1 1 9\naddtile\n",
         1, {"tileinfo warning: too many roll_resist points\n"},
         [](const Terrain &t) { EXPECT_EQ(t.tile_roll_resist_keys[0][7], 8.0f); }},
        {"roost keys", "roost count=3 dig=0.5 slip_threshold=2 slow_angle=1 fast_angle=0.1 slow_speed=5 "
                       "fast_speed=80 size=0.5 grow=2 drag=0.25 vscale=3 randomize=7 r=10 g=20 b=30 a=40\naddtile\n",
         1, {}, [](const Terrain &t) {
             // Each key was given a value other than its default, so a key that is ignored shows
             // up here.
             const RoostType &r = t.tile_roost[0][0];
             EXPECT_EQ(r.mode, 1);
             EXPECT_EQ(r.count, 3.0f);
             EXPECT_EQ(r.dig, 0.5f);
             EXPECT_EQ(r.slip_threshold, 2.0f);
             EXPECT_EQ(r.slow_angle, 1.0f);
             EXPECT_EQ(r.fast_angle, 0.1f);
             EXPECT_EQ(r.slow_speed, 5.0f);
             EXPECT_EQ(r.fast_speed, 80.0f);
             EXPECT_EQ(r.size, 0.5f);
             EXPECT_EQ(r.grow, 2.0f);
             EXPECT_EQ(r.drag, 0.25f);
             EXPECT_EQ(r.vscale, 3.0f);
             EXPECT_EQ(r.randomize, 7.0f);
             EXPECT_EQ(r.r, 10);
             EXPECT_EQ(r.g, 20);
             EXPECT_EQ(r.b, 30);
             EXPECT_EQ(r.a, 40);
             // The keys belong to their own line only; the next slot is untouched and still
             // unused.
             expect_default_roost(t.tile_roost[0][1], 0);
         }},
        {"splash kinds, and a roost line with no argument",
         "roost splash=1\nroost splash=0\nroost\nroost splash=x\naddtile\n", 1, {}, [](const Terrain &t) {
             // splash=1 gives mode 2. Both splash=0 and the unreadable splash=x give the ordinary
             // mode 1, and the latter prints no warning, unlike the other keys.
             EXPECT_EQ(t.tile_roost[0][0].mode, 2);
             EXPECT_EQ(t.tile_roost[0][1].mode, 1);
             expect_default_roost(t.tile_roost[0][2], 1);
             EXPECT_EQ(t.tile_roost[0][3].mode, 1);
         }},
        {"colours keep their low 8 bits, fades go per tick",
         "roost r=300 g=-1 b=255.9 a=1e3 fade_r=100 fade_g=-200 fade_b=-256 fade_a=300\naddtile\n", 1, {},
         [](const Terrain &t) {
             // Colours drop their fraction and then wrap modulo 256: 300 gives 44, -1 gives 255,
             // 255.9 gives 255 and 1000 gives 1000 - 768 = 232. The fades expected here fit a
             // division by 128 cut towards zero: 100 gives 0, -200 gives -1 (not -2), -256 gives
             // -2 and 300 gives 2.
             const RoostType &r = t.tile_roost[0][0];
             EXPECT_EQ(r.r, 44);
             EXPECT_EQ(r.g, 255);
             EXPECT_EQ(r.b, 255);
             EXPECT_EQ(r.a, 232);
             EXPECT_EQ(r.fade_r, 0);
             EXPECT_EQ(r.fade_g, -1);
             EXPECT_EQ(r.fade_b, -2);
             EXPECT_EQ(r.fade_a, 2);
         }},
        {"numbers that do not read warn and store 0; trailing characters are ignored",
         "roost size=abc count= dig=2.5kg fade_a=\"\" colour=red\naddtile\n", 1,
         {"tileinfo warning: bad size\n", "tileinfo warning: bad count\n", "tileinfo warning: bad fade_a\n",
          "tileinfo warning: unknown roost parameter 'colour=red'\n"},
         [](const Terrain &t) {
             // A number that cannot be read replaces the default with 0 instead of leaving it:
             // size would otherwise be 0.25 and count 10. For 2.5kg the leading number counts and
             // nothing is printed.
             const RoostType &r = t.tile_roost[0][0];
             EXPECT_EQ(r.size, 0.0f);
             EXPECT_EQ(r.count, 0.0f);
             EXPECT_EQ(r.dig, 2.5f);
             EXPECT_EQ(r.fade_a, 0);
         }},
        {"every key's warning names it",
         "roost slip_threshold=? slow_angle=? fast_angle=? slow_speed=? fast_speed=? grow=? drag=? vscale=? "
         "randomize=? r=? g=? b=? a=? fade_r=? fade_g=? fade_b=? dig=?\naddtile\n",
         1,
         {"tileinfo warning: bad slip_threshold\n", "tileinfo warning: bad slow_angle\n",
          "tileinfo warning: bad fast_angle\n", "tileinfo warning: bad slow_speed\n",
          "tileinfo warning: bad fast_speed\n", "tileinfo warning: bad grow\n", "tileinfo warning: bad drag\n",
          "tileinfo warning: bad vscale\n", "tileinfo warning: bad randomize\n", "tileinfo warning: bad r\n",
          "tileinfo warning: bad g\n", "tileinfo warning: bad b\n", "tileinfo warning: bad a\n",
          "tileinfo warning: bad fade_r\n", "tileinfo warning: bad fade_g\n", "tileinfo warning: bad fade_b\n",
          "tileinfo warning: bad dig\n"},
         nullptr},
        {"a fifth roost kind warns; the next type has four free slots", ten_roosts, 2,
         {"tileinfo warning: too many roost types\n"}, [](const Terrain &t) {
             // Still the fourth line's splash kind, with no trace of the rejected fifth line.
             EXPECT_EQ(t.tile_roost[0][3].mode, 2);
             EXPECT_EQ(t.tile_roost[0][3].count, 10.0f);
             // The roost after addtile starts again at slot 0 of the new type.
             EXPECT_EQ(t.tile_roost[1][0].mode, 1);
             for (int k = 1; k < TILE_ROOST_TYPES; k++)
                 EXPECT_EQ(t.tile_roost[1][k].mode, 0);
         }},
        {"separators and quotes in a roost line", "roost\tcount=2\f\bsize=\"0.75\"  \"dig=3\"\naddtile\n", 1, {},
         [](const Terrain &t) {
             // Tab, form feed and backspace separate arguments just as blanks do. Quotes may
             // enclose only the value or the whole key=value argument, and are removed either way.
             EXPECT_EQ(t.tile_roost[0][0].count, 2.0f);
             EXPECT_EQ(t.tile_roost[0][0].size, 0.75f);
             EXPECT_EQ(t.tile_roost[0][0].dig, 3.0f);
         }},
        {"unknown identifiers, blank lines and leading blanks",
         "\n   \r\n \t friction 0.5 2\nFriction 1 1\nfrictionx 1 1\naddtiles\n  addtile  \n", 1,
         {"tileinfo warning: Unknown identifier 'Friction'\n", "tileinfo warning: Unknown identifier 'frictionx'\n",
          "tileinfo warning: Unknown identifier 'addtiles'\n"},
         [](const Terrain &t) { EXPECT_EQ(t.tile_friction_keys[0][0], 2.0f); }},
        {"working values start afresh after addtile; lines after the last one are ignored",
         "friction 0.5 2\nroost\naddtile\naddtile\nfriction 0.1 1\n", 2, {}, [](const Terrain &t) {
             // The second addtile has no lines of its own, so it must show the defaults and not
             // the first type's key 2. The friction line after it belongs to no type and is
             // dropped.
             EXPECT_EQ(t.tile_friction_keys[1][0], 1.0f);
             EXPECT_EQ(t.tile_friction[1][0], 1.0f);
             EXPECT_EQ(t.tile_roost[1][0].mode, 0);
             EXPECT_EQ(t.tile_corners[1], (1 << 16) | (1 << 8));
         }},
        {"reading stops at the 256th type", many_tiles, 256, {}, nullptr},
        {"a long line goes on as the next one", "friction 0.5 2" + std::string(1100, ' ') + "roost\naddtile\n", 1,
         {}, [](const Terrain &t) {
             // Mode 1 shows that the roost behind the 1100 blanks was read as a command of its
             // own, although no newline stands before it.
             EXPECT_EQ(t.tile_friction_keys[0][0], 2.0f);
             EXPECT_EQ(t.tile_roost[0][0].mode, 1);
         }},
        {"no addtile, no types", "texture @a.png\nfriction 1 1\n", 0, {}, nullptr},
    };
    for (const TileinfoCase &c : cases) {
        SCOPED_TRACE(c.what);
        Parsed parsed = parse_tileinfo(c.text);
        EXPECT_EQ(parsed.terrain->tile_count, c.tile_count);
        EXPECT_EQ(as_text(parsed.console), as_text(c.warnings));
        // Calling an empty std::function throws, so rows with nullptr must be skipped.
        if (c.check)
            c.check(*parsed.terrain);
    }
}

TEST(Tileinfo, TransitionWordsFromTextureNames)
{
    // The type index is the position of the addtile, from 0: sand is 0, dirt 1, grass 2, mud 8.
    // The expected words depend on this order, so a type inserted in the middle shifts all the
    // indices after it.
    Parsed parsed = parse_tileinfo(
        "texture @tiles/sand.png\naddtile\n"
        "texture @tiles/dirt.png\naddtile\n"
        "texture @tiles/grass.png\naddtile\n"
        "texture @tiles/dirt-grass-0110.png\naddtile\n"
        "texture @tiles/dirt-alt2.png\naddtile\n"
        "texture @tiles/dirt-grass-01x0.png\naddtile\n"
        "texture @tiles/dirt-grass.png\naddtile\n"
        "texture @tiles/dirt-rock-1000.png\naddtile\n"
        "texture mud.png\naddtile\n"
        "texture @other/grass-mud-1001.png\naddtile\n"
        "addtile\n"
        "texture @tiles/-dirt.png\naddtile\n");
    const Terrain &t = *parsed.terrain;
    // Fatal, because the loop below reads twelve entries and later ones would only mislead if
    // types were missing.
    ASSERT_EQ(t.tile_count, 12);
    // A word is base index << 16, other index << 8, and four corner bits, the first digit of the
    // mask being the highest. For dirt-grass-0110 that is 0x10206. A name that is no transition
    // gives the type's own index in both places with no corners.
    const int expected[] = {
        (0 << 16) | (0 << 8),
        (1 << 16) | (1 << 8),
        (2 << 16) | (2 << 8),
        (1 << 16) | (2 << 8) | 0x6,  // dirt, grass, corners 0110
        (1 << 16) | (1 << 8),        // an alternative of dirt shares its word
        (1 << 16) | (2 << 8),        // a bad mask gives no corners
        TILE_NO_OTHER_WORD,          // no other type: base and other read as 255
        TILE_NO_OTHER_WORD,          // "rock" names no type
        (8 << 16) | (8 << 8),
        (2 << 16) | (8 << 8) | 0x9,  // names from any folder, with or without one
        (10 << 16) | (10 << 8),      // no texture, no name
        (11 << 16) | (11 << 8),
    };
    for (int i = 0; i < 12; i++)
        EXPECT_EQ(t.tile_corners[i], expected[i]) << "type " << i << std::hex << " got " << t.tile_corners[i];
}

TEST(TileTransitionWord, NamesAreComparedWithoutTheirSlash)
{
    // The position in this array is the type index. The null entry stands for a type without a
    // texture and has to be skipped, and rock.png has no slash, so that /dirt-rock-1111.png
    // finding index 4 shows that the slash does not matter.
    const char *names[] = {"/sand.png", "/dirt.png", "/grass.png", nullptr, "rock.png"};
    struct Case {
        const char *name;
        int word;
    };
    // A mask must be four digits of 0 or 1; 01x0 and 011 both keep the pair of types but give no
    // corners. The result -1 means the base itself was not found, while TILE_NO_OTHER_WORD means
    // the base was found but the part after it was not understood.
    const Case cases[] = {
        {"/dirt-grass-0110.png", (1 << 16) | (2 << 8) | 6},
        {"dirt-grass-0110.png", (1 << 16) | (2 << 8) | 6},
        {"/dirt-alt2.png", (1 << 16) | (1 << 8)},
        {"/dirt-alt.png", TILE_NO_OTHER_WORD},  // "alt" needs a digit, and "alt.png" is no type
        {"/dirt-grass-01x0.png", (1 << 16) | (2 << 8)},
        {"/dirt-grass-011.png", (1 << 16) | (2 << 8)},
        {"/dirt-rock-1111.png", (1 << 16) | (4 << 8) | 15},
        {"/grass-dirt-1000.png", (2 << 16) | (1 << 8) | 8},
        {"/dirt-grass.png", TILE_NO_OTHER_WORD},
        {"/dirt-mud-0110.png", TILE_NO_OTHER_WORD},  // "mud" names no type
        {"/dirt-grass-0110", (1 << 16) | (2 << 8) | 6},
        {"/dirt.png", -1},                   // no "-": matches nothing
        {"/-dirt.png", -1},
        {"/dir-grass-0110.png", -1},         // "dir" is not a whole name
        {"/dirtx-grass-0110.png", -1},
        {"", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tile_transition_word(c.name, names, 5), c.word) << c.name;
}

// A line is three numbers and a name, or a name alone. The numbers become a flat curve, and the
// transition words are formed as for tileinfo.
TEST(Texturelist, OneTileTypePerLine)
{
    Headless headless;
    TerrainPtr t = make_terrain();
    // Five lines but four types, as the blank one makes none. The fourth line has only one number,
    // and it is not used: the type gets the same 1, 5, 15 as the line with no numbers at all.
    TextStream stream("0.8 4 12 tiles/dirt.png\r\n"
                      "\n"
                      "  \t tiles/grass.png\n"
                      "0.5 tiles/odd name.png\n"
                      "\v\f0.7 3 9   tiles/dirt-grass-1001.png\n");
    ConsoleCapture capture;
    texturelist_read(t.get(), stream.get());
    EXPECT_TRUE(capture.lines().empty()) << as_text(capture.lines());
    ASSERT_EQ(t->tile_count, 4);
    struct Expect {
        float friction, first, second;
    };
    const Expect expect[] = {{0.8f, 4, 12}, {1, 5, 15}, {1, 5, 15}, {0.7f, 3, 9}};
    for (int type = 0; type < 4; type++) {
        SCOPED_TRACE(type);
        // The line's values fill all eight slots, but only the first has a key. In tileinfo the
        // slots after the given points keep the default values instead.
        for (int i = 0; i < TILE_CURVE_POINTS; i++) {
            EXPECT_EQ(t->tile_friction[type][i], expect[type].friction);
            EXPECT_EQ(t->tile_friction_keys[type][i], i == 0 ? 1.0f : 0.0f);
            EXPECT_EQ(t->tile_roll_resist[type][i][0], expect[type].first);
            EXPECT_EQ(t->tile_roll_resist[type][i][1], expect[type].second);
            EXPECT_EQ(t->tile_roll_resist_keys[type][i], i == 0 ? 1.0f : 0.0f);
        }
        // Every type of a texturelist throws ordinary clods from its first slot, with no roost
        // line needed, whereas a bare addtile in a tileinfo leaves that slot at mode 0.
        expect_default_roost(t->tile_roost[type][0], 1);
        for (int k = 1; k < TILE_ROOST_TYPES; k++)
            EXPECT_EQ(t->tile_roost[type][k].mode, 0);
    }
    EXPECT_EQ(t->tile_corners[0], 0);
    EXPECT_EQ(t->tile_corners[2], (2 << 16) | (2 << 8));
    // Here dirt is type 0 and grass type 1, as numbered by this list, and 1001 gives 9.
    EXPECT_EQ(t->tile_corners[3], (0 << 16) | (1 << 8) | 9);
}

TEST(Texturelist, StopsAt256Types)
{
    Headless headless;
    TerrainPtr t = make_terrain();
    std::string text;
    for (int i = 0; i < 300; i++)
        text += "0.5 1 2 t" + std::to_string(i) + ".png\n";
    TextStream stream(text);
    texturelist_read(t.get(), stream.get());
    EXPECT_EQ(t->tile_count, 256);
    // 255 is the largest index that fits into the 8 bits the word has for each type.
    EXPECT_EQ(t->tile_corners[255], (255 << 16) | (255 << 8));
}

// Textures named in tile files are loaded as written, blanks and all.
class TileTextures : public GlTest {
protected:
    void SetUp() override
    {
        // The base class comes first here and last in TearDown, so its setup encloses everything
        // this fixture does.
        GlTest::SetUp();
        dir_ = testdata::make_temp_dir("tiletex");
        // Texture names from a track's files are relative: the textures are
        // named from the folder they are made in.
        was_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
    }
    void TearDown() override
    {
        // The working directory belongs to the whole process, so later tests need it back. It is
        // restored before the removal because some systems refuse to delete a directory that is in
        // use as the current one.
        std::filesystem::current_path(was_);
        std::filesystem::remove_all(dir_);
        GlTest::TearDown();
    }
    // Writes an 8 x 8 RGB image of one grey into the current folder, which SetUp has made the
    // temporary one, and hands the name back unchanged so that the tile text and the check use the
    // same string.
    std::string texture(const std::string &name, unsigned char shade)
    {
        std::vector<unsigned char> pixels(8 * 8 * 3, shade);
        EXPECT_EQ(png_write_image(name.c_str(), pixels.data(), 8, 8, 3, 8), 1) << name;
        return name;
    }
    std::string dir_;
    std::filesystem::path was_;
};

TEST_F(TileTextures, PathsKeepTheirBlanks)
{
    std::string ground = texture("grass.png ", 40);  // the trailing blank is part of the name
    // A roost line is split at blanks, so this name must be quoted there; a texture line takes the
    // rest of the line and needs no quotes.
    std::string clod = texture("my clod.png", 90);
    TerrainPtr t = make_terrain();
    TextStream stream("texture " + ground + "\n"
                      "roost texture=\"" + clod + "\" count=4\n"
                      "roost\n"
                      "addtile\n"
                      "texture " + dir_ + "/missing.png\naddtile\n");
    ConsoleCapture capture;
    ASSERT_EQ(tileinfo_parse(t.get(), stream.get()), 1);
    // The missing file of the second type prints nothing either: its type is still counted, with
    // texture id 0.
    EXPECT_TRUE(capture.lines().empty()) << as_text(capture.lines());
    ASSERT_EQ(t->tile_count, 2);
    ASSERT_NE(t->tile_textures[0], 0u);
    // Fatal, since building a std::string from a null pointer on the next line would be undefined
    // behaviour.
    ASSERT_NE(texture_name(t->tile_textures[0]), nullptr);
    EXPECT_EQ(std::string(texture_name(t->tile_textures[0])), ground);
    EXPECT_EQ(t->tile_textures[1], 0u);
    ASSERT_NE(t->tile_roost[0][0].texture, 0u);
    EXPECT_EQ(std::string(texture_name(t->tile_roost[0][0].texture)), clod);
    EXPECT_EQ(t->tile_roost[0][0].count, 4.0f);
    // The kind without a texture key keeps the default clod texture.
    EXPECT_EQ(t->tile_roost[0][1].texture, texture_load("@roost.png"));
}
