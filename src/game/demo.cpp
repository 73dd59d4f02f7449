// Placeholder until demo files are built: no demo opens, nothing is recorded.
#include "game/demo.h"

DemoState demo;

int demo_play_open()
{
    return 0;
}

void demo_record_end()
{
}

void demo_seek(float)
{
}

void demo_play_close()
{
    demo.rider_count = 0;
}

int demo_rider_look(int, DemoRider *)
{
    return 0;
}

void demo_record_begin()
{
}

void demo_write_frame()
{
}

void demo_read_frames()
{
}
