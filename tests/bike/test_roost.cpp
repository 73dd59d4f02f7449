// Roost as a rider sees it: a bike launched at full throttle on flat dirt
// spins its rear wheel and throws clods that fly behind it and land there;
// with erosion the ground is dug where they leave and built up where they
// land, by the earth each carries; the tile's roost kinds, the density
// setting and the spray of a spinning or skidding wheel decide how many fly
// and where; the pool of clods never grows and never loses one, clods that
// stop being finite go straight back, and two runs throw the same dirt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bike/bike.h"
#include "bike/bike_controls.h"
#include "bike/physics_world.h"
#include "bike/roost.h"
#include "common/bike_scene_fixture.h"
#include "resources/random.h"
#include "resources/shared_state.h"
#include "resources/vec3.h"
#include "terrain/terrain.h"
#include "terrain/tiles.h"
#include "track/track_objects.h"

namespace {

constexpr float GROUND = 10;
// Mid-field, so that the dirt thrown behind lands inside it.
constexpr float START_X = 640, START_Z = 1000;
constexpr const char *MODEL = "crf250(2009)";

// Earth is counted in 1/1020 ft, up to 255 of them a clod.
float earth_of(float amount)
{
    const float capped = amount > 0 ? std::fmin(amount, 0.25f) : 0;
    return static_cast<float>(static_cast<int>(capped * 1020)) / 1020;
}

int index_of(const RoostClod *clod)
{
    return static_cast<int>(clod - roost_clods);
}

// Every clod on exactly one list, and the two lists together the pool.
::testing::AssertionResult pool_whole()
{
    std::vector<int> seen(ROOST_BILLBOARD_COUNT, 0);
    int count = 0;
    for (RoostClod *list : {roost_free_list, roost_active_list})
        for (const RoostClod *c = list; c && count <= ROOST_BILLBOARD_COUNT; c = c->next, count++) {
            const int k = index_of(c);
            if (k < 0 || k >= ROOST_BILLBOARD_COUNT)
                return ::testing::AssertionFailure() << "a list holds a record outside the pool";
            if (seen[static_cast<size_t>(k)]++)
                return ::testing::AssertionFailure() << "clod " << k << " is listed twice";
        }
    if (count != ROOST_BILLBOARD_COUNT)
        return ::testing::AssertionFailure() << count << " clods listed";
    return ::testing::AssertionSuccess();
}

// What one tick threw and what landed in it.
struct TickDirt {
    std::vector<int> thrown;  // clods started this tick
    std::vector<int> landed;  // clods back in the pool after this tick
    float rear_centre[3];     // the rear wheel's centre when they were thrown
};

class Roost : public ::testing::Test {
protected:
    testscene::ScenePtr scene;
    StartOptions saved_options{};

    void SetUp() override
    {
        saved_options = options;
        scene = testscene::flat_scene(GROUND);
        ASSERT_TRUE(scene);
        mt_seed(29);
        options.roost_frequency = 1000;
        options.erode = 0;
        roost_clear();
    }
    void TearDown() override
    {
        roost_clear();  // no clod keeps a kind of a ground that goes
        options = saved_options;
        scene.reset();
    }

    Terrain *ground() { return scene->terrain; }

    // The kinds of dirt of the flat scene's one tile type; a count of 0
    // leaves the slot empty.
    void set_kinds(std::initializer_list<float> counts, int mode = 1)
    {
        RoostType *slots = ground()->tile_roost[0];
        int s = 0;
        for (float count : counts) {
            slots[s] = roost_type_default(count > 0 ? mode : 0, 0);
            slots[s].count = count;
            s++;
        }
        for (; s < TILE_ROOST_TYPES; s++)
            slots[s].mode = 0;
    }

    // A bike settled on the ground, then held at full throttle.
    Bike *launch()
    {
        Bike *bike = bike_scene_add(scene.get(), MODEL, START_X, START_Z, 0);
        bike_scene_run(scene.get(), 128);
        bike_set_throttle(bike, 1);
        return bike;
    }

