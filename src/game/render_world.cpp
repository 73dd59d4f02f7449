/*
 * Draws one frame of the 3D world and, separately, the 2D loading screen. Both camera set-ups work
 * out an eye and a rotation, store the camera velocity and pass on to render_world, which brings
 * flaggers and texture animations up to the race's tick before drawing. The passes run in a fixed
 * order, because each relies on the depth values and GL state left by the one before: sky,
 * terrain, opaque bikes, statues, billboards, faded bikes, debug lines, flares. Flagger pictures,
 * gate warnings and bike fades are derived from the shared race, track_timing and net records.
 */
#include "game/render_world.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "bike/bike_controls.h"
#include "bike/bike_draw.h"
#include "bike/bike_progress.h"
#include "game/game_state.h"
#include "game/hud.h"
#include "game/main_loop.h"
#include "game/race.h"
#include "game/render_objects.h"
#include "game/settings.h"
#include "net/net_state.h"
#include "platform/kova_log.h"
#include "resources/font.h"
#include "resources/gl_ext.h"
#include "resources/model.h"
#include "resources/shaders.h"
#include "resources/shared_state.h"
#include "resources/texture.h"
#include "resources/vec3.h"
#include "robot/robot_lines.h"
#include "terrain/terrain.h"
#include "terrain/terrain_ground.h"
#include "terrain/terrain_lod.h"
#include "track/track.h"

namespace {

// Seconds in one tick; a tick count times DT is a time in seconds.
constexpr float DT = static_cast<float>(TICK_LENGTH);

// The sky box: five faces around the eye, each with its texture entry.
struct SkyFace {
    // Index into sky_textures.
    int texture;
    float corners[4][3];
};

// Corners run top left, bottom left, bottom right, top right as seen from inside the box, matching
// the order of the texture coordinates in draw_sky. The upper face has its bottom edge on the
// north face's top edge.
const SkyFace sky_faces[5] = {
    {0, {{-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}, {1, 1, -1}}},  // north
    {1, {{1, 1, -1}, {1, -1, -1}, {1, -1, 1}, {1, 1, 1}}},      // east
    {2, {{1, 1, 1}, {1, -1, 1}, {-1, -1, 1}, {-1, 1, 1}}},      // south
    {3, {{-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}, {-1, 1, -1}}},  // west
    {4, {{-1, 1, 1}, {-1, 1, -1}, {1, 1, -1}, {1, 1, 1}}},      // up
};

// 2886 x sqrt 3 = 4998.7 ft: the box's corners stay inside the far plane.
constexpr float SKY_BOX_SCALE = 2886.0f;

// Expects a modelview matrix that holds the camera rotation but not yet the eye's translation, so
// that the box stays centred on the eye and never comes nearer as the camera moves.
void draw_sky()
{
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glPushMatrix();
    glScalef(SKY_BOX_SCALE, SKY_BOX_SCALE, SKY_BOX_SCALE);
    glColor4f(1, 1, 1, 1);
    // The coordinates stop 1/128 short of the picture's edges. On a picture 64 texels wide that is
    // the centre of the outermost texel, so filtering there doesn't blend across the border and
    // show a seam between faces.
    static const float tex[4][2] = {
        {1 / 128.0f, 1 / 128.0f}, {1 / 128.0f, 127 / 128.0f}, {127 / 128.0f, 127 / 128.0f}, {127 / 128.0f, 1 / 128.0f}};
    for (const SkyFace &face : sky_faces) {
        glBindTexture(GL_TEXTURE_2D, sky_textures[face.texture]);
        glBegin(GL_QUADS);
        for (int k = 0; k < 4; k++) {
            glTexCoord2fv(tex[k]);
            glVertex3fv(face.corners[k]);
        }
        glEnd();
    }
    glPopMatrix();
    glBindTexture(GL_TEXTURE_2D, 0);
    // The environment mode outlives the call, so it goes back to modulate for whatever is textured
    // next.
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
}

// GL transforms a light position by the modelview matrix current at the call, so this has to run
// after the camera matrix is loaded. The position's fourth component is 0, which makes the sun a
// direction: the eye's translation does not affect it.
void set_light()
{
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, 1);
    const GLfloat global[4] = {lighting.global_ambient[0], lighting.global_ambient[1], lighting.global_ambient[2], 1};
    glLightModelfv(GL_LIGHT_MODEL_AMBIENT, global);
    const GLfloat position[4] = {lighting.sun_vector[0], lighting.sun_vector[1], lighting.sun_vector[2], 0};
    const GLfloat ambient[4] = {lighting.ambient[0], lighting.ambient[1], lighting.ambient[2], 1};
    const GLfloat sun[4] = {lighting.sun_color[0], lighting.sun_color[1], lighting.sun_color[2], 1};
    glLightfv(GL_LIGHT0, GL_POSITION, position);
    glLightfv(GL_LIGHT0, GL_AMBIENT, ambient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, sun);
    glLightfv(GL_LIGHT0, GL_SPECULAR, sun);
    glEnable(GL_LIGHT0);
}

