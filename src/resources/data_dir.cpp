// Placeholder until the data folders are built: no data files are known.
#include "resources/data_dir.h"

const char *const *data_file_list()
{
    return nullptr;
}
