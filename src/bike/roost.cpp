#include "bike/roost.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/ground_contact.h"
#include "bike/physics_world.h"
#include "resources/random.h"
#include "resources/shared_state.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"
#include "terrain/terrain_shading.h"
#include "track/track_lighting.h"
#include "track/track_objects.h"

RoostClod roost_clods[ROOST_BILLBOARD_COUNT];
RoostClod *roost_free_list;
RoostClod *roost_active_list;

namespace {

// Earth is carried in whole units of 1/1020 ft, at most 255 of them.
constexpr float EARTH_UNITS = 1020.0f;
constexpr float MAX_EARTH = 0.25f;
constexpr float MAX_DEPTH = 0.1f;          // deeper contacts dig no more
constexpr float CALM_SPRAY = PI_F / 64;    // spray of a wheel not spinning against the ground
constexpr float FRONT_SPRAY_LIMIT = PI_F / 8;
constexpr float REAR_SPRAY_LIMIT = 2 * PI_F;
constexpr float SPLASH_SCALE = 0.7071068f; // half a right angle up from the ground
constexpr int MODE_ROOST = 1;
constexpr int MODE_SPLASH = 2;

bool pool_ready = false;

// Uniform numbers from the game's generator: 0..1 from 31 bits, 0..1 from
// 24 bits, and -0.5..0.5 from 24 bits.
float random_fraction31()
{
    return static_cast<float>(mt_next() & 0x7fffffffu) * (1.0f / 2147483648.0f);
}

float random_fraction24()
{
    return static_cast<float>(mt_next() & 0xffffffu) * (1.0f / 16777216.0f);
}

void random_offset(float out[3], float scale)
{
    for (int k = 0; k < 3; k++)
        out[k] = (random_fraction24() - 0.5f) * scale;
}

void ensure_pool()
{
    if (!pool_ready)
        roost_clear();
}

Billboard *clod_billboard(const RoostClod *clod)
{
    if (clod->billboard < 0 || clod->billboard >= track_objects.billboards.count || !track_objects.billboards.items)
        return nullptr;
    return track_billboard(clod->billboard);
}

float erode_share()
{
    return std::isfinite(options.erode) ? clampf(options.erode, 0.0f, 1.0f) : 0.0f;
}

// Takes earth up (negative units) or drops it where a clod starts or lands.
void move_earth(float x, float z, float units)
{
    Terrain *terrain = physics.terrain;
    const float amount = units * erode_share() / EARTH_UNITS;
    if (!terrain || amount == 0.0f)
        return;
    const TerrainLight light = {
        {lighting.sun_vector[0], lighting.sun_vector[1], lighting.sun_vector[2]},
        {lighting.sun_color[0], lighting.sun_color[1], lighting.sun_color[2]},
        {lighting.ambient[0], lighting.ambient[1], lighting.ambient[2]},
    };
    terrain_deform(terrain, &light, x, z, amount, static_cast<unsigned>(physics.tick));
}

unsigned char faded(unsigned char value, signed char fade)
{
    return static_cast<unsigned char>(clampi(value + fade, 0, 255));
}

// How many clods a roost kind throws this tick: its count, the fraction
// part taken as a chance of one more, never more than the budget.
int clod_count(float count, int budget)
{
    const float chance = random_fraction31();
    if (!(count > 0.0f))
        return 0;
    const float whole = std::floor(count);
    if (whole >= static_cast<float>(budget))
        return budget;
    const int n = static_cast<int>(whole) + (chance < count - whole ? 1 : 0);
    return n < budget ? n : budget;
}

// v turned by angle about the unit axis.
void rotate_about(float out[3], const float v[3], const float axis[3], float angle)
{
    const float c = std::cos(angle), s = std::sin(angle);
    float across[3];
    v3_cross(across, axis, v);
    const float along = v3_dot(axis, v) * (1.0f - c);
    for (int k = 0; k < 3; k++)
        out[k] = v[k] * c + across[k] * s + axis[k] * along;
}

void vector_of(const dReal *v, float out[3])
{
    v3_set(out, static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

// The n clods of a splash kind: water or mud pushed aside by the wheel's
// motion over the ground, thrown half up, half to either side.
void emit_splash(const WheelContact *c, const RoostType *type, int n, float amount)
{
    float v[3], w[3];
    vector_of(dBodyGetLinearVel(c->body), v);
    v3_add_scaled(w, v, c->normal, -v3_dot(v, c->normal));
    const float s = v3_normalise(w);
    float side[3];
    v3_cross(side, c->normal, w);
    float launch[2][3];
    for (int k = 0; k < 3; k++) {
        launch[0][k] = (c->normal[k] + side[k]) * s * SPLASH_SCALE;
        launch[1][k] = (c->normal[k] - side[k]) * s * SPLASH_SCALE;
    }
    for (int i = 0; i < n; i++) {
        const float *d = launch[((i ^ physics.tick) & 1) ? 1 : 0];
        float p[3], vel[3], r[3];
        v3_add_scaled(p, c->point, d, PHYSICS_DT * static_cast<float>(i) / static_cast<float>(n));
        random_offset(r, type->randomize);
        v3_add(vel, d, r);
        v3_scale(vel, vel, random_fraction31() * type->vscale);
        roost_spawn(p, vel, amount, type);
    }
}

// The n clods of a roost kind: dirt leaving the tread round the axle from
// the contact point, the spray wider the faster a tyre spins against the
// ground.
void emit_roost(const WheelContact *c, const RoostType *type, int n, float amount, float spray_limit)
{
    const float threshold = type->slip_threshold;
    if (!(v3_length_sq(c->point_velocity) >= threshold * threshold))
        return;
    float v[3], spin[3], centre[3], axle[3];
    vector_of(dBodyGetLinearVel(c->body), v);
    vector_of(dBodyGetAngularVel(c->body), spin);
    bike_body_position(c->body, centre);
    bike_body_vector(c->body, c->axle, axle);
    if (v3_normalise(axle) == 0.0f)
        return;
    // Turning with the spin carries the contact point up the tread the way
    // the dirt leaves it.
    if (v3_dot(spin, axle) < 0.0f)
        v3_scale(axle, axle, -1.0f);

    float spray = CALM_SPRAY;
    if (v3_dot(v, c->point_velocity) < 0.0f) {
        const float slow = type->slow_speed * type->slow_speed;
        const float fast = type->fast_speed * type->fast_speed;
        const float spin_sq = v3_length_sq(spin);
        float q = fast != slow ? (spin_sq - slow) / (fast - slow) : (spin_sq >= fast ? 1.0f : 0.0f);
        q = std::isfinite(q) ? clampf(q, 0.0f, 1.0f) : 0.0f;
        const float angle = type->slow_angle + q * (type->fast_angle - type->slow_angle);
        spray = angle < spray_limit ? angle : spray_limit;
    }

    float arm[3];
    v3_sub(arm, c->point, centre);
    for (int i = 0; i < n; i++) {
        const float theta = random_fraction24() * spray;
        float turned[3], p[3], vel[3], r[3];
        rotate_about(turned, arm, axle, theta);
        v3_add(turned, turned, centre);
        dVector3 point_vel;
        dBodyGetPointVel(c->body, turned[0], turned[1], turned[2], point_vel);
        vector_of(point_vel, vel);
        v3_add_scaled(p, turned, vel, PHYSICS_DT * static_cast<float>(i) / static_cast<float>(n));
        random_offset(r, type->randomize);
        v3_add(vel, vel, r);
        v3_scale(vel, vel, type->vscale);
        roost_spawn(p, vel, amount, type);
    }
}

void return_to_pool(RoostClod **link)
{
    RoostClod *clod = *link;
    *link = clod->next;
    clod->next = roost_free_list;
    roost_free_list = clod;
}

}  // namespace

void roost_clear()
{
    for (int k = 0; k < ROOST_BILLBOARD_COUNT; k++) {
        RoostClod *clod = &roost_clods[k];
        *clod = RoostClod{};
        clod->billboard = k;
        clod->next = k + 1 < ROOST_BILLBOARD_COUNT ? &roost_clods[k + 1] : nullptr;
        if (Billboard *b = clod_billboard(clod))
            b->texture = 0;
    }
    roost_free_list = &roost_clods[0];
    roost_active_list = nullptr;
    pool_ready = true;
}

void bike_emit_wheel_particles(Bike *bike, int contacts_valid)
{
    if (!bike)
        return;
    const int frequency = clampi(options.roost_frequency, 0, 1000);
    const int budget = frequency / 100 + (mt_next() % 100 < static_cast<unsigned>(frequency % 100) ? 1 : 0);
    if (budget <= 0)
        return;
    wheel_emit_particles(&bike->front_contact, contacts_valid, budget, FRONT_SPRAY_LIMIT);
    wheel_emit_particles(&bike->rear_contact, contacts_valid, budget, REAR_SPRAY_LIMIT);
}

void wheel_emit_particles(WheelContact *contact, int contacts_valid, int budget, float spray_limit)
{
    const Terrain *terrain = physics.terrain;
    if (!contact || !contact->body || !terrain || budget <= 0)
        return;
    if (!contacts_valid) {
        float point[3], normal[3], depth;
        if (collide_torus_terrain(terrain, contact, point, normal, &depth)) {
            v3_copy(contact->point, point);
            v3_copy(contact->normal, normal);
            contact->depth = depth;
            dVector3 point_vel;
            dBodyGetPointVel(contact->body, point[0], point[1], point[2], point_vel);
            vector_of(point_vel, contact->point_velocity);
        } else {
            contact->depth = 0;
        }
    }
    if (!(contact->depth > 0.0f) || !v3_finite(contact->point))
        return;

    const RoostType *kinds = terrain->tile_roost[terrain_tile_type_at(terrain, contact->point[0], contact->point[2])];
    const float depth = contact->depth < MAX_DEPTH ? contact->depth : MAX_DEPTH;
    for (int s = 0; s < TILE_ROOST_TYPES && kinds[s].mode != 0; s++) {
        const RoostType *type = &kinds[s];
        const int n = clod_count(type->count, budget);
        if (type->mode == MODE_SPLASH)
            emit_splash(contact, type, n, type->dig * depth);
        else if (type->mode == MODE_ROOST)
            emit_roost(contact, type, n, type->dig * depth, spray_limit);
    }
}

int roost_spawn(const float p[3], const float v[3], float amount, const RoostType *type)
{
    ensure_pool();
    RoostClod *clod = roost_free_list;
    if (!clod || !type || !v3_finite(p) || !v3_finite(v))
        return 0;
    roost_free_list = clod->next;
    v3_copy(clod->pos, p);
    v3_copy(clod->vel, v);
    clod->type = type;
    const float earth = amount > 0.0f ? (amount < MAX_EARTH ? amount : MAX_EARTH) : 0.0f;
    clod->amount = static_cast<unsigned char>(clampi(static_cast<int>(earth * EARTH_UNITS), 0, 255));
    move_earth(p[0], p[2], -static_cast<float>(clod->amount));
    if (Billboard *b = clod_billboard(clod)) {
        v3_copy(b->position, p);
        b->height = type->size;
        b->texture = type->texture;
        b->color[0] = type->r;
        b->color[1] = type->g;
        b->color[2] = type->b;
        b->color[3] = type->a;
    }
    clod->next = roost_active_list;
    roost_active_list = clod;
    return 1;
}

void roost_update()
{
    ensure_pool();
    const Terrain *terrain = physics.terrain;
    const float dt = PHYSICS_DT;
    RoostClod **link = &roost_active_list;
    while (RoostClod *clod = *link) {
        const RoostType *type = clod->type;
        bool lands = false, lost = !terrain || !type;
        if (!lost) {
            float pos[3], vel[3];
            v3_add_scaled(pos, clod->pos, clod->vel, dt);
            v3_add_scaled(vel, clod->vel, clod->vel, -dt * type->drag);
            vel[1] -= PHYSICS_GRAVITY * dt;
            // A clod that runs off to infinity (or a kind with numbers that
            // are not finite) stops where it was last seen.
            lost = !v3_finite(pos) || !v3_finite(vel);
            if (!lost) {
                v3_copy(clod->pos, pos);
                v3_copy(clod->vel, vel);
            }
        }
        Billboard *b = clod_billboard(clod);
        if (!lost) {
            if (b) {
                v3_copy(b->position, clod->pos);
                const float height = b->height + dt * type->grow;
                if (std::isfinite(height))
                    b->height = height;
                b->color[0] = faded(b->color[0], type->fade_r);
                b->color[1] = faded(b->color[1], type->fade_g);
                b->color[2] = faded(b->color[2], type->fade_b);
                b->color[3] = faded(b->color[3], type->fade_a);
            }
            // Rising clods fly on; a falling one lands once it is below the
            // ground.
            lands = clod->vel[1] < 0.0f && terrain_height_at(terrain, clod->pos[0], clod->pos[2]) > clod->pos[1];
        }
        if (!lost && !lands) {
            link = &clod->next;
            continue;
        }
        if (b)
            b->texture = 0;
        // The earth goes back to the ground: where the clod lands, or where
        // a lost one was last seen, so none is lost with it.
        move_earth(clod->pos[0], clod->pos[2], static_cast<float>(clod->amount));
        return_to_pool(link);
    }
}

int roost_active_count()
{
    int n = 0;
    for (const RoostClod *clod = roost_active_list; clod; clod = clod->next)
        n++;
    return n;
}