// A changed flagger picture restarts its animation at the race's tick.
void set_flagger_texture(int billboard, unsigned texture)
{
    Billboard *b = track_billboard(billboard);
    // This runs on each frame, so an unchanged picture has to return here, or its animation would
    // be started afresh every time.
    if (!b || b->texture == texture)
        return;
    texture_anim_pause(b->texture);
    texture_anim_start(texture, race.tick);
    b->texture = texture;
}

// Plays the start flagger's timeline from t0: picture 0 until 0.1 s, 1 until 0.4 s, 2 until 1 s, 3
// while walking and 4 afterwards. The walk begins one second after t0, so with a walk time of 4 s
// the flagger is at u = (3 - 1) / 4 = 0.5, half way, 3 s after t0.
void update_start_flagger()
{
    Billboard *b = track_billboard(start_flagger.billboard);
    if (!b)
        return;
    const float now = static_cast<float>(race.tick) * DT;
    // The timeline starts on a whole second: at 128 ticks a second, flagger tick 300 is 2.34 s and
    // gives t0 = 2.
    const float t0 = std::floor(static_cast<float>(race.flagger_tick) * DT);
    const float duration = start_flagger.walk_time;
    // A walk of no time is over as soon as it starts.
    float u = duration > 0.0f ? clampf((now - t0 - 1.0f) / duration, 0, 1) : (now - t0 - 1.0f >= 0.0f ? 1.0f : 0.0f);
    if (!std::isfinite(u))
        u = 0.0f;
    const float *from = start_flagger.walk_from, *to = start_flagger.walk_to;
    b->position[0] = from[0] + u * (to[0] - from[0]);
    b->position[2] = from[2] + u * (to[2] - from[2]);
    // The heights of the walk's end points are measured from the ground, so the terrain is sampled
    // at the new x and z, which must be set first. Without a terrain the ground is at 0.
    const float ground = game.terrain ? terrain_height_at(game.terrain, b->position[0], b->position[2]) : 0.0f;
    b->position[1] = ground + from[1] + u * (to[1] - from[1]);
    int picture = 4;
    if (now < t0 + 0.1f)
        picture = 0;
    else if (now < t0 + 0.4f)
        picture = 1;
    else if (now < t0 + 1.0f)
        picture = 2;
    else if (now < t0 + 1.0f + duration)
        picture = 3;
    set_flagger_texture(start_flagger.billboard, start_flagger.textures[picture]);
}

// Shows the leader's progress: picture 3 when the next gate completes the final lap or a later
// one, 2 when it completes the lap before, 1 for the half-way lap, otherwise 0. The tests run in
// that order, so with final lap 5 and half-way lap 4 the picture is 2, not 1.
void update_finish_flagger()
{
    if (!track_billboard(finish_flagger.billboard))
        return;
    int lap = 0;
    // The extra crossing changes the picture while the leader is still riding towards the gate
    // that ends the lap. Without standings the lap stays 0.
    if (race.standings_count > 0)
        lap = timing_laps_completed(race.standings[0].crossings + 1);  // counted with the leader's next gate
    int picture = 0;
    if (lap >= race.final_lap)
        picture = 3;
    else if (lap == race.final_lap - 1)
        picture = 2;
    else if (lap == race.halfway_lap)
        picture = 1;
    set_flagger_texture(finish_flagger.billboard, finish_flagger.textures[picture]);
}