    // One tick in the race's order: collisions, wheel particles, world
    // step and control steps, then the clods move. `remote` drops the
    // bike's own contacts as a bike driven by received states has none.
    TickDirt tick(Bike *bike, bool remote = false, bool contacts_valid = true)
    {
        TickDirt dirt;
        bike_scene_collide(scene.get());
        if (remote) {
            bike->front_contact.depth = 0;
            bike->rear_contact.depth = 0;
        }
        bike_body_position(bike->bodies[BIKE_BODY_REAR_WHEEL], dirt.rear_centre);
        const int before = roost_active_count();
        bike_emit_wheel_particles(bike, contacts_valid ? 1 : 0);
        const RoostClod *c = roost_active_list;
        for (int i = roost_active_count() - before; i > 0; i--, c = c->next)
            dirt.thrown.push_back(index_of(c));
        bike_scene_advance(scene.get());
        dirt.landed = update();
        return dirt;
    }

    // roost_update, and the clods it sent back to the pool.
    static std::vector<int> update()
    {
        std::vector<char> flying(ROOST_BILLBOARD_COUNT, 0);
        for (const RoostClod *c = roost_active_list; c; c = c->next)
            flying[static_cast<size_t>(index_of(c))] = 1;
        roost_update();
        for (const RoostClod *c = roost_active_list; c; c = c->next)
            flying[static_cast<size_t>(index_of(c))] = 0;
        std::vector<int> back;
        for (int k = 0; k < ROOST_BILLBOARD_COUNT; k++)
            if (flying[static_cast<size_t>(k)])
                back.push_back(k);
        return back;
    }

    // Runs the clods alone until every one has landed (at most 30 s).
    static void land_all()
    {
        for (int t = 0; t < 30 * TICK_RATE_PHYSICS && roost_active_list; t++)
            roost_update();
        ASSERT_EQ(roost_active_list, nullptr) << "clods still flying after 30 s";
    }

