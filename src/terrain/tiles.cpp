/*
 * Fills the terrain's per-type tables from either of two text formats and then works out how the
 * types blend into each other. The tileinfo reader gathers lines into a working tile, which an
 * "addtile" line copies into the next table slot before the defaults are restored. The texturelist
 * reader writes one slot straight from each line that is not blank. Both keep the file part of
 * every texture name until reading ends, because a transition name may refer to a type that comes
 * later in the file. The terrain's tile_count is both the number of finished types and the next
 * slot to write.
 */
#include "terrain/tiles.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>
#include <vector>

#include "resources/helpers.h"
#include "resources/stream.h"
#include "terrain/terrain.h"
#include "track/track_files.h"

namespace {

constexpr float PI_F = 3.14159265358979f;
constexpr double TICK_LENGTH = 1.0 / 128.0;

// Numbers in the tile files are read in the C locale, whatever the program's.
locale_t c_locale()
{
    // Created on the first call and kept for the rest of the run, so callers must not free it.
    static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return locale;
}

// strtod in the C locale; *end == text when no number was read.
double read_number(const char *text, const char **end)
{
    char *stop = nullptr;
    // In a locale with a decimal comma, plain strtod would stop "0.5" at the point and return 0.
    double value = strtod_l(text, &stop, c_locale());
    *end = stop;
    return value;
}

// Reads up to `count` numbers separated by white space, as "%f %f ..." does;
// returns how many were read and where reading stopped.
int read_numbers(const char *text, float *out, int count, const char **end)
{
    int got = 0;
    const char *at = text;
    while (got < count) {
        const char *stop;
        double value = read_number(at, &stop);
        // Nothing was consumed, so the next text is not a number. Entries of out from got on stay
        // unwritten, which is why callers compare the returned count before using them.
        if (stop == at)
            break;
        out[got++] = static_cast<float>(value);
        at = stop;
    }
    *end = at;
    return got;
}

// The low 8 bits of a value truncated toward zero (0 for values no integer
// type holds).
int low_byte(double value)
{
    double whole = std::trunc(value);
    // Written as a negated comparison so that NaN is caught too. The bound keeps the conversion to
    // long long within its range.
    if (!(std::fabs(whole) < 9.0e18))
        return 0;
    // Values wrap instead of saturating: 300 gives 44 and -3.7 gives 253.
    return static_cast<int>(static_cast<long long>(whole) & 0xff);
}

unsigned char colour_byte(double value)
{
    return static_cast<unsigned char>(low_byte(value));
}

// A fade per second stored per tick.
signed char fade_byte(double per_second)
{
    // A fade of -256 per second is -2 per tick; the low byte is 254, which the next line turns
    // back into -2. Fades of less than 128 per second in size truncate to 0.
    int bits = low_byte(per_second * TICK_LENGTH);
    return static_cast<signed char>(bits >= 128 ? bits - 256 : bits);
}

// Raises a value to a floor; NaN becomes the floor too.
float at_least(float value, float floor)
{
    return value >= floor ? value : floor;
}

// The texture name a transition word is made from: without a leading "@",
// from the last "/" on, or the whole name.
std::string transition_name(const char *name)
{
    // "@tiles/grass.png" becomes "/grass.png", while "grass.png" without a folder stays as it is.
    if (name[0] == '@')
        name++;
    const char *slash = std::strrchr(name, '/');
    return slash ? std::string(slash) : std::string(name);
}

// The file-name part used to compare names: a leading "/" is dropped. The
// kept names start with the "/" of their folder, while the part of a name
// after its base's "-" does not, so "/dirt-grass-0110.png" could never find
// "/grass.png" if the "/" took part.
const char *file_part(const char *name)
{
    return name[0] == '/' ? name + 1 : name;
}

// A text matches a type's name when it is not empty, does not start with
// "-", and its characters before its first "-" equal the name's at the same
// places with the name holding a "." where the text has that "-".
bool text_matches(const char *text, const char *type_name)
{
    if (!type_name || text[0] == '\0' || text[0] == '-')
        return false;
    const char *dash = std::strchr(text, '-');
    if (!dash)
        return false;
    size_t length = static_cast<size_t>(dash - text);
    const char *name = file_part(type_name);
    // The name must be longer than the part before the dash, or name[length] below would not be a
    // character of it.
    if (std::strlen(name) <= length)
        return false;
    // For "dirt-grass-0110.png" and "/dirt.png" the length is 4: "dirt" agrees and name[4] is the
    // dot. Requiring the dot keeps "dirt" from matching "dirt2.png".
    return std::strncmp(text, name, length) == 0 && name[length] == '.';
}

int first_match(const char *text, const char *const *names, int count)
{
    // When two types share a file name, the lower type number wins.
    for (int i = 0; i < count; i++)
        if (text_matches(text, names[i]))
            return i;
    return -1;
}

// The tile type being built up by tileinfo lines.
struct WorkingTile {
    unsigned texture;
    std::string name;
    float friction[TILE_CURVE_POINTS];
    float friction_keys[TILE_CURVE_POINTS];
    // Both the number of points read so far and the index of the next one; it stays 0 while the
    // defaults stand, so the first line given replaces the default point.
    int friction_given;
    // Two values for each point, stored side by side so that sort_points can move them as a pair.
    float roll_resist[TILE_CURVE_POINTS][2];
    float roll_resist_keys[TILE_CURVE_POINTS];
    int roll_resist_given;
    RoostType roost[TILE_ROOST_TYPES];
    int roost_given;
};

void working_reset(WorkingTile *tile, unsigned roost_texture)
{
    tile->texture = 0;
    tile->name.clear();
    for (int i = 0; i < TILE_CURVE_POINTS; i++) {
        tile->friction[i] = 1.0f;
        tile->friction_keys[i] = 0.0f;
        tile->roll_resist[i][0] = 5.0f;
        tile->roll_resist[i][1] = 15.0f;
        tile->roll_resist_keys[i] = 0.0f;
    }
    // One point at key 1 forms the default curve. The other keys stay 0, and since points from a
    // file are raised to at least TILE_MIN_KEY, a key of 0 marks an unused slot.
    tile->friction_keys[0] = 1.0f;
    tile->roll_resist_keys[0] = 1.0f;
    tile->friction_given = 0;
    tile->roll_resist_given = 0;
    for (RoostType &slot : tile->roost)
        slot = roost_type_default(0, roost_texture);
    tile->roost_given = 0;
}

// Exchange sort by key over the first `count` points; equal keys keep their
// order. `width` values travel with each key.
void sort_points(float *keys, float *values, int width, int count)
{
    // Covers the given points alone, so unused slots with key 0 stay behind them. The strict
    // comparison in the inner loop is what keeps equal keys in file order.
    for (int i = 1; i < count; i++)
        for (int j = i; j > 0 && keys[j - 1] > keys[j]; j--) {
            std::swap(keys[j - 1], keys[j]);
            for (int k = 0; k < width; k++)
                std::swap(values[(j - 1) * width + k], values[j * width + k]);
        }
}

// Splits a roost argument into tokens: separators are space, form feed,
// line feed, carriage return, tab and backspace; a double-quoted stretch is
// copied without its quotes and may hold separators.
std::vector<std::string> roost_tokens(const char *text)
{
    auto separator = [](char c) {
        return c == ' ' || c == '\f' || c == '\n' || c == '\r' || c == '\t' || c == '\b';
    };
    std::vector<std::string> tokens;
    const char *at = text;
    for (;;) {
        while (*at && separator(*at))
            at++;
        if (!*at)
            break;
        std::string token;
        bool quoted = false;
        // Quotes toggle anywhere in a token, so texture="my dirt.png" yields the single token
        // texture=my dirt.png. An unclosed quote runs to the end of the text.
        for (; *at && (quoted || !separator(*at)); at++) {
            if (*at == '"')
                quoted = !quoted;
            else
                token += *at;
        }
        tokens.push_back(token);
    }
    return tokens;
}

// The order must match ROOST_PREFIXES, because roost_parse uses the index of the matching prefix
// as the key. ROOST_KEY_COUNT has to stay last, as it sizes that table and stands for no match.
enum RoostKey {
    KEY_TEXTURE, KEY_SPLASH, KEY_COUNT, KEY_DIG, KEY_SLIP_THRESHOLD, KEY_SLOW_ANGLE, KEY_FAST_ANGLE,
    KEY_SLOW_SPEED, KEY_FAST_SPEED, KEY_SIZE, KEY_GROW, KEY_DRAG, KEY_VSCALE, KEY_RANDOMIZE,
    KEY_R, KEY_G, KEY_B, KEY_A, KEY_FADE_R, KEY_FADE_G, KEY_FADE_B, KEY_FADE_A, ROOST_KEY_COUNT
};

// Matched in this order; the first prefix that fits takes the token.
constexpr const char *ROOST_PREFIXES[ROOST_KEY_COUNT] = {
    "texture=", "splash=", "count=", "dig=", "slip_threshold=", "slow_angle=", "fast_angle=",
    "slow_speed=", "fast_speed=", "size=", "grow=", "drag=", "vscale=", "randomize=",
    "r=", "g=", "b=", "a=", "fade_r=", "fade_g=", "fade_b=", "fade_a=",
};

void roost_set(RoostType *roost, int key, double value)
{
    switch (key) {
    case KEY_COUNT: roost->count = static_cast<float>(value); break;
    case KEY_DIG: roost->dig = static_cast<float>(value); break;
    case KEY_SLIP_THRESHOLD: roost->slip_threshold = static_cast<float>(value); break;
    case KEY_SLOW_ANGLE: roost->slow_angle = static_cast<float>(value); break;
    case KEY_FAST_ANGLE: roost->fast_angle = static_cast<float>(value); break;
    case KEY_SLOW_SPEED: roost->slow_speed = static_cast<float>(value); break;
    case KEY_FAST_SPEED: roost->fast_speed = static_cast<float>(value); break;
    case KEY_SIZE: roost->size = static_cast<float>(value); break;
    case KEY_GROW: roost->grow = static_cast<float>(value); break;
    case KEY_DRAG: roost->drag = static_cast<float>(value); break;
    case KEY_VSCALE: roost->vscale = static_cast<float>(value); break;
    case KEY_RANDOMIZE: roost->randomize = static_cast<float>(value); break;
    case KEY_R: roost->r = colour_byte(value); break;
    case KEY_G: roost->g = colour_byte(value); break;
    case KEY_B: roost->b = colour_byte(value); break;
    case KEY_A: roost->a = colour_byte(value); break;
    case KEY_FADE_R: roost->fade_r = fade_byte(value); break;
    case KEY_FADE_G: roost->fade_g = fade_byte(value); break;
    case KEY_FADE_B: roost->fade_b = fade_byte(value); break;
    case KEY_FADE_A: roost->fade_a = fade_byte(value); break;
    // Texture and splash are dealt with in roost_parse before it calls this function.
    default: break;
    }
}

void roost_parse(RoostType *roost, const char *argument)
{
    for (const std::string &token : roost_tokens(argument)) {
        int key = 0;
        // Comparing from the token's start, with the "=" included, keeps "fade_r=" from being
        // taken for "r=".
        while (key < ROOST_KEY_COUNT &&
               token.compare(0, std::strlen(ROOST_PREFIXES[key]), ROOST_PREFIXES[key]) != 0)
            key++;
        if (key == ROOST_KEY_COUNT) {
            console_printf("tileinfo warning: unknown roost parameter '%.40s'\n", token.c_str());
            continue;
        }
        const char *rest = token.c_str() + std::strlen(ROOST_PREFIXES[key]);
        if (key == KEY_TEXTURE) {
            roost->texture = track_named_texture_load(rest);
            continue;
        }
        const char *end;
        double value = read_number(rest, &end);
        if (key == KEY_SPLASH) {
            // Splash changes the mode instead of storing a number. A zero or unreadable value
            // leaves the mode as it was.
            if (end != rest && value != 0.0)
                roost->mode = 2;
            continue;
        }
        // An unreadable number is reported and stored as 0, not left at the default. Text after a
        // readable number is ignored, so "size=2ft" gives 2.
        if (end == rest) {
            // The key's name is its prefix without the "=".
            std::string name(ROOST_PREFIXES[key], std::strlen(ROOST_PREFIXES[key]) - 1);
            console_printf("tileinfo warning: bad %s\n", name.c_str());
            value = 0.0;
        }
        roost_set(roost, key, value);
    }
}

void commit_tile(Terrain *terrain, WorkingTile *tile, std::vector<std::string> *names)
{
    // The caller must make sure tile_count is below MAX_TILE_TYPES, as no bound is checked here.
    int t = terrain->tile_count;
    terrain->tile_textures[t] = tile->texture;
    // Sorting comes before the copy so that the terrain receives the given points in rising key
    // order, whatever their order in the file.
    sort_points(tile->friction_keys, tile->friction, 1, tile->friction_given);
    sort_points(tile->roll_resist_keys, &tile->roll_resist[0][0], 2, tile->roll_resist_given);
    for (int i = 0; i < TILE_CURVE_POINTS; i++) {
        terrain->tile_friction[t][i] = tile->friction[i];
        terrain->tile_friction_keys[t][i] = tile->friction_keys[i];
        terrain->tile_roll_resist[t][i][0] = tile->roll_resist[i][0];
        terrain->tile_roll_resist[t][i][1] = tile->roll_resist[i][1];
        terrain->tile_roll_resist_keys[t][i] = tile->roll_resist_keys[i];
    }
    for (int k = 0; k < TILE_ROOST_TYPES; k++)
        terrain->tile_roost[t][k] = tile->roost[k];
    (*names)[static_cast<size_t>(t)] = tile->name.empty() ? std::string() : transition_name(tile->name.c_str());
    terrain->tile_count = t + 1;
}

// Derives every tile type's transition word from the kept names.
void set_transition_words(Terrain *terrain, const std::vector<std::string> &names)
{
    // These pointers refer into names, which must not change while the list is in use. A type
    // without a name becomes a null entry, matches nothing and gets its plain word.
    std::vector<const char *> list(static_cast<size_t>(terrain->tile_count));
    for (int t = 0; t < terrain->tile_count; t++)
        list[static_cast<size_t>(t)] = names[static_cast<size_t>(t)].empty() ? nullptr
                                                                              : names[static_cast<size_t>(t)].c_str();
    for (int t = 0; t < terrain->tile_count; t++) {
        int word = list[static_cast<size_t>(t)] ? tile_transition_word(list[static_cast<size_t>(t)], list.data(),
                                                                         terrain->tile_count)
                                                : -1;
        // The test is for exactly -1, since TILE_NO_OTHER_WORD is negative as well and has to be
        // kept.
        terrain->tile_corners[t] = word == -1 ? tile_plain_word(t) : word;
    }
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

}  // namespace

RoostType roost_type_default(int mode, unsigned texture)
{
    RoostType roost{};
    roost.mode = mode;
    roost.texture = texture;
    roost.count = 10.0f;
    roost.dig = 1.0f;
    roost.slip_threshold = 4.0f;
    roost.slow_angle = PI_F / 2.0f;
    roost.fast_angle = PI_F / 16.0f;
    roost.slow_speed = 0.0f;
    roost.fast_speed = 64.0f;
    roost.size = 0.25f;
    roost.grow = 4.0f;
    roost.drag = 0.5f;
    roost.vscale = 1.0f;
    roost.randomize = 15.0f;
    roost.r = roost.g = roost.b = roost.a = 255;
    roost.fade_r = roost.fade_g = roost.fade_b = 0;
    // The same as "fade_a=-256" in a file, as the stored value is per tick.
    roost.fade_a = -2;
    return roost;
}

int tileinfo_parse(Terrain *terrain, Stream *stream)
{
    unsigned roost_texture = terrain_texture_load("@roost.png");
    WorkingTile tile;
    working_reset(&tile, roost_texture);
    // Sized for the largest number of types up front, because commit_tile writes by index and does
    // not append.
    std::vector<std::string> names(MAX_TILE_TYPES);
    terrain->tile_count = 0;

    char line[1024];
    // The count is tested first, so no further line is read once the tables are full and the rest
    // of the file is ignored.
    while (terrain->tile_count < MAX_TILE_TYPES && stream_gets(stream, line, sizeof line)) {
        char *at = line;
        while (*at && is_blank(*at))
            at++;
        if (!*at)
            continue;
        char *id_end = at;
        while (*id_end && !is_blank(*id_end))
            id_end++;
        std::string identifier(at, static_cast<size_t>(id_end - at));
        const char *argument = id_end;
        // Steps over the blank that ended the identifier, which may be the line end itself; the
        // argument is then empty. Spaces inside or after the argument are kept, so texture names
        // may hold spaces.
        if (*argument)
            argument++;
        while (*argument == ' ' || *argument == '\t')
            argument++;
        std::string arg(argument, std::strcspn(argument, "\r\n"));

        if (identifier == "texture") {
            tile.texture = track_named_texture_load(arg.c_str());
            tile.name = arg;
        } else if (identifier == "friction") {
            // Checked before the point is stored, as friction_given is the index written below.
            // Skipping the line leaves the points already read in place.
            if (tile.friction_given == TILE_CURVE_POINTS) {
                console_print("tileinfo warning: too many friction points\n");
                continue;
            }
            float numbers[2];
            const char *end;
            if (read_numbers(arg.c_str(), numbers, 2, &end) != 2) {
                console_print("tileinfo warning: bad friction parameters\n");
                continue;
            }
            tile.friction[tile.friction_given] = at_least(numbers[0], 0.0f);
            // A key of 0 or less is raised to TILE_MIN_KEY, which keeps a given point distinct
            // from an unused slot.
            tile.friction_keys[tile.friction_given] = at_least(numbers[1], TILE_MIN_KEY);
            tile.friction_given++;
        } else if (identifier == "roll_resist") {
            if (tile.roll_resist_given == TILE_CURVE_POINTS) {
                console_print("tileinfo warning: too many roll_resist points\n");
                continue;
            }
            float numbers[3];
            const char *end;
            if (read_numbers(arg.c_str(), numbers, 3, &end) != 3) {
                console_print("tileinfo warning: bad roll_resist parameters\n");
                continue;
            }
            tile.roll_resist[tile.roll_resist_given][0] = at_least(numbers[0], 0.0f);
            tile.roll_resist[tile.roll_resist_given][1] = at_least(numbers[1], 0.0f);
            tile.roll_resist_keys[tile.roll_resist_given] = at_least(numbers[2], TILE_MIN_KEY);
            tile.roll_resist_given++;
        } else if (identifier == "roost") {
            if (tile.roost_given == TILE_ROOST_TYPES) {
                console_print("tileinfo warning: too many roost types\n");
                continue;
            }
            // The slot counts as used even if its parameters turn out bad. Mode 1 is set before
            // parsing so that "splash=1" can still turn it into 2, and a bare "roost" line gives a
            // roost with every default.
            RoostType *roost = &tile.roost[tile.roost_given++];
            roost->mode = 1;
            roost_parse(roost, arg.c_str());
        } else if (identifier == "addtile") {
            // Settings apply to the "addtile" that follows them. The reset keeps them from leaking
            // into the next type, and settings after the last "addtile" are dropped.
            commit_tile(terrain, &tile, &names);
            working_reset(&tile, roost_texture);
        } else {
            console_printf("tileinfo warning: Unknown identifier '%.950s'\n", identifier.c_str());
        }
    }
    set_transition_words(terrain, names);
    return 1;
}

void texturelist_read(Terrain *terrain, Stream *stream)
{
    unsigned roost_texture = terrain_texture_load("@roost.png");
    std::vector<std::string> names(MAX_TILE_TYPES);
    terrain->tile_count = 0;

    char line[1023];
    while (terrain->tile_count < MAX_TILE_TYPES && stream_gets(stream, line, sizeof line)) {
        const char *at = line;
        while (*at == ' ' || *at == '\t' || *at == '\r' || *at == '\n' || *at == '\v' || *at == '\f')
            at++;
        if (!*at)
            continue;
        float numbers[3];
        const char *end;
        const char *path = at;
        // The three numbers (friction, then the two rolling resistances) are optional, but count
        // only together. With fewer, the whole line is the path: "2 grass.png" names a texture "2
        // grass.png".
        if (read_numbers(at, numbers, 3, &end) == 3) {
            path = end;
            while (*path == ' ' || *path == '\t')
                path++;
        } else {
            // All three are set again because a partial read may already have overwritten some of
            // them.
            numbers[0] = 1.0f;
            numbers[1] = 5.0f;
            numbers[2] = 15.0f;
        }
        std::string name(path, std::strcspn(path, "\r\n"));

        int t = terrain->tile_count;
        terrain->tile_textures[t] = terrain_texture_load(("@" + name).c_str());
        for (int i = 0; i < TILE_CURVE_POINTS; i++) {
            terrain->tile_friction[t][i] = numbers[0];
            terrain->tile_friction_keys[t][i] = 0.0f;
            terrain->tile_roll_resist[t][i][0] = numbers[1];
            terrain->tile_roll_resist[t][i][1] = numbers[2];
            terrain->tile_roll_resist_keys[t][i] = 0.0f;
        }
        // The same layout as an untouched tileinfo curve: one point at key 1 and unused slots at
        // key 0.
        terrain->tile_friction_keys[t][0] = 1.0f;
        terrain->tile_roll_resist_keys[t][0] = 1.0f;
        terrain->tile_roost[t][0] = roost_type_default(1, roost_texture);
        for (int k = 1; k < TILE_ROOST_TYPES; k++)
            terrain->tile_roost[t][k] = roost_type_default(0, roost_texture);
        names[static_cast<size_t>(t)] = name.empty() ? std::string() : transition_name(name.c_str());
        terrain->tile_count = t + 1;
    }
    set_transition_words(terrain, names);
}

int tile_transition_word(const char *name, const char *const *names, int count)
{
    const char *text = file_part(name);
    int base = first_match(text, names, count);
    if (base < 0)
        return -1;
    // A match needs a dash in the text, so strchr cannot return null here; the same holds for the
    // search for the digits below.
    const char *rest = std::strchr(text, '-') + 1;
    // A name such as "grass-alt2.png" is a variant of its base and not a transition, so it gets
    // the base's plain word.
    if (std::strncmp(rest, "alt", 3) == 0 && rest[3] >= '0' && rest[3] <= '9')
        return tile_plain_word(base);
    int other = first_match(rest, names, count);
    // No other type: the word has every bit from 8 up set, and the tile type
    // keeps it (its base and other both read as type 255).
    if (other < 0)
        return TILE_NO_OTHER_WORD;
    // Base 2, other 5 and digits "0110" give 0x020500 here and 0x020506 once the mask is added.
    int word = (base << 16) | (other << 8);
    const char *digits = std::strchr(rest, '-') + 1;
    int mask = 0;
    for (int k = 0; k < 4; k++) {
        // Any other character, the end of the string included, gives up the whole mask, even when
        // earlier digits were good. Returning at once also keeps the loop from reading past the
        // end of a short name.
        if (digits[k] != '0' && digits[k] != '1')
            return word;
        // The first digit ends up in bit 3: "0110" takes the mask through 0, 1, 3 and 6.
        mask = (mask << 1) | (digits[k] - '0');
    }
    return word | mask;
}