// Marks the gate ahead of each rider in a mishap, then gives each corner flagger its warning
// picture if one of its gates is marked.
void update_gate_warnings(int first_lap, int per_lap)
{
    // Warnings are rebuilt from nothing each time, so a mark lasts no longer than the mishap
    // behind it.
    for (int g = 0; g < track_timing.gate_count; g++)
        track_timing.gates[g].warning = 0;
    const int entries = first_lap + per_lap;
    for (int s = 0; s < race.standings_count && s < MAX_BIKES; s++) {
        const int slot = race.standings[s].slot;
        if (slot < 0 || slot >= MAX_BIKES || !race.bikes[slot] || !bike_in_mishap(race.bikes[slot]))
            continue;
        // The count of gates passed is also the index of the next gate. Past the first lap it
        // wraps into the single normal lap stored behind it: with 10 first-lap gates, 8 per lap
        // and 27 crossings, i = 10 + 17 % 8 = 11. Without normal laps it stays on the last
        // first-lap gate.
        int i = race.standings[s].crossings;
        if (i >= first_lap)
            i = per_lap > 0 ? first_lap + (i - first_lap) % per_lap : first_lap - 1;
        if (i < 0 || i >= entries)
            continue;
        int gate = track_timing.lap_gates[i];
        // An untimed gate is stored with LAP_GATE_UNTIMED added to its index; taking that off
        // gives the index into gates.
        if (gate >= LAP_GATE_UNTIMED)
            gate -= LAP_GATE_UNTIMED;
        if (gate >= 0 && gate < track_timing.gate_count)
            track_timing.gates[gate].warning = 1;
    }
    for (int k = 0; k < corner_flaggers.count; k++) {
        const auto *flagger = static_cast<const CornerFlagger *>(dynarray_at(&corner_flaggers, k));
        bool warn = false;
        // Entries outside the gate range are ignored, so a flagger without a valid gate never
        // warns.
        for (int gate : flagger->gates)
            warn = warn || (gate >= 0 && gate < track_timing.gate_count && track_timing.gates[gate].warning);
        if (Billboard *b = track_billboard(flagger->billboard))
            b->texture = warn ? flagger->warning_texture : flagger->texture;
    }
}

// Zeroes the counters at the start of a drawn frame, so that afterwards they describe that frame
// alone. A frame skipped for lack of pixels leaves the last figures standing.
void reset_render_stats()
{
    model_triangles_drawn = 0;
    model_vertices_drawn = 0;
    model_meshes_drawn = 0;
    billboards_drawn = 0;
    texture_switch_count = 0;
    shader_switch_count = 0;
}

// The lowest slot with a local rider and a bike, or -1. It is the point from which
// render_bike_fade measures ghosts.
int first_local_rider()
{
    for (int j = 0; j < MAX_BIKES; j++)
        if (race.rider_kind[j] == RIDER_LOCAL && race.bikes[j])
            return j;
    return -1;
}

// dReal is float or double depending on how ODE is built, hence the casts.
void body_position(dBodyID body, float out[3])
{
    const dReal *p = dBodyGetPosition(body);
    v3_set(out, static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]));
}

// The debug view of the robots' racing lines (verbose 2): every line slot
// of every first-lap section as a white strip, fading with the square of
// the distance from the eye, down to a sixteenth. Each strip goes out as a
// client array of its own (an empty slot draws nothing).
void draw_racing_lines(const float eye[3])
{
    if (!robot_lines)
        return;
    // The enable bits cover the switches below, the colour buffer bits the blend function and the
    // depth bits the write mask, so the pops at the end restore them all. The current colour is
    // not among them.
    glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glPushClientAttrib(GL_CLIENT_VERTEX_ARRAY_BIT);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_ALPHA_TEST);  // the faint lines too
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glDepthMask(GL_FALSE);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glDisableClientState(GL_NORMAL_ARRAY);
    glDisableClientState(GL_TEXTURE_COORD_ARRAY);
    // Kept outside the loops so that the storage is reused from strip to strip. A resize may move
    // it, so the pointers are handed to GL again for each strip, after filling.
    std::vector<float> positions, colours;
    for (int row = 0; row < robot_lines_first_rows; row++)
        for (const RobotLine &line : robot_lines[row].lines) {
            const int count = line.points ? line.point_count : 0;
            if (count <= 0)
                continue;
            positions.resize(static_cast<size_t>(count) * 3);
            colours.resize(static_cast<size_t>(count) * 4);
            for (int k = 0; k < count; k++) {
                const RobotLinePoint &point = line.points[k];
                const float at[3] = {point.x, point.y, point.z};
                float d[3];
                v3_sub(d, at, eye);
                // At distance 20 the alpha is 1 - 400 * 0.001 = 0.6; from about 30.6 onwards the
                // lower limit of 0.0625 holds.
                float alpha = 1.0f - v3_dot(d, d) * 0.001f;
                alpha = alpha < 0.0625f ? 0.0625f : (alpha > 1.0f ? 1.0f : alpha);
                std::copy(at, at + 3, &positions[static_cast<size_t>(k) * 3]);
                const float colour[4] = {1.0f, 1.0f, 1.0f, alpha};
                std::copy(colour, colour + 4, &colours[static_cast<size_t>(k) * 4]);
            }
            glVertexPointer(3, GL_FLOAT, 0, positions.data());
            glColorPointer(4, GL_FLOAT, 0, colours.data());
            glDrawArrays(GL_LINE_STRIP, 0, count);
        }
    glPopClientAttrib();
    glPopAttrib();
    // Drawing with a colour array leaves the current colour undefined, so it is set to white
    // again.
    glColor4f(1.0f, 1.0f, 1.0f, 1.0f);
}

}  // namespace

