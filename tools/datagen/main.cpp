// rl_datagen FOLDER [MANIFEST]: writes the default data set into FOLDER and,
// when given, the data names written (one a line) into MANIFEST.
// rl_datagen --view FILE TRACK [PIXELS]: writes a picture of a track seen from above.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datagen.h"
#include "resources/data_dir.h"

static bool write_manifest(const char *path, const std::vector<std::string> &names)
{
    std::string text;
    for (const std::string &name : names)
        text += name + "\n";
    return file_write_atomic(path, text.data(), text.size()) != 0;
}

int main(int argc, char **argv)
{
    if (argc >= 4 && std::strcmp(argv[1], "--view") == 0) {
        int pixels = argc >= 5 ? std::atoi(argv[4]) : 1024;
        if (pixels < 16 || pixels > 8192) {
            std::fprintf(stderr, "rl_datagen: bad picture size '%s'\n", argv[4]);
            return 1;
        }
        return datagen_write_view(argv[2], argv[3], pixels) ? 0 : 1;
    }
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: rl_datagen FOLDER [MANIFEST]\n       rl_datagen --view FILE TRACK [PIXELS]\n");
        return 1;
    }
    std::vector<std::string> written;
    if (!datagen_write_all(argv[1], &written))
        return 1;
    if (argc == 3 && !write_manifest(argv[2], written)) {
        std::fprintf(stderr, "rl_datagen: can't write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
