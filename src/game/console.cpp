// The console prompt: line editing and recall, the message view's scroll,
// chat lines to the race server and the slash commands.
#include "game/console.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "bike/engine_sound.h"
#include "game/controls.h"
#include "game/demo.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/race.h"
#include "game/settings.h"
#include "menu/menu_state.h"
#include "net/net_state.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "track/track.h"
#include "track/track_timing.h"

namespace {

constexpr int HISTORY_LINES = 100;
constexpr int LINE_SIZE = 120;  // a remembered line with its terminator
constexpr int SCROLL_MAX = CONSOLE_RING_LINES - 50;
constexpr double CHAT_INTERVAL = 2.0;  // seconds between chat lines
constexpr int CHAT_SUBTYPE = 19;
constexpr int CHAT_MAX_BYTES = NET_CHAT_MAX_BYTES;
constexpr size_t DEMO_NAME_SIZE = sizeof demo.name;

// Copies a text into a field of LINE_SIZE bytes, cut to fit and terminated.
void copy_line(char *to, const char *from)
{
    if (to == from)
        return;
    // Reads at most 119 bytes, so a source with no terminator in that span is cut instead of
    // overrun.
    size_t n = strnlen(from, LINE_SIZE - 1);
    std::memmove(to, from, n);
    to[n] = '\0';
}

// The prompt always edits its own buffer, never more than fits in it and in
// a history entry, whatever was set up before.
MenuTextEntry *prompt()
{
    MenuTextEntry *entry = &menu.console_prompt;
    entry->text = menu.console_prompt_text;
    // The limit leaves room for the terminator, so whatever the prompt holds also fits a history
    // entry whole.
    if (entry->max_length < 0 || entry->max_length > LINE_SIZE - 1)
        entry->max_length = LINE_SIZE - 1;
    // Must come before the strlen below, which would run past a buffer left without a terminator.
    menu.console_prompt_text[LINE_SIZE - 1] = '\0';
    int length = static_cast<int>(std::strlen(entry->text));
    if (length > entry->max_length) {
        entry->text[entry->max_length] = '\0';
        length = entry->max_length;
    }
    // A cursor outside the text goes to its end; length itself is valid, being the position after
    // the last character.
    if (entry->cursor < 0 || entry->cursor > length)
        entry->cursor = length;
    return entry;
}

// Keeps the count within 1 to 100 and the index below the count. The count never drops to 0
// because entry 0 is the slot of the line still being typed; finished lines start at entry 1.
void keep_history_in_range()
{
    if (menu.console_history_count < 1 || menu.console_history_count > HISTORY_LINES)
        menu.console_history_count = menu.console_history_count < 1 ? 1 : HISTORY_LINES;
    if (menu.console_history_index < 0 || menu.console_history_index >= menu.console_history_count)
        menu.console_history_index = 0;
}

// Replaces the prompt's text, cut to the entry's own limit, which may be shorter than a history
// line, and puts the cursor at its end.
void set_prompt(MenuTextEntry *entry, const char *text)
{
    copy_line(entry->text, text);
    if (static_cast<int>(std::strlen(entry->text)) > entry->max_length)
        entry->text[entry->max_length] = '\0';
    entry->cursor = static_cast<int>(std::strlen(entry->text));
}

// "up" (+1) or "down" (-1): the prompt goes back into its entry first, so an
// edited recall keeps the edit.
void recall(MenuTextEntry *entry, int step)
{
    keep_history_in_range();
    int index = menu.console_history_index;
    // Must happen before the index moves, or the text would land in the wrong entry. Leaving entry
    // 0 this way is also what keeps a half-typed line for the way back down.
    copy_line(menu.console_history[index], entry->text);
    index += step;
    // At either end the step has no effect: with 3 entries, "up" from index 2 gives 3, which is
    // held at 2, and the text just stored is loaded again.
    if (index > menu.console_history_count - 1)
        index = menu.console_history_count - 1;
    if (index < 0)
        index = 0;
    menu.console_history_index = index;
    set_prompt(entry, menu.console_history[index]);
}

// The line becomes history entry 1 (the oldest drops out of a full history)
// and the prompt is emptied.
void finish_line(MenuTextEntry *entry)
{
    keep_history_in_range();
    // The line goes into entry 0 wherever it was recalled from. A line recalled from entry 3,
    // edited and then run leaves entry 3 as it was and becomes the new entry 1.
    copy_line(menu.console_history[0], entry->text);
    int count = menu.console_history_count + 1;
    if (count > HISTORY_LINES)
        count = HISTORY_LINES;
    menu.console_history_count = count;
    // Copies from the oldest down, since going the other way would spread entry 0 over all the
    // others. With a count of 1 the new count is 2 and only entry 0 moves, to 1; with a full
    // history, entry 98 overwrites entry 99.
    for (int i = count - 2; i >= 0; i--)
        std::memcpy(menu.console_history[i + 1], menu.console_history[i], LINE_SIZE);
    menu.console_history[0][0] = '\0';
    menu.console_history_index = 0;
    entry->text[0] = '\0';
    entry->cursor = 0;
}

// A folder or file name that stays one plain name in its data folder.
bool plain_file_name(const char *name)
{
    // Refuses ".." anywhere in the name, so "a..b" is turned down as well.
    return name[0] != '\0' && !std::strchr(name, '/') && !std::strchr(name, '\\') && !std::strstr(name, "..");
}

// Writes "<folder>.trackinfo" into the home data folder as key=value lines. The folder name
// becomes part of a path here, so it has to pass plain_file_name first.
void save_track_info()
{
    const char *folder = game.track_name;
    const char *home = data_dir(0);
    if (!folder || !home || !plain_file_name(folder))
        return;
    // The folder name stands in when the track list is absent, does not contain the folder or has
    // no long name for it.
    const char *long_name = folder;
    for (int i = 0; i < game.track_count && game.track_dirs && game.track_long_names; i++)
        if (game.track_dirs[i] && std::strcmp(game.track_dirs[i], folder) == 0) {
            if (game.track_long_names[i])
                long_name = game.track_long_names[i];
            break;
        }
    std::string text = std::string("dir=") + folder + "\nlongname=" + long_name + "\n";
    text += "firstlap=" + std::to_string(track_timing.first_lap_gates) + "\n";
    text += "normallap=" + std::to_string(track_timing.lap_gate_count) + "\nhash=";
    for (uint8_t byte : track_digest) {
        char hex[3];
        // Two digits for each byte, with a leading zero where needed: 10 gives "0a". The third
        // place in hex is for the terminator.
        std::snprintf(hex, sizeof hex, "%02x", byte);
        text += hex;
    }
    text += "\n";
    std::string name = std::string(folder) + ".trackinfo";
    if (file_write_atomic((std::string(home) + name).c_str(), text.data(), text.size()))
        console_printf("Track info saved to %.100s", name.c_str());
}

void billboard_window(const char *args)
{
    char *end = nullptr;
    // strtol sets errno only on failure, so an old ERANGE left here would make a good number look
    // out of range.
    errno = 0;
    long value = std::strtol(args, &end, 10);
    // Without a number end stays at args, and the command only reports the current window. A
    // refused number leaves the setting as it was.
    if (end != args) {
        if (errno == ERANGE || value < 0 || value > INT_MAX) {
            console_print("Billboard optimization window must be 0 or more");
            return;
        }
        settings.billboard_optimize_lookahead = static_cast<int>(value);
    }
    console_printf("Billboard optimization window is now %d", settings.billboard_optimize_lookahead);
}

// The numbers read as the retuning itself reads them; each one given must be
// finite and one the comb takes as it stands (a spread above the length is
// the length, as the command says).
void retune_pipe(const char *args, bool two_stroke)
{
    float v[3];
    // count is how many leading values were read, and the checks below depend on it because the
    // rest of v is uninitialised. With no argument it is negative, so nothing is checked and the
    // text goes on as it stands.
    int count = std::sscanf(args, "%f %f %f", &v[0], &v[1], &v[2]);
    bool ok = true;
    if (count >= 1)
        ok = ok && std::isfinite(v[0]) && v[0] >= ENGINE_PIPE_MIN && v[0] <= ENGINE_PIPE_MAX;
    if (count >= 2)
        ok = ok && std::isfinite(v[1]) && v[1] >= ENGINE_PIPE_MIN;
    if (count >= 3)
        ok = ok && std::isfinite(v[2]) && std::fabs(v[2]) <= ENGINE_COMB_GAIN_LIMIT;
    if (!ok) {
        console_printf("Pipe unchanged: length %g to %g ft, spread from %g ft, gain -%g to %g", ENGINE_PIPE_MIN,
                       ENGINE_PIPE_MAX, ENGINE_PIPE_MIN, ENGINE_COMB_GAIN_LIMIT, ENGINE_COMB_GAIN_LIMIT);
        return;
    }
    // The text itself is handed on, not the values in v, which serve only for the check.
    if (two_stroke)
        engine_sound_pipe2(args);
    else
        engine_sound_pipe4(args);
}

void name_demo(const char *args)
{
    if (race.time_trial || !demo.record_stream) {
        console_print("Not currently recording a demo");
        return;
    }
    while (*args && std::isspace(static_cast<unsigned char>(*args)))
        args++;
    // The name is the first word only; anything after the next white space is ignored.
    size_t length = 0;
    while (args[length] && !std::isspace(static_cast<unsigned char>(args[length])))
        length++;
    // Eight bytes of demo.name are held back: a name of exactly DEMO_NAME_SIZE - 8 characters
    // still passes.
    if (length + 8 > DEMO_NAME_SIZE) {
        console_print("Name too long");
        return;
    }
    std::string name(args, length);
    if (!demo_set_name(name.c_str())) {
        console_print("Demo name must be a plain file name");
        return;
    }
    console_print("Demo name updated");
}

// Runs a command line (the text after the "/" or "\"); false when it is none
// of the commands.
bool run_command(const char *line)
{
    if (std::strcmp(line, "savetrackinfo") == 0) {
        save_track_info();
        return true;
    }
    if (std::strcmp(line, "renderstats") == 0) {
        game.render_stats = 1;
        hud_render_stats_reset();
        return true;
    }
    if (std::strcmp(line, "togglespy") == 0) {
        game.spy = game.spy == 0 ? 1 : 0;
        console_print(game.spy ? "Spy mode ON" : "Spy mode OFF");
        return true;
    }
    // These commands match by prefix so that arguments can follow; the ones above must match the
    // whole line. The offsets passed below are the word lengths, so "namedemo foo" hands on "
    // foo".
    auto starts = [line](const char *word) { return std::strncmp(line, word, std::strlen(word)) == 0; };
    if (starts("bbopt")) {
        billboard_window(line + 5);
        return true;
    }
    if (starts("pipe2") || starts("pipe4")) {
        retune_pipe(line + 5, line[4] == '2');
        return true;
    }
    if (starts("namedemo")) {
        name_demo(line + 8);
        return true;
    }
    return false;
}

// A line that is handled goes through finish_line into the history. An unknown command or a chat
// line sent too soon returns early and stays in the prompt for editing.
void run_line(MenuTextEntry *entry)
{
    const char *text = entry->text;
    if (text[0] == '/' || text[0] == '\\') {
        // True means the command was recognised, not that it succeeded, so "bbopt -1" prints its
        // refusal and is still moved to the history.
        if (run_command(text + 1))
            finish_line(entry);
        return;
    }
    // The interval itself is still too soon: after a line at 10.0, one at 12.0 is refused and one
    // at 12.1 goes through.
    if (game.clock <= menu.chat_time + CHAT_INTERVAL) {
        console_print("No one likes a spammer");
        return;
    }
    // Set before the connection is looked at, so a line typed while offline starts the interval
    // too.
    menu.chat_time = game.clock;
    if (net.socket == -1) {
        console_print("Not connected to server");
    } else {
        int length = static_cast<int>(std::strlen(text));
        // The length leaves out the terminator, and text beyond CHAT_MAX_BYTES is cut from the
        // message, though the history keeps the line whole.
        net_queue_reliable(CHAT_SUBTYPE, text, length < CHAT_MAX_BYTES ? length : CHAT_MAX_BYTES);
    }
    finish_line(entry);
}

}  // namespace

