// Key tables: PC scan codes (extended keys + 256) for SDL's scancodes, the
// built-in key names, and our own names for the keys the built-in table
// leaves out.
#include <SDL.h>

#include <array>
#include <cstdint>

#include "platform/kova_input.h"

// N and M carry the scan codes a PC keyboard gives them (0x31 and 0x32):
// the keys under those letters make those codes, so the names follow them.
const KovaKeyName kova_key_names[] = {
    {"Esc", 1}, {"0", 11}, {"1", 2}, {"2", 3}, {"3", 4}, {"4", 5}, {"5", 6}, {"6", 7}, {"7", 8}, {"8", 9},
    {"9", 10}, {"A", 30}, {"B", 48}, {"C", 46}, {"D", 32}, {"E", 18}, {"F", 33}, {"G", 34}, {"H", 35},
    {"I", 23}, {"J", 36}, {"K", 37}, {"L", 38}, {"M", 50}, {"N", 49}, {"O", 24}, {"P", 25}, {"Q", 16},
    {"R", 19}, {"S", 31}, {"T", 20}, {"U", 22}, {"V", 47}, {"W", 17}, {"X", 45}, {"Y", 21}, {"Z", 44},
    {"-", 12}, {"=", 13}, {"[", 26}, {"]", 27}, {";", 39}, {"'", 40}, {"`", 41}, {"\\", 43}, {",", 51},
    {".", 52}, {"/", 53}, {"Backspace", 14}, {"Tab", 15}, {"Enter", 28}, {"Left Ctrl", 29},
    {"Left Shift", 42}, {"Right Shift", 54}, {"Space", 57}, {" ", 57}, {"Caps Lock", 58},
    {"Right Ctrl", 285}, {"Insert", 338}, {"Delete", 339}, {"Home", 327}, {"End", 335}, {"Page Up", 329},
    {"Page Down", 337}, {"Up", 328}, {"Down", 336}, {"Left", 331}, {"Right", 333}, {"F1", 59}, {"F2", 60},
    {"F3", 61}, {"F4", 62}, {"F5", 63}, {"F6", 64}, {"F7", 65}, {"F8", 66}, {"F9", 67}, {"F10", 68},
    {"F11", 87}, {"F12", 88}, {"Pause", 69}, {"Num Lock", 325}, {"Keypad /", 309}, {"Keypad *", 55},
    {"Keypad -", 74}, {"Keypad 7", 71}, {"Keypad 8", 72}, {"Keypad 9", 73}, {"Keypad +", 78},
    {"Keypad 4", 75}, {"Keypad 5", 76}, {"Keypad 6", 77}, {"Keypad 1", 79}, {"Keypad 2", 80},
    {"Keypad 3", 81}, {"Keypad Enter", 284}, {"Keypad 0", 82}, {"Keypad .", 83},
};
// The count is worked out here because sizeof needs the whole array: the header declares
// kova_key_names without a size, so other files cannot compute it. Both are compile-time
// constants, ready before any start-up code runs.
const int kova_key_name_count = static_cast<int>(sizeof kova_key_names / sizeof kova_key_names[0]);

