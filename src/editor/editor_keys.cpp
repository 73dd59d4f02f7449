// The editor's input: the tool and pan buttons, the arrow keys, the
// character keys, and saving every file of the track as one.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "editor/editor_state.h"
#include "editor/pov_export.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "platform/kova_log.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

// Every file a save writes, in the track's folder of the first data folder.
const char *const TRACK_FILES[] = {"billboards", "timing_gates", "terrain.hf", "terrain.png", "shading.ppm",
                                   "shadingx2.ppm", "tilemap", "decals", "statues"};
const char BACKUP_SUFFIX[] = ".before-save";
// Present while a save is under way: it names the track files the save
// creates (they did not exist before), one a line.
const char SAVE_JOURNAL[] = "save-in-progress";

char save_failure[96];

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

bool is_track_file(const std::string &name)
{
    for (const char *file : TRACK_FILES)
        if (name == file)
            return true;
    return false;
}

// A journal lists each track file at most once; anything longer is not
// one of ours.
constexpr std::streamsize JOURNAL_MAX_BYTES = 4096;

bool not_earlier(const timespec &a, const timespec &b)
{
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec >= b.tv_nsec;
}

// The track files a save's journal lists as created, and when it was
// written; false when there is no journal of a save: the name missing, or
// not a plain file (a pipe would block the reading, and a save writes
// nothing else).
bool read_journal(const std::string &journal, std::vector<std::string> *created, timespec *written)
{
    struct stat status;
    if (lstat(journal.c_str(), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    *written = status.st_mtim;
    if (status.st_size > JOURNAL_MAX_BYTES)
        return true;
    std::ifstream in(journal);
    for (std::string line; std::getline(in, line);)
        if (is_track_file(line))
            created->push_back(line);
    return true;
}

bool same_file(const std::string &a, const std::string &b)
{
    struct stat sa, sb;
    return lstat(a.c_str(), &sa) == 0 && lstat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// Removes path when it is a file written after the journal.
void remove_if_written_since(const std::string &path, const timespec &written)
{
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && not_earlier(status.st_mtim, written))
        unlink(path.c_str());
}

// Puts a track folder back as it was before a save that did not finish:
// with the journal present every backup goes back over its file and every
// file the journal names as new is removed, when it was written after the
// journal (so never a file the save did not make, whatever the journal
// says); the terrain saver's leftovers go too: its temporary files when
// written after the journal, the old files it moved aside when they are
// the backup's own file. Backups without a journal (the save had finished,
// or had not yet begun to write) are dropped, and so are the temporary
// files of the atomic writes that a killed program left. The journal goes
// last, so that a crash in here is mended the next time. 1 when files were
// put back.
int recover_folder(const std::string &folder)
{
    const std::string journal = folder + SAVE_JOURNAL;
    std::vector<std::string> created;
    timespec written{};
    const bool unfinished = read_journal(journal, &created, &written);
    if (unfinished) {
        for (const char *name : TRACK_FILES) {
            const std::string path = folder + name, backup = path + BACKUP_SUFFIX;
            remove_if_written_since(path + TERRAIN_SAVE_TEMP_SUFFIX, written);
            if (exists(backup)) {
                const std::string old = path + TERRAIN_SAVE_OLD_SUFFIX;
                if (same_file(old, backup))
                    unlink(old.c_str());
                // When the save did not reach the file, both names are the
                // same file and the rename keeps both: the unlink drops it.
                std::rename(backup.c_str(), path.c_str());
                unlink(backup.c_str());
            } else if (std::find(created.begin(), created.end(), name) != created.end()) {
                remove_if_written_since(path, written);
            }
        }
        unlink(journal.c_str());
    }
    for (const char *name : TRACK_FILES) {
        const std::string path = folder + name;
        unlink((path + BACKUP_SUFFIX).c_str());
        file_remove_stale_temps(path.c_str());
        file_remove_stale_temps((path + TERRAIN_SAVE_TEMP_SUFFIX).c_str());
    }
    file_remove_stale_temps(journal.c_str());
    return unfinished ? 1 : 0;
}

std::string track_folder_path(const char *track)
{
    const char *data = data_dir(0);
    if (!data || !track)
        return "";
    return std::string(data) + track + "/";
}

// Before a save, each existing track file gets a second name (a hard link,
// which needs no room on the disk) and the journal names the files that
// did not exist. A failed save moves the backups back and removes what it
// created; a good one removes the journal, then the backups. A save that
// is cut short (the program killed, the power gone) is put back by
// recover_folder at the next start-up or save.
struct SaveBackup {
    std::string folder;
    std::vector<std::string> existed;
    const char *failed = nullptr;  // the file that could not be kept

    bool begin(const char *track)
    {
        folder = track_folder_path(track);
        if (folder.empty())
            return false;
        recover_folder(folder);
        std::string created;
        for (const char *name : TRACK_FILES) {
            const std::string path = folder + name, backup = path + BACKUP_SUFFIX;
            if (!exists(path)) {
                created += name;
                created += '\n';
                continue;
            }
            if (link(path.c_str(), backup.c_str()) != 0) {
                failed = name;
                drop();
                return false;
            }
            existed.emplace_back(name);
        }
        if (!file_write_atomic((folder + SAVE_JOURNAL).c_str(), created.data(), created.size())) {
            failed = SAVE_JOURNAL;
            drop();
            return false;
        }
        return true;
    }
    void restore()
    {
        recover_folder(folder);
        existed.clear();
    }
    void drop()
    {
        unlink((folder + SAVE_JOURNAL).c_str());
        for (const std::string &name : existed)
            unlink((folder + name + BACKUP_SUFFIX).c_str());
        existed.clear();
    }
};

struct TrackSaver {
    const char *name;
    int (*save)();
};

int save_terrain()
{
    return terrain_save(editor.terrain, game.track_name);
}

// The savers in the order a save runs them.
constexpr TrackSaver TRACK_SAVERS[] = {
    {"billboards", save_billboards},
    {"timing_gates", save_timing_gates},
    {"terrain", save_terrain},
    {"statues", save_statues},
};

bool is_tool_button(int code)
{
    return code == menu_keys.cursor_left;
}

void tool_press()
{
    switch (editor.tool) {
    case TOOL_RAISE:
    case TOOL_LOWER:
    case TOOL_SMOOTH:
    case TOOL_SMUDGE:
    case TOOL_SNAP:
        editor_height_press();
        break;
    case TOOL_GRADIENT_PLACEMENT:
        editor_gradient_placement_press();
        break;
    case TOOL_GRADIENT_EDIT:
        editor_gradient_edit_press();
        break;
    case TOOL_TIMING_GATE:
        editor_gate_press();
        break;
    case TOOL_BILLBOARDS:
        editor_billboard_press();
        break;
    case TOOL_STATUES:
        editor_statue_grab();
        break;
    case TOOL_DECALS:
        editor_decal_grab();
        break;
    default:
        break;
    }
}

void tool_release()
{
    switch (editor.tool) {
    case TOOL_RAISE:
    case TOOL_LOWER:
    case TOOL_SMOOTH:
    case TOOL_SMUDGE:
    case TOOL_SNAP:
        editor_height_release();
        break;
    case TOOL_GRADIENT_PLACEMENT:
        editor_gradient_placement_release();
        break;
    default:
        break;
    }
}

int tool_key(int code)
{
    const bool del = code == 'x' || code == 0x7f;
    switch (editor.tool) {
    case TOOL_BILLBOARDS:
        if (del) {
            editor_billboard_delete();
            return 1;
        }
        return 0;
    case TOOL_STATUES:
        if (del)
            editor_statue_delete();
        else if (code == 'd')
            editor_statue_copy();
        else
            return 0;
        return 1;
    case TOOL_DECALS:
        if (del)
            editor_decal_delete(0);
        else if (code == 'X')
            editor_decal_delete(50);
        else if (code == 'd')
            editor_decal_place(1);
        else
            return 0;
        return 1;
    default:
        return 0;
    }
}

}  // namespace

void (*editor_save_step_hook)(const char *saved) = nullptr;

void editor_recover_saves()
{
    const char *data = data_dir(0);
    if (!data)
        return;
    std::error_code error;
    for (std::filesystem::directory_iterator it(data, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_directory(error))
            continue;
        const std::string track = it->path().filename().string();
        if (recover_folder(std::string(data) + track + "/"))
            kova_log("Put back the files of an unfinished save of '%s'\n", track.c_str());
    }
}

int editor_save()
{
    Terrain *terrain = editor.terrain;
    SaveBackup backup;
    if (!terrain || !backup.begin(game.track_name)) {
        if (backup.failed)
            std::snprintf(save_failure, sizeof save_failure, "Not saved: can't keep '%s'", backup.failed);
        else
            std::snprintf(save_failure, sizeof save_failure, "Not saved: no track folder");
        editor.status = save_failure;
        return 0;
    }
    for (const TrackSaver &saver : TRACK_SAVERS) {
        if (!saver.save()) {
            backup.restore();
            std::snprintf(save_failure, sizeof save_failure, "Not saved: '%s' failed", saver.name);
            editor.status = save_failure;
            return 0;
        }
        if (editor_save_step_hook)
            editor_save_step_hook(saver.name);
    }
    backup.drop();
    editor.status = "Saved!";
    return 1;
}

int editor_handle_key(int code, int pressed)
{
    if (!editor.terrain || !editor.snapshot)
        return 0;
    if (pressed && code >= 0 && code < 256) {
        if (std::isgraph(code) || code == ' ')
            std::snprintf(editor.key_text, sizeof editor.key_text, "Pressed 0x%02x ('%c')", code, code);
        else
            std::snprintf(editor.key_text, sizeof editor.key_text, "Pressed 0x%02x", code);
        editor.status = editor.key_text;
    }
    if (is_tool_button(code)) {
        if (pressed) {
            if (editor_palette_click())
                return 1;
            editor.hold_ticks = 0;
            editor.tool_held = 1;
            tool_press();
        } else if (editor.tool_held) {
            // A drag ends where the button came up, also when no tick came
            // between the last step and the release.
            editor_drag_step();
            editor.tool_held = 0;
            tool_release();
        }
        return 1;
    }
    if (code == menu_keys.cursor_right) {
        if (!pressed && editor.pan_held)
            editor_pan_step();
        editor.pan_held = pressed;
        if (pressed) {
            editor.pan_last_x = static_cast<float>(game.mouse_x);
            editor.pan_last_y = static_cast<float>(game.mouse_y);
        }
        return 1;
    }
    const float step = editor.terrain->extent / editor.zoom * 0.25f;
    if (pressed) {
        if (code == menu_keys.left) {
            editor_view_move(-step, 0);
            return 1;
        }
        if (code == menu_keys.right) {
            editor_view_move(step, 0);
            return 1;
        }
        if (code == menu_keys.up) {
            editor_view_move(0, -step);
            return 1;
        }
        if (code == menu_keys.down) {
            editor_view_move(0, step);
            return 1;
        }
    }
    const float extent = editor.terrain->extent;
    switch (code) {
    case '=':
        editor_zoom_by(1.5f);
        return 1;
    case '-':
        editor_zoom_by(2.0f / 3.0f);
        return 1;
    case ']':
        editor.strength = std::min(std::max(editor.strength * 2, 0.0f), extent);
        return 1;
    case '[':
        editor.strength = std::min(std::max(editor.strength * 0.5f, 0.0f), extent);
        return 1;
    case 's':
        editor_save();
        return 1;
    case 'p':
        editor.status = editor_export_pov(nullptr) ? "Pov!" : "Pov export failed";
        return 1;
    case 'u':
        editor_commit_if_pending();
        return 1;
    case 0x08:
        editor_undo();
        return 1;
    case 'f':
        editor_profile_flatten();
        return 1;
    case '1':
        editor_select_tool(TOOL_SMOOTH);
        return 1;
    case '2':
        editor_select_tool(TOOL_SNAP);
        return 1;
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        editor_select_tool(TOOL_GRADIENT_LINEAR_PAINT + (code - '3'));
        return 1;
    default:
        break;
    }
    return tool_key(code);
}
