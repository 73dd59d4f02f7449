// The game program.
#include <cstdio>

#include "platform/kova_log.h"

int main(int, char **)
{
    kova_log("Rutline starting\n");
    std::fprintf(stderr, "rutline: the game is not playable yet\n");
    return 0;
}
