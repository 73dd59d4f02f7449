// The ground at the field's edge in the running game: a demo stands its
// rider on every edge and corner of the default track facing out, and the
// frames the program writes with "--record-video" show ground below the
// horizon there, not the sky box's grey haze.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/game_program_fixture.h"
#include "resources/data_dir.h"
#include "resources/image.h"
#include "resources/stream.h"
#include "terrain/terrain.h"

namespace {

constexpr int WIDTH = 640, HEIGHT = 480;
constexpr int FPS = 16;                  // frames of game time a second
constexpr int TICKS_PER_PLACE = 64;  // half a second at each place

// One video frame, top row first.
struct VideoFrame {
    std::vector<unsigned char> rgb;
    const unsigned char *at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * WIDTH + x) * 3]; }
};

bool read_exact(int fd, void *data, size_t length)
{
    auto *p = static_cast<unsigned char *>(data);
    while (length > 0) {
        ssize_t n = read(fd, p, length);
        if (n <= 0)
            return false;
        p += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// The next "P6" frame of the stream; false at its end or on another size.
bool read_frame(int fd, VideoFrame *frame)
{
    std::string header;
    int lines = 0;
    char c;
    while (lines < 3 && header.size() < 64 && read_exact(fd, &c, 1)) {
        header += c;
        lines += c == '\n';
    }
    int width = 0, height = 0;
    if (std::sscanf(header.c_str(), "P6 %d %d 255", &width, &height) != 2) {
        return false;
    }
    frame->rgb.resize(static_cast<size_t>(width) * height * 3);
    return read_exact(fd, frame->rgb.data(), frame->rgb.size()) && width == WIDTH && height == HEIGHT;
}

// Where the rider stands: a point of the field's square (0..1 of its side
// in x and z) and the heading it faces, in degrees about +y (0 faces -z).
struct Place {
    const char *name;
    float x, z;
    float heading;
};

const Place PLACES[] = {
    {"west edge", 0.0f, 0.5f, 90},   {"east edge", 1.0f, 0.4f, -90},    {"north edge", 0.6f, 0.0f, 0},
    {"south edge", 0.3f, 1.0f, 180}, {"north-west corner", 0.0f, 0.0f, 45}, {"south-east corner", 1.0f, 1.0f, -135},
};
constexpr int PLACE_COUNT = static_cast<int>(sizeof PLACES / sizeof PLACES[0]);

void put_code(std::string &state, int at, uint32_t code, int bytes)
{
    for (int i = 0; i < bytes; i++)
        state[static_cast<size_t>(at + i)] = static_cast<char>((code >> (8 * i)) & 0xff);
}

uint32_t code_of(double fraction, uint32_t max)
{
    fraction = fraction < 0 ? 0 : fraction > 1 ? 1 : fraction;
    return static_cast<uint32_t>(std::floor(fraction * max + 0.5));
}

// A packed state of a bike standing upright at the place, its rider on it.
std::string standing_state(const Terrain &t, const Place &place)
{
    std::string state(39, '\0');
    const float x = place.x * t.extent, z = place.z * t.extent;
    const float y = terrain_height_at(&t, x, z) + 1.6f;
    put_code(state, 0, code_of(x / t.extent, 0xFFFFFF), 3);
    put_code(state, 3, code_of((y - t.min_height) / t.extent, 0xFFFFFF), 3);
    put_code(state, 6, code_of(z / t.extent, 0xFFFFFF), 3);
    const double half = place.heading * M_PI / 360.0;
    const double q[4] = {std::cos(half), 0, std::sin(half), 0};
    for (int i = 0; i < 4; i++) {
        put_code(state, 9 + 2 * i, code_of((q[i] + 1) / 2, 0xFFFF), 2);    // the frame
        put_code(state, 26 + 2 * i, code_of((q[i] + 1) / 2, 0xFFFF), 2);   // the rider
    }
    for (int i = 0; i < 3; i++)
        put_code(state, 20 + 2 * i, 0x8000, 2);  // the rider on the frame
    state[17] = state[18] = state[19] = static_cast<char>(0x80);
    return state;
}

class FieldEdgeProgram : public testsupport::GameProgramTest {
protected:
    FieldEdgeProgram() : GameProgramTest("rl_edge_program") {}
};

}  // namespace

TEST_F(FieldEdgeProgram, TheGroundIsDrawnAtEveryEdgeAndCorner)
{
    // The track's terrain, for the heights the rider stands at.
    Terrain *terrain = new Terrain();
    terrain_gl_uploads = 0;
    const int loaded = terrain_load(terrain, "@rabbithill");
    terrain_gl_uploads = 1;
    ASSERT_EQ(loaded, 1);
    std::string demo = "RL05 1 0 1 0\nrabbithill\nyz250f(2008)|||||\n21\n";
    for (const Place &place : PLACES) {
        const std::string state = standing_state(*terrain, place);
        for (int tick = 0; tick < TICKS_PER_PLACE; tick++)
            demo += state;
    }
    terrain_free(terrain);
    delete terrain;
    const std::string path = root + "/edge.rldemo";
    std::ofstream(path, std::ios::binary) << demo;

    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    game = spawn_child(
        {RL_GAME_EXE, "--nosound", "--hidden-hud", "--record-video", "--lock-fps", std::to_string(FPS), path}, -1,
        fds[1]);
    close(fds[1]);
    struct Closer {
        int fd;
        ~Closer() { close(fd); }
    } video{fds[0]};
    // The sky box below its horizon: the bottom of a side face.
    unsigned char sky[3];
    {
        Stream *in = stream_open("@sky-n.ppm", "rb");
        ASSERT_NE(in, nullptr);
        unsigned char *pixels = nullptr;
        int width = 0, height = 0;
        const int ok = image_read_rgb(in, &pixels, &width, &height);
        stream_close(in);
        ASSERT_TRUE(ok && pixels);
        std::copy_n(pixels + (static_cast<size_t>(height * 127 / 128) * width + width / 2) * 3, 3, sky);
        std::free(pixels);
    }
    const int frames_per_place = TICKS_PER_PLACE * FPS / 128;
    VideoFrame frame;
    for (const Place &place : PLACES) {
        for (int f = 0; f < frames_per_place; f++) {
            ASSERT_TRUE(read_frame(video.fd, &frame)) << place.name << " frame " << f << "\n" << log();
            if (f != frames_per_place / 2)
                continue;
            // Beside the bike, below the horizon: the ground, not the haze
            // of the sky box's lower half nor the last frame's left-overs.
            int haze = 0, pixels = 0;
            for (int y = HEIGHT * 5 / 8; y < HEIGHT * 7 / 8; y++)
                for (int x = 0; x < WIDTH; x++) {
                    if (x >= WIDTH / 8 && x < WIDTH * 7 / 8)
                        continue;
                    const unsigned char *px = frame.at(x, y);
                    haze += std::abs(px[0] - sky[0]) <= 8 && std::abs(px[1] - sky[1]) <= 8 && std::abs(px[2] - sky[2]) <= 8;
                    pixels++;
                }
            EXPECT_LT(haze, pixels / 20) << place.name << ": " << haze << " of " << pixels
                                         << " pixels below the horizon show the sky's haze";
        }
    }
}