    // The heights of the field, for before and after.
    std::vector<float> heights() const
    {
        const Terrain *t = scene->terrain;
        return std::vector<float>(t->heights, t->heights + static_cast<size_t>(t->size) * t->size);
    }
    // The ground's volume around world (x, z): the sum over the vertices
    // up to three steps away (a bump reaches two) of their height change
    // from `before`, in feet x vertices.
    double volume_change_near(const std::vector<float> &before, float x, float z) const
    {
        const Terrain *t = scene->terrain;
        const int cx = static_cast<int>(std::floor(x / t->spacing)), cz = static_cast<int>(std::floor(z / t->spacing));
        double sum = 0;
        for (int j = cz - 3; j <= cz + 4; j++)
            for (int i = cx - 3; i <= cx + 4; i++) {
                const size_t v = static_cast<size_t>(i) + static_cast<size_t>(j) * static_cast<size_t>(t->size);
                sum += static_cast<double>(t->heights[v]) - static_cast<double>(before[v]);
            }
        return sum;
    }
    double total_change(const std::vector<float> &before) const
    {
        double sum = 0;
        for (size_t v = 0; v < before.size(); v++)
            sum += static_cast<double>(scene->terrain->heights[v]) - static_cast<double>(before[v]);
        return sum;
    }
};

// The rear wheel spins up at full throttle while the front one rolls: every
// clod comes off the rear tyre (no farther from the wheel's centre than the
// contact, plus up to a tick's flight at its speed before the random
// scatter), every tick of wheelspin throws the kinds' full count
// (the generated dirt has two kinds, 10 and 3), the clods leave the tyre
// backwards and upwards, and every one lands behind the rear wheel.
TEST_F(Roost, ASpinningRearWheelThrowsClodsBehindTheBike)
{
    Bike *bike = launch();
    const RoostType *kinds = ground()->tile_roost[0];
    ASSERT_EQ(kinds[0].mode, 1);
    ASSERT_EQ(kinds[1].mode, 1);
    ASSERT_EQ(kinds[2].mode, 0);
    const int per_tick = static_cast<int>(kinds[0].count + kinds[1].count);
    const float outer = bike->rear_contact.tyre_radius + bike->rear_contact.tube_radius;
    const float scatter = kinds[0].randomize * std::sqrt(3.0f) / 2;

    int spinning_ticks = 0, thrown = 0, landed = 0, landed_behind = 0;
    double backward = 0, upward = 0;
    for (int t = 0; t < 3 * TICK_RATE_PHYSICS; t++) {
        const TickDirt dirt = tick(bike);
        float forward[3];
        const float ahead[3] = {0, 0, -1};
        bike_body_vector(bike->bodies[BIKE_BODY_FRAME], ahead, forward);
        const WheelContact &rear = bike->rear_contact;
        if (rear.depth > 0 && v3_length(rear.point_velocity) >= kinds[0].slip_threshold) {
            spinning_ticks++;
            EXPECT_EQ(static_cast<int>(dirt.thrown.size()), per_tick) << "tick " << t;
        }
        float frame_velocity[3];
        bike_body_velocity(bike->bodies[BIKE_BODY_FRAME], frame_velocity);
        for (int k : dirt.thrown) {
            const RoostClod &c = roost_clods[k];
            EXPECT_LT(v3_distance(c.pos, dirt.rear_centre), outer + (v3_length(c.vel) + scatter) * PHYSICS_DT)
                << "clod " << k;
            float relative[3];
            v3_sub(relative, c.vel, frame_velocity);
            backward -= v3_dot(relative, forward);
            upward += relative[1];
            thrown++;
        }
        for (int k : dirt.landed) {
            float from_rear[3];
            v3_sub(from_rear, roost_clods[k].pos, rear.point);
            landed_behind += v3_dot(from_rear, forward) < 0;
            landed++;
        }
    }
    EXPECT_GT(spinning_ticks, 2 * TICK_RATE_PHYSICS);
    ASSERT_GT(thrown, 0);
    // The tread leaves the ground backwards and turns upwards round the
    // back of the tyre: on average the clods go both ways faster than the
    // slip threshold.
    EXPECT_GT(backward / thrown, kinds[0].slip_threshold);
    EXPECT_GT(upward / thrown, kinds[0].slip_threshold);
    EXPECT_GT(landed, thrown / 2);
    EXPECT_EQ(landed_behind, landed);
}

// How much dirt flies: the density setting gives a budget of clods per
// wheel, kind and tick (1000 gives 10; 150 gives 1 and a second in half the
// ticks), a kind's count of 2.5 throws 2 or 3 clods (half and half), a tile
// whose first slot is empty throws nothing even with later kinds, and a bike
// driven by received states has its wheels tested against the ground here
// while one whose own contacts say it is in the air throws nothing.
TEST_F(Roost, TheTilesKindsAndTheDensitySayHowMuchFlies)
{
    struct Case {
        const char *name;
        int frequency;
        std::initializer_list<float> counts;
        bool remote, contacts_valid;
        int fewest, most;
        float mean;
    };
    const Case cases[] = {
        {"one kind of ten", 1000, {10}, false, true, 10, 10, 10},
        {"two kinds", 1000, {10, 3}, false, true, 13, 13, 13},
        {"count of 2.5", 1000, {2.5f}, false, true, 2, 3, 2.5f},
        {"density 150", 150, {10}, false, true, 1, 2, 1.5f},
        {"density 50", 50, {10}, false, true, 0, 1, 0.5f},
        {"density 0", 0, {10}, false, true, 0, 0, 0},
        {"first slot empty", 1000, {0, 10, 10}, false, true, 0, 0, 0},
        {"no kinds", 1000, {}, false, true, 0, 0, 0},
        {"received states", 1000, {10}, true, false, 10, 10, 10},
        {"own contacts in the air", 1000, {10}, true, true, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        options.roost_frequency = c.frequency;
        set_kinds(c.counts);
        Bike *bike = launch();
        int ticks = 0, total = 0, fewest = 1 << 30, most = -1;
        for (int t = 0; t < 2 * TICK_RATE_PHYSICS; t++) {
            const TickDirt dirt = tick(bike, c.remote, c.contacts_valid);
            const WheelContact &rear = bike->rear_contact;
            float touching[3], normal[3], depth;
            if (!collide_torus_terrain(ground(), &rear, touching, normal, &depth) ||
                v3_length(rear.point_velocity) < 4.0f)
                continue;  // the rear tyre neither on the ground nor spinning
            const int n = static_cast<int>(dirt.thrown.size());
            ticks++;
            total += n;
            fewest = std::min(fewest, n);
            most = std::max(most, n);
        }
        ASSERT_GT(ticks, TICK_RATE_PHYSICS);
        EXPECT_EQ(fewest, c.fewest);
        EXPECT_EQ(most, c.most);
        // Three standard deviations of a coin toss a tick.
        EXPECT_NEAR(static_cast<float>(total) / static_cast<float>(ticks), c.mean, 1.5f / std::sqrt(ticks));
        EXPECT_TRUE(pool_whole());
    }
}

// A wheel body of its own on the flat ground, spinning and moving as a case
// asks, for the spray of one roost kind without random scatter.
struct TestWheel {
    dBodyID body;
    WheelContact contact;
};

TestWheel make_wheel(float radius, const float velocity[3], const float spin[3])
{
    TestWheel w{};
    w.body = dBodyCreate(physics.world);
    dBodySetPosition(w.body, START_X, GROUND + radius, START_Z);
    dBodySetLinearVel(w.body, velocity[0], velocity[1], velocity[2]);
    dBodySetAngularVel(w.body, spin[0], spin[1], spin[2]);
    WheelContact &c = w.contact;
    c.body = w.body;
    v3_set(c.axle, 1, 0, 0);
    c.tyre_radius = radius;
    c.tube_radius = 0.25f;
    v3_set(c.point, START_X, GROUND, START_Z);
    v3_set(c.normal, 0, 1, 0);
    c.depth = 0.05f;
    dVector3 pv;
    dBodyGetPointVel(w.body, c.point[0], c.point[1], c.point[2], pv);
    v3_set(c.point_velocity, static_cast<float>(pv[0]), static_cast<float>(pv[1]), static_cast<float>(pv[2]));
    return w;
}

// The spray round the axle. A wheel moving forward (-z) while its tyre spins
// backwards against the ground throws from the contact point up to an angle
// that narrows from slow_angle to fast_angle as the spin grows from
// slow_speed to fast_speed, never past the wheel's limit (pi/8 for a front
// wheel, a turn for a rear one); a sliding wheel whose tread does not run
// against its motion sprays only pi/64. The dirt always leaves on the side
// the tread runs to: behind a wheel driving forward.
TEST_F(Roost, TheSprayWidensWithSpinAgainstTheGround)
{
    const float radius = 1;
    const RoostType defaults = roost_type_default(1, 0);
    auto narrowing = [&](float spin) {
        const float q = std::fmin(spin * spin / (defaults.fast_speed * defaults.fast_speed), 1.0f);
        return defaults.slow_angle + q * (defaults.fast_angle - defaults.slow_angle);
    };
    struct Case {
        const char *name;
        float speed;  // ft/s forward
        float spin;   // rad/s, the tread at the ground running backwards
        float limit;
        float spray;  // widest angle expected
    };
    const Case cases[] = {
        {"rear wheel spinning", 5, 30, 2 * PI_F, narrowing(30)},
        {"rear wheel spinning past fast_speed", 5, 80, 2 * PI_F, defaults.fast_angle},
        {"rear wheel barely rolling on", 0.5f, 5, 2 * PI_F, narrowing(5)},
        {"front wheel spinning", 5, 30, PI_F / 8, PI_F / 8},
        {"wheel sliding nearly locked", 20, 2, 2 * PI_F, PI_F / 64},
    };
    RoostType kind = defaults;
    kind.randomize = 0;
    kind.count = 10;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const float velocity[3] = {0, 0, -c.speed}, spin[3] = {-c.spin, 0, 0};
        TestWheel wheel = make_wheel(radius, velocity, spin);
        ground()->tile_roost[0][0] = kind;
        ground()->tile_roost[0][1].mode = 0;
        float widest = 0;
        int clods = 0;
        for (int call = 0; call < 60; call++) {
            roost_clear();
            wheel_emit_particles(&wheel.contact, 1, 10, c.limit);
            for (const RoostClod *clod = roost_active_list; clod; clod = clod->next, clods++) {
                // The tread point a clod left from: its velocity is the
                // wheel's there, v + w x r, so r = -w x (vel - v) / |w|².
                float slip[3], r[3];
                v3_sub(slip, clod->vel, velocity);
                v3_cross(r, spin, slip);
                v3_scale(r, r, -1 / (c.spin * c.spin));
                const float angle = std::atan2(r[2], -r[1]);
                EXPECT_GE(angle, -1e-4f) << "dirt thrown forward of the contact";
                widest = std::max(widest, angle);
            }
        }
        EXPECT_EQ(clods, 600);
        EXPECT_LE(widest, c.spray + 1e-3f);
        EXPECT_GE(widest, c.spray * 0.97f);
        dBodyDestroy(wheel.body);
    }
}

// A splash kind throws whether or not the tyre slips: from a wheel running
// at s ft/s the drops leave at 45 degrees up to either side of its path,
// alternating sides, no faster than s and with nothing along the path.
TEST_F(Roost, ASplashFliesToBothSidesOfTheWheelsPath)
{
    const float speed = 20, radius = 1;
    const float velocity[3] = {0, 0, -speed}, rolling[3] = {-speed / radius, 0, 0};
    TestWheel wheel = make_wheel(radius, velocity, rolling);
    ASSERT_LT(v3_length(wheel.contact.point_velocity), 0.01f);
    RoostType splash = roost_type_default(2, 0);
    splash.randomize = 0;
    splash.count = 8;
    ground()->tile_roost[0][0] = splash;
    ground()->tile_roost[0][1].mode = 0;
    int left = 0, right = 0;
    for (int call = 0; call < 20; call++) {
        physics.tick = call;
        roost_clear();
        wheel_emit_particles(&wheel.contact, 1, 10, 2 * PI_F);
        int here[2] = {0, 0};
        for (const RoostClod *c = roost_active_list; c; c = c->next) {
            EXPECT_NEAR(c->vel[2], 0, 1e-3f);
            EXPECT_NEAR(c->vel[1], std::fabs(c->vel[0]), 1e-3f);
            EXPECT_LE(v3_length(c->vel), speed + 1e-3f);
            here[c->vel[0] > 0]++;
        }
        EXPECT_EQ(here[0], 4);
        EXPECT_EQ(here[1], 4);
        left += here[0];
        right += here[1];
    }
    EXPECT_EQ(left + right, 160);
    dBodyDestroy(wheel.body);
}

// With erosion each clod takes its earth (dig x contact depth, at most 0.25
// ft, in steps of 1/1020) from the ground where it starts and drops it where
// it lands: the ground's volume falls by that much round the start and rises
// by as much round the landing, in proportion to the erosion setting.
TEST_F(Roost, AClodMovesItsEarthFromWhereItStartsToWhereItLands)
{
    struct Case {
        float erode, amount;
    };
    const Case cases[] = {{1, 0.25f}, {1, 0.5f}, {1, 0.1f}, {0.5f, 0.2f}, {0, 0.25f}, {1, -1}, {1, 0}};
    RoostType kind = roost_type_default(1, 0);
    for (const Case &c : cases) {
        SCOPED_TRACE("erode " + std::to_string(c.erode) + ", amount " + std::to_string(c.amount));
        options.erode = c.erode;
        const std::vector<float> before = heights();
        const float start[3] = {START_X, GROUND + 0.5f, START_Z}, throw_velocity[3] = {0, 16, 24};
        ASSERT_EQ(roost_spawn(start, throw_velocity, c.amount, &kind), 1);
        const float moved = earth_of(c.amount) * c.erode;
        EXPECT_NEAR(volume_change_near(before, start[0], start[2]), -moved, 1e-4);
        const RoostClod *clod = roost_active_list;
        land_all();
        EXPECT_GT(clod->pos[2] - start[2], 12.0f) << "too short a flight to tell the two places apart";
        EXPECT_LT(clod->pos[1], terrain_height_at(ground(), clod->pos[0], clod->pos[2]) + 0.5f);
        EXPECT_NEAR(volume_change_near(before, clod->pos[0], clod->pos[2]), moved, 1e-4);
        EXPECT_NEAR(total_change(before), 0, 1e-4);
        if (c.erode == 0 || moved == 0) {
            EXPECT_EQ(heights(), before);
        }
    }
}

// A race's worth of roost: with erosion the spinning wheel digs a hollow
// where it spins and the clods build the ground up behind it, all the earth
// accounted for; without erosion the ground never changes.
TEST_F(Roost, ASpinningWheelDigsItsTrackAndBuildsUpBehind)
{
    for (float erode : {1.0f, 0.0f}) {
        SCOPED_TRACE("erode " + std::to_string(erode));
        TearDown();
        SetUp();
        options.erode = erode;
        const std::vector<float> before = heights();
        Bike *bike = launch();
        float carried = 0;
        for (int t = 0; t < 2 * TICK_RATE_PHYSICS; t++)
            for (int k : tick(bike).thrown)
                carried += static_cast<float>(roost_clods[k].amount) / 1020;
        land_all();
        EXPECT_GT(carried, 0);
        if (erode == 0) {
            EXPECT_EQ(heights(), before);
            continue;
        }
        // Lowest and highest ground, and where they are along the path.
        const Terrain *t = ground();
        float lowest = GROUND, highest = GROUND, lowest_z = 0, highest_z = 0;
        for (size_t v = 0; v < before.size(); v++) {
            const float h = t->heights[v];
            const float z = static_cast<float>(v / static_cast<size_t>(t->size)) * t->spacing;
            if (h < lowest)
                lowest = h, lowest_z = z;
            if (h > highest)
                highest = h, highest_z = z;
        }
        EXPECT_LT(lowest, GROUND - 0.01f);
        EXPECT_GT(highest, GROUND + 0.01f);
        EXPECT_GT(highest_z, lowest_z) << "the dirt piles up behind the hollow (the bike rides towards -z)";
        // Dug and built: the volume moved is the earth carried, less what
        // fell back onto ground being dug.
        double dug = 0;
        for (size_t v = 0; v < before.size(); v++)
            dug += std::fmin(0.0, static_cast<double>(t->heights[v]) - before[v]);
        EXPECT_LT(-dug, carried + 1e-3);
        EXPECT_GT(-dug, carried * 0.25);
        EXPECT_NEAR(total_change(before), 0, 1e-3 + 1e-5 * carried);
    }
}

// The pool holds 2000 clods and no more: a wheel throwing forty a tick of
// long-flying dirt fills it, then new clods are simply not made; every clod
// stays on exactly one list throughout; when they have all landed the pool
// is whole again and the wheel throws anew from it.
TEST_F(Roost, ThePoolStaysBoundedAndRecycles)
{
    set_kinds({10, 10, 10, 10});
    for (int s = 0; s < TILE_ROOST_TYPES; s++) {
        ground()->tile_roost[0][s].vscale = 3;
        ground()->tile_roost[0][s].drag = 0;
    }
    Bike *bike = launch();
    int full_ticks = 0, spawned = 0;
    for (int t = 0; t < 2 * TICK_RATE_PHYSICS; t++) {
        spawned += static_cast<int>(tick(bike).thrown.size());
        ASSERT_TRUE(pool_whole()) << "tick " << t;
        ASSERT_LE(roost_active_count(), ROOST_BILLBOARD_COUNT);
        full_ticks += roost_free_list == nullptr;
    }
    EXPECT_GT(full_ticks, 0) << "the pool never filled";
    if (!roost_free_list) {
        const float p[3] = {START_X, GROUND, START_Z}, v[3] = {0, 1, 0};
        EXPECT_EQ(roost_spawn(p, v, 0.1f, &ground()->tile_roost[0][0]), 0);
        EXPECT_TRUE(pool_whole());
    }

    bike_set_throttle(bike, 0);
    land_all();
    EXPECT_TRUE(pool_whole());
    EXPECT_EQ(roost_active_count(), 0);
    bike_set_throttle(bike, 1);
    int again = 0;
    for (int t = 0; t < TICK_RATE_PHYSICS; t++)
        again += static_cast<int>(tick(bike).thrown.size());
    EXPECT_GT(again, ROOST_BILLBOARD_COUNT / 2);
    EXPECT_GT(spawned + again, ROOST_BILLBOARD_COUNT * 3 / 2);
    EXPECT_TRUE(pool_whole());
}

// A clod that is not finite never flies: one started at a point or with a
// speed that is not finite is refused without taking a clod or any earth;
// one of a kind whose drag is not finite, or that runs off towards infinity,
// is back in the pool after the tick that would have made it so, its earth
// dropped where it was last seen.
TEST_F(Roost, ClodsThatAreNotFiniteGoBackAtOnce)
{
    const float inf = INFINITY, nan = NAN;
    struct Case {
        const char *name;
        float pos[3], vel[3];
        float drag;
        int started;
        int ticks;  // until the clod would stop being finite
    };
    const Case cases[] = {
        {"position not a number", {START_X, nan, START_Z}, {0, 10, 0}, 0.5f, 0, 0},
        {"infinite velocity", {START_X, GROUND, START_Z}, {inf, 10, 0}, 0.5f, 0, 0},
        {"drag not a number", {START_X, GROUND, START_Z}, {0, 10, 0}, nan, 1, 1},
        {"drag running away", {START_X, GROUND, START_Z}, {0, 10, 0}, -1e30f, 1, 2},
        {"flying off to infinity", {START_X, 3.4e38f, START_Z}, {0, 1e38f, 0}, 0, 1, 1},
    };
    options.erode = 1;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RoostType kind = roost_type_default(1, 0);
        kind.drag = c.drag;
        const std::vector<float> before = heights();
        EXPECT_EQ(roost_spawn(c.pos, c.vel, 0.25f, &kind), c.started);
        for (int t = 0; t < c.ticks; t++) {
            EXPECT_EQ(roost_active_count(), 1) << "tick " << t;
            roost_update();
        }
        EXPECT_EQ(roost_active_count(), 0);
        EXPECT_TRUE(pool_whole());
        EXPECT_NEAR(total_change(before), 0, 1e-4);
        for (const RoostClod &clod : roost_clods) {
            ASSERT_TRUE(v3_finite(clod.pos));
            ASSERT_TRUE(v3_finite(clod.vel));
        }
    }
}

