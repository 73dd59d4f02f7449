// KOVA audio drivers.
#pragma once

// Closes the current audio driver; nothing happens when none is current.
void kova_audio_close();
