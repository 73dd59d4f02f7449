// Engine sound synthesis, one voice per bike slot.
#pragma once

struct KovaSound;

struct EngineVoice {
    KovaSound *sound;
};

extern EngineVoice engine_voices[40];
