// Times the engine sound: 40 bikes' voices synthesised and streamed for one
// second of sound through the read-back driver, frame by frame as the main
// loop feeds them, with the synthesis and the mixing timed apart.
//
//   bench_engine_sound [voices, default 40] [seconds of sound, default 1]
//
// The game folder of the build is the data folder unless RL_HOME says else.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/bike_drivetrain.h"
#include "bike/bike_scene.h"
#include "bike/engine_sound.h"
#include "bike/physics_world.h"
#include "platform/kova_audio.h"
#include "resources/shared_state.h"

#include "bench_clock.h"

namespace {

constexpr int FRAMES_PER_S = 60;
constexpr int BLOCK = ENGINE_VOICE_RATE / FRAMES_PER_S;

}  // namespace

int main(int argc, char **argv)
{
    int count = argc > 1 ? std::clamp(std::atoi(argv[1]), 1, ENGINE_VOICE_COUNT) : ENGINE_VOICE_COUNT;
    double seconds = argc > 2 ? std::clamp(std::atof(argv[2]), 0.1, 600.0) : 1.0;
    setenv("RL_HOME", RL_GAME_DIR, 0);
    if (!bike_scene_find_data()) {
        std::fprintf(stderr, "bench_engine_sound: no game data\n");
        return 1;
    }
    bike_gl_uploads = 0;
    physics_world_create();
    KovaAudioDevice *device = kova_audio_open_readback(nullptr, ENGINE_VOICE_RATE, BLOCK);
    if (!device) {
        std::fprintf(stderr, "bench_engine_sound: cannot open the read-back driver\n");
        return 1;
    }
    // Both kinds of engine, spread over a field 100 ft across around the camera.
    Bike *bikes[ENGINE_VOICE_COUNT];
    for (int i = 0; i < count; i++) {
        const char *model = bike_info_table[i % BIKE_INFO_COUNT]->name;
        bikes[i] = bike_create(model, i, "1", nullptr, nullptr, nullptr, nullptr);
        bike_translate(bikes[i], (i % 8) * 12.5f - 50, 0, (i / 8) * 20.0f - 50);
        engine_voice_init(&engine_voices[i], bikes[i], device);
    }
    camera = Camera{};
    camera.rotation[0] = camera.rotation[4] = camera.rotation[8] = 1;

    int frames = static_cast<int>(seconds * FRAMES_PER_S + 0.5);
    double synth_time = 0, mix_time = 0;
    long long samples = 0;
    for (int f = 0; f < frames; f++) {
        for (int i = 0; i < count; i++) {
            bikes[i]->engine_speed = (3000 + 8000 * (0.5f + 0.5f * std::sin(f * 0.05f + i))) / RAD_PER_S_TO_RPM;
            bike_set_throttle(bikes[i], (f / 20 + i) % 3 * 0.5f);
        }
        Clock::time_point start = Clock::now();
        for (int i = 0; i < count; i++) {
            int before = engine_voices[i].write_pos;
            update_engine_sound(bikes[i], &engine_voices[i], 1);
            samples += (engine_voices[i].write_pos - before + ENGINE_VOICE_SAMPLES) % ENGINE_VOICE_SAMPLES;
        }
        synth_time += seconds_since(start);
        start = Clock::now();
        kova_audio_pull(device);
        mix_time += seconds_since(start);
    }

    double sound = frames / static_cast<double>(FRAMES_PER_S);
    std::printf("engine sound: %d voices, %.2f s of sound, %lld samples synthesised\n", count, sound, samples);
    std::printf("  synthesis %.2f ms (%.1f ns a sample, %.2f%% of real time)\n", synth_time * 1e3,
                samples ? synth_time * 1e9 / static_cast<double>(samples) : 0.0, synth_time / sound * 100);
    std::printf("  mixing    %.2f ms\n", mix_time * 1e3);

    for (int i = 0; i < count; i++) {
        engine_voice_free(&engine_voices[i]);
        bike_free(bikes[i]);
    }
    kova_audio_close();
    physics_world_destroy();
    return 0;
}