void render_update_flaggers()
{
    const int first_lap = track_timing.first_lap_gates, per_lap = track_timing.lap_gate_count;
    // lap_gates holds the first lap's entries followed by those of one normal lap, so its length
    // is the sum of the two counts.
    if (first_lap + per_lap == 0 || !track_timing.lap_gates)
        return;
    update_start_flagger();
    update_finish_flagger();
    update_gate_warnings(first_lap, per_lap);
}

float render_bike_fade(int slot, int host)
{
    if (slot < 0 || slot >= MAX_BIKES || !race.bikes[slot])
        return 1.0f;
    // Offline, the remote kind is treated as a replay ghost; with a socket open it is a network
    // rider. Other kinds are opaque.
    if (race.rider_kind[slot] != RIDER_REMOTE)
        return 1.0f;
    if (net.socket == -1) {
        if (host < 0 || host >= MAX_BIKES || !race.bikes[host])
            return 1.0f;
        // The test is written as a negation so that a NaN distance also ends up opaque.
        const float g = static_cast<float>(settings.ghost_fade_distance.value);
        // No fading distance: ghosts stay opaque rather than divide by zero.
        if (!(g > 0.0f))
            return 1.0f;
        float a[3], b[3];
        body_position(bike_get_frame_body(race.bikes[slot]), a);
        body_position(bike_get_frame_body(race.bikes[host]), b);
        // The fade runs from half the set distance to the full one: with g = 20, a ghost 10 away
        // gets 0, at 15 it gets 0.5 and from 20 on 1.
        return clampf((v3_distance(a, b) - g * 0.5f) / (g - g * 0.5f), 0.0f, 1.0f);
    }
    if (slot != net.client_id && static_cast<float>(race.tick - net.last_state_tick[slot]) * DT >= 1.0f)
        return 0.0f;
    return 1.0f;
}