void console_handle_key(int key)
{
    // Runs even for key 0, so the call repairs the prompt's buffer and cursor before anything uses
    // them.
    MenuTextEntry *entry = prompt();
    // Also keeps a menu key whose code is 0 from matching in the chain below.
    if (key == 0)
        return;
    if (key == menu_keys.enter || key == menu_keys.keypad_enter) {
        run_line(entry);
    } else if (key == menu_keys.up) {
        recall(entry, 1);
    } else if (key == menu_keys.down) {
        recall(entry, -1);
    } else if (key == menu_keys.page_up) {
        // Stops at SCROLL_MAX; the check after it catches a scroll that was negative to begin
        // with. Page down mirrors this at the other end.
        menu.console_scroll = menu.console_scroll < SCROLL_MAX ? menu.console_scroll + 1 : SCROLL_MAX;
        if (menu.console_scroll < 0)
            menu.console_scroll = 0;
    } else if (key == menu_keys.page_down) {
        menu.console_scroll = menu.console_scroll > 0 ? menu.console_scroll - 1 : 0;
        if (menu.console_scroll > SCROLL_MAX)
            menu.console_scroll = SCROLL_MAX;
    } else {
        // Keys with no console meaning edit the line, within the limit and cursor that prompt()
        // has just put in range.
        text_entry_handle_key(entry, key);
    }
}
