// The game program: start-up, the main loop, shutdown.
#include "game/startup.h"

int main(int argc, char **argv)
{
    static Startup start;
    int status = startup_run(argc, argv, &start);
    if (status >= 0)
        return status;  // ended before anything needed releasing
    shutdown_run(&start);
    return 0;
}