// The rotation must be orthonormal, because its transpose is used as its inverse below.
void render_world(const float position[3], const float rotation[9], int viewed_slot)
{
    // A minimised window, or one without height, has nothing to draw into.
    if (game.window_width <= 0 || game.window_height <= 0)
        return;
    reset_render_stats();
    // This may start a flagger animation, so it comes before the animations are brought to the
    // same tick.
    render_update_flaggers();
    texture_anims_update(race.tick);

    // The sizes are taken from the record's arrays, as the parameters are plain pointers. The
    // velocity is not touched here: the callers have set it already.
    std::memcpy(camera.position, position, sizeof camera.position);
    std::memcpy(camera.rotation, rotation, sizeof camera.rotation);
    Terrain *terrain = game.terrain;
    if (terrain) {
        v3_copy(terrain->camera_pos, position);
        // Elements 2, 5 and 8 are the back axis; its negative is the direction of view. Both
        // fields are filled before the ground textures are updated and the terrain is drawn.
        v3_set(terrain->camera_dir, -rotation[2], -rotation[5], -rotation[8]);
        terrain_update_ground_textures(terrain);
    }

    set_projection(static_cast<float>(game.window_width), static_cast<float>(game.window_height));
    // GL reads matrices by column, so writing out the rows of the camera-to-world rotation loads
    // its transpose, which is the world-to-camera rotation.
    const GLfloat world_to_camera[16] = {
        rotation[0], rotation[1], rotation[2], 0, rotation[3], rotation[4], rotation[5], 0,
        rotation[6], rotation[7], rotation[8], 0, 0,           0,           0,           1,
    };
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(world_to_camera);
    const bool shaders = gl_caps.fragment_shader != 0;
    if (shaders) {
        float rows[3][3];
        std::memcpy(rows, rotation, sizeof rows);
        shader_set_envmat(rows);
    }
    glEnable(GL_DEPTH_TEST);
    // With GL_ALWAYS sky and terrain simply paint over what is there. Disabling the depth test
    // instead would also stop depth writes, and the objects drawn later need the terrain's depths.
    glDepthFunc(GL_ALWAYS);

    // The sky box has no floor and the terrain ends at the field's edge, so
    // a camera out there, or under the ground, sees pixels that neither
    // draws: they must not keep the frame before (or its depths). Every
    // frame starts from cleared buffers, then the sky unless --fugly.
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    if (!options.fugly)
        draw_sky();
    // Fog is switched on after the sky box, whose corners are nearly 5000 ft away, so the sky
    // keeps its own colours.
    const bool fog = fog_density > 0.0f;
    if (fog)
        glEnable(GL_FOG);

    // From here on, vertices are given in world coordinates. This has to follow the sky, which is
    // drawn around the eye.
    glTranslatef(-position[0], -position[1], -position[2]);
    if (terrain)
        terrain_draw(terrain);
    set_light();
    // Objects are now tested against the depths laid down so far. The alpha test drops fragments
    // below 0.75, so cut-out textures get clean edges without sorting.
    glDepthFunc(GL_LEQUAL);
    glEnable(GL_ALPHA_TEST);
    glAlphaFunc(GL_GEQUAL, 0.75f);

    const int host = first_local_rider();
    float fades[MAX_BIKES];
    int modes[MAX_BIKES];
    // The first pass draws the fully opaque bikes and remembers each fade and mode for the second.
    // An empty slot leaves its mode unset, so the second pass checks the bike before reading it.
    for (int j = 0; j < MAX_BIKES; j++) {
        fades[j] = 1.0f;
        if (!race.bikes[j])
            continue;
        // The viewed bike gets mode 1 or 2 depending on the hide-rider setting, the others 0. A
        // viewed_slot of -1 matches no bike.
        modes[j] = j != viewed_slot ? 0 : settings.hide_rider.index == 1 ? 1 : 2;
        fades[j] = render_bike_fade(j, host);
        // The exact comparison works because opaque bikes get the constant 1 or a value clamped to
        // it. The later pass takes fades below 1, so a bike is drawn in one pass or the other.
        if (fades[j] == 1.0f)
            bike_draw(race.bikes[j], modes[j], 1.0f);
    }
    draw_statues(position);
    // Off before the billboards and faded bikes, whose fragments with alpha under 0.75 would
    // otherwise vanish.
    glDisable(GL_ALPHA_TEST);
    if (track_objects.billboards.count > 0)
        draw_billboards(position, rotation);
    // Faded bikes come after the statues and billboards, so that they blend over them.
    for (int j = 0; j < MAX_BIKES; j++)
        if (race.bikes[j] && fades[j] < 1.0f)
            bike_draw(race.bikes[j], modes[j], fades[j]);
    if (shaders)
        shader_use(SHADER_FIXED);
    if (options.verbose == 2)
        draw_racing_lines(position);

    if (fog)
        glDisable(GL_FOG);
    glDisable(GL_LIGHTING);
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
    // The flares are drawn without the camera matrix and without being hidden by depth, so they
    // get the eye and rotation as arguments.
    glLoadIdentity();
    glDepthFunc(GL_ALWAYS);
    draw_lens_flares(position, rotation);
}

// Builds the axes from the line of sight: an eye at (0, 0, 10) looking at the origin gives back
// (0, 0, 1), right (1, 0, 0) and up (0, 1, 0).
void look_at_rotation(const float eye[3], const float target[3], float rotation[9])
{
    float back[3];
    v3_sub(back, eye, target);
    if (v3_normalise(back) == 0.0f)
        v3_set(back, 0, 0, 1);  // eye on the target: look along -z
    // This is the cross product of world up (0, 1, 0) and back, so right is horizontal and the
    // picture has no roll. It vanishes when back is vertical, which the next test catches.
    float right[3] = {back[2], 0, -back[0]};
    if (v3_normalise(right) == 0.0f) {
        // Straight above or below the target: north stays up on screen.
        v3_set(right, 1, 0, 0);
    }
    float up[3];
    v3_cross(up, back, right);
    v3_normalise(up);
    for (int i = 0; i < 3; i++) {
        rotation[i * 3 + 0] = right[i];
        rotation[i * 3 + 1] = up[i];
        rotation[i * 3 + 2] = back[i];
    }
}

