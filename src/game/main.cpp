// The game program: start-up, the main loop, shutdown.
#include "game/main_loop.h"
#include "game/startup.h"

int main(int argc, char **argv)
{
    static Startup start;
    int status = startup_run(argc, argv, &start);
    if (status >= 0)
        return status;  // ended before anything needed releasing
    if (start.have_frame)
        main_loop_run(&start.line, start.record_audio_file);
    shutdown_run(&start);
    return 0;
}
