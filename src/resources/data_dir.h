// Data folders, the file index and archives.
//
// Game data lives in up to two data folders: the home folder
// ($XDG_DATA_HOME/Rutline/, else $HOME/.local/share/Rutline/) and the game
// folder (RL_HOME, else the folder of the program file). Every loose file in
// them and every member of a ".ykb" archive among them is named by its data
// name, a "/"-separated path relative to its data folder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "resources/helpers.h"

// Bytes of "zzzz.ykb" that the game-data check digests.
constexpr int GAME_DATA_CHECK_BYTES = 1 << 20;

struct FileIndexEntry {
    char *container_path;  // the loose file itself, or the archive
    char *data_name;       // relative to the data folder, or the member name
    int64_t offset;        // where the data starts in the container
    int64_t size;          // bytes of data
    int source_rank;       // data folder number, or folder count + archive number
};

// The sorted index: a DynArray of FileIndexEntry, built by file_index_build.
// Among equal data names, loose files come before archive members, the home
// folder before the game folder, and an archive whose own data name sorts
// earlier before a later one.
extern DynArray file_index;

// The data folder at index (0 = the folder everything is written to), ending
// in "/", or NULL when there is no such folder.
const char *data_dir(int index);

// Creates the first data folder and shows it in the desktop's file browser
// (xdg-open). Nothing happens without xdg-open or without a data folder.
void open_home_folder();

// Builds the index once; 1 when it stands, 0 when the name list could not be
// allocated.
int file_index_build();

// The NULL-terminated, sorted list of unique data names (loose files and
// archive members), or NULL when it cannot be had.
const char *const *data_file_list();

// Renames a file; "@" paths name files in the first data folder. Fails when
// the new name exists already. 1 on success, 0 on failure.
int file_rename(const char *old_path, const char *new_path);

// 1 when a data folder holds the expected game data, else 0. Also points the
// log at "lastlog.txt" in the first data folder.
int find_game_data();

// Makes every folder along path (everything before each "/"), ignoring
// failures. Paths of 1024 bytes or more are left alone.
void make_folder_path(const char *path);

// Writes size bytes to a plain path so that the file is never half-written:
// into a temporary file beside it (folders along the path are made), flushed
// to the disk, then renamed over the old file. On failure the old file stays,
// the temporary file is removed, errno tells why, and the result is 0.
int file_write_atomic(const char *path, const void *data, size_t size);

// Test support: when not negative, file_write_atomic fails once it has written
// this many bytes, as on a full disk.
extern long file_write_fail_after;

// Test support: when set, file_write_atomic calls it with the temporary
// file's path once that file is written in full, before the rename.
extern void (*file_write_step_hook)(const char *temporary);

// Removes the temporary files of file_write_atomic for path ("<path>.tmp"
// and a process number) that a process no longer running left behind, as a
// save killed before its rename does; the temporary of a process still
// running, this one's own and every other name stay. Returns how many went.
int file_remove_stale_temps(const char *path);

// Test support: forget the data folders and the index, so that the next use
// reads the environment and scans the folders afresh.
void data_dir_reset();
