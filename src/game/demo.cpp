// Placeholder until demo files are built: no demo opens.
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
