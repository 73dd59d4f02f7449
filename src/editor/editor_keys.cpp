// The editor's input: the tool and pan buttons, the arrow keys, the
// character keys, and saving every file of the track as one.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "editor/editor_state.h"
#include "editor/pov_export.h"
#include "game/controls.h"
#include "game/game_state.h"
#include "resources/data_dir.h"
#include "resources/helpers.h"
#include "terrain/terrain.h"
#include "track/track.h"

namespace {

// Every file a save writes, in the track's folder of the first data folder.
const char *const TRACK_FILES[] = {"billboards", "timing_gates", "terrain.hf", "terrain.png", "shading.ppm",
                                   "shadingx2.ppm", "tilemap", "decals", "statues"};
const char BACKUP_SUFFIX[] = ".before-save";

char save_failure[96];

// Before a save, each existing track file gets a second name (a hard link,
// which needs no room on the disk); a failed save moves them back, a good
// one drops them. Files the save created are removed on failure.
struct SaveBackup {
    std::string folder;
    std::vector<std::string> existed;
    std::vector<std::string> absent;
    const char *failed = nullptr;  // the file that could not be kept

    bool begin(const char *track)
    {
        const char *data = data_dir(0);
        if (!data || !track)
            return false;
        folder = std::string(data) + track + "/";
        for (const char *name : TRACK_FILES) {
            const std::string path = folder + name, backup = path + BACKUP_SUFFIX;
            unlink(backup.c_str());
            if (access(path.c_str(), F_OK) != 0) {
                absent.emplace_back(name);
                continue;
            }
            if (link(path.c_str(), backup.c_str()) != 0) {
                failed = name;
                drop();
                return false;
            }
            existed.emplace_back(name);
        }
        return true;
    }
    void restore()
    {
        for (const std::string &name : existed) {
            const std::string path = folder + name;
            // A file the save did not reach is still the backup's own
            // file; the rename then leaves both names, so drop the backup.
            std::rename((path + BACKUP_SUFFIX).c_str(), path.c_str());
            unlink((path + BACKUP_SUFFIX).c_str());
        }
        for (const std::string &name : absent)
            unlink((folder + name).c_str());
        existed.clear();
        absent.clear();
    }
    void drop()
    {
        for (const std::string &name : existed)
            unlink((folder + name + BACKUP_SUFFIX).c_str());
        existed.clear();
        absent.clear();
    }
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
    const char *failed = nullptr;
    if (!save_billboards())
        failed = "billboards";
    else if (!save_timing_gates())
        failed = "timing_gates";
    else if (!terrain_save(terrain, game.track_name))
        failed = "terrain";
    else if (!save_statues())
        failed = "statues";
    if (failed) {
        backup.restore();
        std::snprintf(save_failure, sizeof save_failure, "Not saved: '%s' failed", failed);
        editor.status = save_failure;
        return 0;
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
            editor.tool_held = 0;
            tool_release();
        }
        return 1;
    }
    if (code == menu_keys.cursor_right) {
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
            editor.view_x -= step;
            return 1;
        }
        if (code == menu_keys.right) {
            editor.view_x += step;
            return 1;
        }
        if (code == menu_keys.up) {
            editor.view_z -= step;
            return 1;
        }
        if (code == menu_keys.down) {
            editor.view_z += step;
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
