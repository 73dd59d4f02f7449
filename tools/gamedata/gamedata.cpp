// Writes the game-data stamp to the path given, atomically: a temporary file
// beside it, renamed over the target once complete.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "resources/data_dir.h"
#include "resources/game_data.h"

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: rl_gamedata <path of zzzz.ykb>\n");
        return 1;
    }
    if (!file_write_atomic(argv[1], GAME_DATA_STAMP, GAME_DATA_STAMP_SIZE)) {
        std::fprintf(stderr, "%s: %s\n", argv[1], std::strerror(errno));
        return 1;
    }
    return 0;
}
