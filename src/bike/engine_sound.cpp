#include "bike/engine_sound.h"

EngineVoice engine_voices[40];