// Two runs from the same seed throw the same clods the same way and leave
// the same ground.
TEST_F(Roost, TwoRunsThrowTheSameDirt)
{
    struct Run {
        std::vector<float> clods;  // pos and vel of every clod
        std::vector<int> order;    // the active list
        std::vector<float> ground;
    };
    auto run = [&] {
        TearDown();
        SetUp();
        options.erode = 1;
        Bike *bike = launch();
        for (int t = 0; t < 2 * TICK_RATE_PHYSICS; t++)
            tick(bike);
        Run r;
        for (const RoostClod &c : roost_clods) {
            r.clods.insert(r.clods.end(), c.pos, c.pos + 3);
            r.clods.insert(r.clods.end(), c.vel, c.vel + 3);
            r.clods.push_back(c.amount);
        }
        for (const RoostClod *c = roost_active_list; c; c = c->next)
            r.order.push_back(index_of(c));
        r.ground = heights();
        return r;
    };
    const Run a = run(), b = run();
    ASSERT_GT(a.order.size(), 100u);
    EXPECT_TRUE(std::memcmp(a.clods.data(), b.clods.data(), a.clods.size() * sizeof(float)) == 0);
    EXPECT_EQ(a.order, b.order);
    EXPECT_TRUE(a.ground == b.ground);
}

}  // namespace