namespace {

// One row links a key as SDL numbers it to the 9-bit number the name tables use. Extended keys
// carry 0x100 on top of their base code: the right Ctrl key is 0x1D + 0x100 = 0x11D, the 285 of
// its row in kova_key_names.
struct ScanPair {
    // Used as an index into the lookup table, so it must stay below SDL_NUM_SCANCODES; a larger
    // one stops the build, because the table is filled at compile time.
    int sdl;
    // Must lie in 1..511: 0 is kept for "no key", and both the name rows and the event codes up to
    // KOVA_KEY_LAST (0x1000 + 511) end there.
    int scan;
};

// SDL scancode (USB usage) to PC scan code.
constexpr ScanPair scan_pairs[] = {
    {SDL_SCANCODE_A, 0x1E}, {SDL_SCANCODE_B, 0x30}, {SDL_SCANCODE_C, 0x2E}, {SDL_SCANCODE_D, 0x20},
    {SDL_SCANCODE_E, 0x12}, {SDL_SCANCODE_F, 0x21}, {SDL_SCANCODE_G, 0x22}, {SDL_SCANCODE_H, 0x23},
    {SDL_SCANCODE_I, 0x17}, {SDL_SCANCODE_J, 0x24}, {SDL_SCANCODE_K, 0x25}, {SDL_SCANCODE_L, 0x26},
    {SDL_SCANCODE_M, 0x32}, {SDL_SCANCODE_N, 0x31}, {SDL_SCANCODE_O, 0x18}, {SDL_SCANCODE_P, 0x19},
    {SDL_SCANCODE_Q, 0x10}, {SDL_SCANCODE_R, 0x13}, {SDL_SCANCODE_S, 0x1F}, {SDL_SCANCODE_T, 0x14},
    {SDL_SCANCODE_U, 0x16}, {SDL_SCANCODE_V, 0x2F}, {SDL_SCANCODE_W, 0x11}, {SDL_SCANCODE_X, 0x2D},
    {SDL_SCANCODE_Y, 0x15}, {SDL_SCANCODE_Z, 0x2C},
    {SDL_SCANCODE_1, 0x02}, {SDL_SCANCODE_2, 0x03}, {SDL_SCANCODE_3, 0x04}, {SDL_SCANCODE_4, 0x05},
    {SDL_SCANCODE_5, 0x06}, {SDL_SCANCODE_6, 0x07}, {SDL_SCANCODE_7, 0x08}, {SDL_SCANCODE_8, 0x09},
    {SDL_SCANCODE_9, 0x0A}, {SDL_SCANCODE_0, 0x0B},
    {SDL_SCANCODE_RETURN, 0x1C}, {SDL_SCANCODE_ESCAPE, 0x01}, {SDL_SCANCODE_BACKSPACE, 0x0E},
    {SDL_SCANCODE_TAB, 0x0F}, {SDL_SCANCODE_SPACE, 0x39}, {SDL_SCANCODE_MINUS, 0x0C},
    {SDL_SCANCODE_EQUALS, 0x0D}, {SDL_SCANCODE_LEFTBRACKET, 0x1A}, {SDL_SCANCODE_RIGHTBRACKET, 0x1B},
    {SDL_SCANCODE_BACKSLASH, 0x2B}, {SDL_SCANCODE_NONUSHASH, 0x2B}, {SDL_SCANCODE_SEMICOLON, 0x27},
    {SDL_SCANCODE_APOSTROPHE, 0x28}, {SDL_SCANCODE_GRAVE, 0x29}, {SDL_SCANCODE_COMMA, 0x33},
    {SDL_SCANCODE_PERIOD, 0x34}, {SDL_SCANCODE_SLASH, 0x35}, {SDL_SCANCODE_CAPSLOCK, 0x3A},
    {SDL_SCANCODE_F1, 0x3B}, {SDL_SCANCODE_F2, 0x3C}, {SDL_SCANCODE_F3, 0x3D}, {SDL_SCANCODE_F4, 0x3E},
    {SDL_SCANCODE_F5, 0x3F}, {SDL_SCANCODE_F6, 0x40}, {SDL_SCANCODE_F7, 0x41}, {SDL_SCANCODE_F8, 0x42},
    {SDL_SCANCODE_F9, 0x43}, {SDL_SCANCODE_F10, 0x44}, {SDL_SCANCODE_F11, 0x57}, {SDL_SCANCODE_F12, 0x58},
    {SDL_SCANCODE_PRINTSCREEN, 0x137}, {SDL_SCANCODE_SCROLLLOCK, 0x46}, {SDL_SCANCODE_PAUSE, 0x45},
    {SDL_SCANCODE_INSERT, 0x152}, {SDL_SCANCODE_HOME, 0x147}, {SDL_SCANCODE_PAGEUP, 0x149},
    {SDL_SCANCODE_DELETE, 0x153}, {SDL_SCANCODE_END, 0x14F}, {SDL_SCANCODE_PAGEDOWN, 0x151},
    {SDL_SCANCODE_RIGHT, 0x14D}, {SDL_SCANCODE_LEFT, 0x14B}, {SDL_SCANCODE_DOWN, 0x150},
    {SDL_SCANCODE_UP, 0x148}, {SDL_SCANCODE_NUMLOCKCLEAR, 0x145}, {SDL_SCANCODE_KP_DIVIDE, 0x135},
    {SDL_SCANCODE_KP_MULTIPLY, 0x37}, {SDL_SCANCODE_KP_MINUS, 0x4A}, {SDL_SCANCODE_KP_PLUS, 0x4E},
    {SDL_SCANCODE_KP_ENTER, 0x11C}, {SDL_SCANCODE_KP_1, 0x4F}, {SDL_SCANCODE_KP_2, 0x50},
    {SDL_SCANCODE_KP_3, 0x51}, {SDL_SCANCODE_KP_4, 0x4B}, {SDL_SCANCODE_KP_5, 0x4C},
    {SDL_SCANCODE_KP_6, 0x4D}, {SDL_SCANCODE_KP_7, 0x47}, {SDL_SCANCODE_KP_8, 0x48},
    {SDL_SCANCODE_KP_9, 0x49}, {SDL_SCANCODE_KP_0, 0x52}, {SDL_SCANCODE_KP_PERIOD, 0x53},
    {SDL_SCANCODE_NONUSBACKSLASH, 0x56}, {SDL_SCANCODE_APPLICATION, 0x15D}, {SDL_SCANCODE_POWER, 0x15E},
    {SDL_SCANCODE_KP_EQUALS, 0x59}, {SDL_SCANCODE_KP_COMMA, 0x7E},
    {SDL_SCANCODE_F13, 0x64}, {SDL_SCANCODE_F14, 0x65}, {SDL_SCANCODE_F15, 0x66}, {SDL_SCANCODE_F16, 0x67},
    {SDL_SCANCODE_F17, 0x68}, {SDL_SCANCODE_F18, 0x69}, {SDL_SCANCODE_F19, 0x6A}, {SDL_SCANCODE_F20, 0x6B},
    {SDL_SCANCODE_F21, 0x6C}, {SDL_SCANCODE_F22, 0x6D}, {SDL_SCANCODE_F23, 0x6E}, {SDL_SCANCODE_F24, 0x76},
    {SDL_SCANCODE_INTERNATIONAL1, 0x73}, {SDL_SCANCODE_INTERNATIONAL2, 0x70},
    {SDL_SCANCODE_INTERNATIONAL3, 0x7D}, {SDL_SCANCODE_INTERNATIONAL4, 0x79},
    {SDL_SCANCODE_INTERNATIONAL5, 0x7B},
    {SDL_SCANCODE_LCTRL, 0x1D}, {SDL_SCANCODE_LSHIFT, 0x2A}, {SDL_SCANCODE_LALT, 0x38},
    {SDL_SCANCODE_LGUI, 0x15B}, {SDL_SCANCODE_RCTRL, 0x11D}, {SDL_SCANCODE_RSHIFT, 0x36},
    {SDL_SCANCODE_RALT, 0x138}, {SDL_SCANCODE_RGUI, 0x15C},
    {SDL_SCANCODE_VOLUMEUP, 0x130}, {SDL_SCANCODE_VOLUMEDOWN, 0x12E}, {SDL_SCANCODE_MUTE, 0x120},
    {SDL_SCANCODE_AUDIONEXT, 0x119}, {SDL_SCANCODE_AUDIOPREV, 0x110}, {SDL_SCANCODE_AUDIOSTOP, 0x124},
    {SDL_SCANCODE_AUDIOPLAY, 0x122}, {SDL_SCANCODE_AUDIOMUTE, 0x120}, {SDL_SCANCODE_MEDIASELECT, 0x16D},
    {SDL_SCANCODE_MAIL, 0x16C}, {SDL_SCANCODE_CALCULATOR, 0x121}, {SDL_SCANCODE_COMPUTER, 0x16B},
    {SDL_SCANCODE_AC_SEARCH, 0x165}, {SDL_SCANCODE_AC_HOME, 0x132}, {SDL_SCANCODE_AC_BACK, 0x16A},
    {SDL_SCANCODE_AC_FORWARD, 0x169}, {SDL_SCANCODE_AC_STOP, 0x168}, {SDL_SCANCODE_AC_REFRESH, 0x167},
    {SDL_SCANCODE_AC_BOOKMARKS, 0x166}, {SDL_SCANCODE_SLEEP, 0x15F},
};

// Turns the pair list into an array indexed by SDL scancode, so a lookup is one read instead of a
// search. Two SDL scancodes may share a scan code (BACKSLASH and NONUSHASH both give 0x2B), so the
// mapping cannot be turned round to find a single SDL key.
constexpr std::array<uint16_t, SDL_NUM_SCANCODES> make_scan_table()
{
    // The zero fill matters: an SDL scancode without a row keeps 0, which
    // kova_key_from_sdl_scancode takes as "no key".
    std::array<uint16_t, SDL_NUM_SCANCODES> table{};
    // Row order counts only if an SDL scancode is listed twice; then the later row wins.
    for (const ScanPair &pair : scan_pairs)
        table[pair.sdl] = static_cast<uint16_t>(pair.scan);
    return table;
}

constexpr std::array<uint16_t, SDL_NUM_SCANCODES> scan_table = make_scan_table();

// Names for keys the built-in table has none for. None of them equals a
// built-in name, not even ignoring case, so every name reads back.
constexpr KovaKeyName extra_names[] = {
    {"Left Alt", 0x38}, {"Right Alt", 0x138}, {"Scroll Lock", 0x46}, {"Print Screen", 0x137},
    {"Break", 0x146}, {"Left Windows", 0x15B}, {"Right Windows", 0x15C}, {"Menu", 0x15D},
    {"Keypad =", 0x59}, {"Keypad ,", 0x7E}, {"F13", 0x64}, {"F14", 0x65}, {"F15", 0x66},
    {"F16", 0x67}, {"F17", 0x68}, {"F18", 0x69}, {"F19", 0x6A}, {"F20", 0x6B}, {"F21", 0x6C},
    {"F22", 0x6D}, {"F23", 0x6E}, {"F24", 0x76},
};

// This platform has no key-name service of its own: the system names are the
// built-in and extra names spelled in lower case ("x", "right ctrl"), the
// spelling the default bindings use, so that a key bound in the menu is
// stored as the same name as the key bound by default.
constexpr int SYSTEM_NAME_MAX = 16;

// One fixed row per 9-bit scan code, so a name is found by plain indexing. A row holds 15
// characters and the terminator; the longest name now, "Right Windows", takes 13.
struct SystemNames {
    char text[512][SYSTEM_NAME_MAX];
};

// Copies name into out in lower case; out must have room for SYSTEM_NAME_MAX bytes. Only A to Z
// change, whatever the locale, so "Keypad +" becomes "keypad +". A name over 15 characters would
// be cut, and would then no longer match its table spelling even ignoring case.
void set_lower(char *out, const char *name)
{
    int i = 0;
    // Stops one short of the row size to leave room for the terminator.
    for (; name[i] && i < SYSTEM_NAME_MAX - 1; i++) {
        char c = name[i];
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // Ends the text at its own length even when the row already holds another name, as row 57 does
    // when "space" is written over " ".
    out[i] = 0;
}

// Fills the rows from both name tables, built-in names first.
SystemNames make_system_names()
{
    // Starts every row as an empty string, which is what a scan code without a name returns.
    SystemNames names{};
    // The first built-in row of a scan code names it ("Space", not " ").
    for (int i = kova_key_name_count - 1; i >= 0; i--)
        set_lower(names.text[kova_key_names[i].scan], kova_key_names[i].name);
    // Runs last, so an extra name given a built-in key's scan code would replace the built-in one;
    // at present the two tables share no scan code.
    for (const KovaKeyName &extra : extra_names)
        set_lower(names.text[extra.scan], extra.name);
    return names;
}

} // namespace

// Gives an event code in KOVA_KEY_BASE + 1..KOVA_KEY_LAST, or 0 for no key. SDL_SCANCODE_RCTRL
// reads 0x11D from the table and returns 0x111D.
int kova_key_from_sdl_scancode(int sdl_scancode)
{
    // The argument is a plain int, so both ends are checked before it becomes an index; 0 is SDL's
    // unknown key.
    if (sdl_scancode <= 0 || sdl_scancode >= SDL_NUM_SCANCODES)
        return 0;
    int scan = scan_table[sdl_scancode];
    // Without the test an unmapped key would return 0x1000 itself and pass for a key event.
    return scan ? KOVA_KEY_BASE + scan : 0;
}

// Takes the bare scan code, without KOVA_KEY_BASE: 0x11D gives "right ctrl", while 0x111D is out
// of range and gives "". The result is never NULL, belongs to this function and stays valid while
// the program runs.
const char *kova_system_key_name(int scan)
{
    if (scan < 0 || scan >= 512)
        return "";
    // Built once, on the first call with a scan code in range; the language makes that first call
    // safe from several threads, and later calls only read.
    static const SystemNames names = make_system_names();
    return names.text[scan];
}
