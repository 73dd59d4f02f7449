// The model generator: writes every model, collision shape and model texture
// of the game's data set into the game folder.
//
//     rl_modelgen <game folder> [list file]
//
// The optional list file receives the data names written, one per line.
#include <cstdio>
#include <fstream>
#include <string>

#include "bike/bike_info.h"
#include "parts.h"

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: %s <game folder> [list file]\n", argv[0]);
        return 2;
    }
    std::string dir = argv[1];
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    const BikeInfo &info = *bike_info_table[0];
    modelgen::Written written;
    bool ok = modelgen::write_bikes(dir, info, written);
    ok = modelgen::write_rider(dir, info, written) && ok;
    ok = modelgen::write_bike_shapes(dir, info, written) && ok;
    ok = modelgen::write_statues(dir, written) && ok;
    if (!ok) {
        std::fprintf(stderr, "%s: cannot write the models into %s\n", argv[0], dir.c_str());
        return 1;
    }
    if (argc == 3) {
        std::ofstream list(argv[2], std::ios::trunc);
        for (const std::string &name : written)
            list << name << '\n';
        if (!list.good()) {
            std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[2]);
            return 1;
        }
    }
    return 0;
}
