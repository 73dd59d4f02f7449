// Placeholder until the audio drivers are built: no driver is ever current.
#include "platform/kova_audio.h"

void kova_audio_close()
{
}
