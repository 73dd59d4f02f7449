// Data folders, the file index and archives.
#pragma once

// The NULL-terminated, sorted list of unique data names (loose files and
// archive members), or NULL when it cannot be had.
const char *const *data_file_list();