void render_view_look_at(const float eye[3], const float target[3])
{
    float rotation[9];
    look_at_rotation(eye, target, rotation);
    // Set before render_world, which fills in just the position and rotation of the camera record.
    v3_set(camera.velocity, 0, 0, 0);
    render_world(eye, rotation, -1);
}

void render_view_onboard(dBodyID body, int viewed_slot)
{
    const float h = static_cast<float>(settings.first_person_height.value);
    // The eye's place in the body's own axes, blended by the height setting: 0 gives low, 1 gives
    // high and 0.5 about (0, 0.779, -0.797). The setting is not clamped here.
    const float low[3] = {0.0f, 0.5f, -0.4f}, high[3] = {0.0f, 1.058383f, -1.1933695f};
    float offset[3];
    for (int i = 0; i < 3; i++)
        offset[i] = low[i] + h * (high[i] - low[i]);
    dVector3 eye_world;
    dBodyGetRelPointPos(body, offset[0], offset[1], offset[2], eye_world);
    const float eye[3] = {static_cast<float>(eye_world[0]), static_cast<float>(eye_world[1]),
                          static_cast<float>(eye_world[2])};

    const dReal *r = dBodyGetRotation(body);  // 3 rows of 4
    // The setting is in degrees; the factor is pi / 180.
    const float a = static_cast<float>(settings.first_person_angle.value) * 0.017453292519943295f;
    const float c = std::cos(a), s = std::sin(a);
    float rotation[9];
    for (int i = 0; i < 3; i++) {
        const float r0 = static_cast<float>(r[i * 4 + 0]);
        const float r1 = static_cast<float>(r[i * 4 + 1]);
        const float r2 = static_cast<float>(r[i * 4 + 2]);
        // Turns the camera about the body's x axis, so right stays as it is. A positive angle tips
        // the view towards the body's -y: at 10 degrees it looks along about -0.174 y - 0.985 z in
        // body axes.
        rotation[i * 3 + 0] = r0;
        rotation[i * 3 + 1] = r1 * c - r2 * s;
        rotation[i * 3 + 2] = r1 * s + r2 * c;
    }
    const dReal *v = dBodyGetLinearVel(body);
    v3_set(camera.velocity, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
    render_world(eye, rotation, viewed_slot);
}

// Draws in a plane at z = -1 with the origin at the centre of the window, x from -W to W and y
// from -H to H. The projection is not set here, so a fitting one must already be in place.
void draw_loading_screen(const char *text)
{
    const float W = game.view_half_width, H = game.view_half_height;
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_ALPHA_TEST);
    glPushMatrix();
    glTranslatef(0, 0, -1);
    // Covers the whole view in black behind the title picture.
    draw_rect(0, 0, 0, 1, -W, H, W, -H);
    glDisable(GL_BLEND);
    glEnable(GL_TEXTURE_2D);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_DECAL);
    glBindTexture(GL_TEXTURE_2D, game.title_texture);
    glColor4f(1, 1, 1, 1);
    // The title is a centred square of side H, half the height of the view.
    const float half = H * 0.5f;
    glBegin(GL_QUADS);
    glTexCoord2f(0, 0);
    glVertex2f(-half, half);
    glTexCoord2f(0, 1);
    glVertex2f(-half, -half);
    glTexCoord2f(1, 1);
    glVertex2f(half, -half);
    glTexCoord2f(1, 0);
    glVertex2f(half, half);
    glEnd();
    glBindTexture(GL_TEXTURE_2D, 0);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    glDisable(GL_TEXTURE_2D);
    glPopMatrix();

    if (text && text[0]) {
        kova_log("%s\n", text);
        // The line's scale is 4 % of the full height 2H; the text starts at the left edge, one
        // such step below the top.
        const float f = 2.0f * H * 0.04f;
        glPushMatrix();
        glTranslatef(-W, H - f, -1);
        glScalef(f, f, f);
        text_draw(1, 1, 1, 1, text);
        glPopMatrix();
    }
    static const char label[] = "2010-09-04 snapshot";
    glPushMatrix();
    glTranslatef(W, -H, -1);
    glScalef(H / 16, H / 16, H / 16);
    // The width is in unscaled text units, so the shift follows the scaling; it puts the end of
    // the label on the right edge.
    glTranslatef(-text_width(label), 0, 0);
    text_draw_shadowed(0.75f, 0.75f, 0.75f, 1, label);
    glPopMatrix();
    glDisable(GL_BLEND);
    glDisable(GL_TEXTURE_2D);
}
