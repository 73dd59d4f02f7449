// Writes the game-data stamp to the path given: a temporary file beside it,
// renamed over the target once complete.
#include <cstdio>
#include <string>

#include "resources/game_data.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: rl_gamedata <path of zzzz.ykb>\n");
        return 1;
    }
    std::string target = argv[1];
    std::string temporary = target + ".tmp";
    FILE *file = std::fopen(temporary.c_str(), "wb");
    if (!file) {
        std::perror(temporary.c_str());
        return 1;
    }
    bool written = std::fwrite(GAME_DATA_STAMP, 1, GAME_DATA_STAMP_SIZE, file) == GAME_DATA_STAMP_SIZE;
    if (std::fclose(file) != 0 || !written || std::rename(temporary.c_str(), target.c_str()) != 0) {
        std::perror(target.c_str());
        std::remove(temporary.c_str());
        return 1;
    }
    return 0;
}
