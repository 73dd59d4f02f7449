/*
 * Exercises the loading of collision shapes from small text files and the two kinds of instance
 * made from them. A test writes a file with shape_file and asks for it by its "@" name; the parsed
 * shape goes into a cache, and each instance points back to it through base. Private instances
 * carry their own spheres, while shared ones all use a single placement array. Callers release an
 * instance with free and leave the cached shape alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "data_folder_fixture.h"
#include "resources/shape.h"

namespace {

using testdata::DataFolders;

class ShapeFiles : public DataFolders {
protected:
    // Returns the name the loader expects, so "share.shp" becomes "@share.shp". The file index is
    // not reset here; a test that rewrites a file does that itself.
    std::string shape_file(const std::string &name, const std::string &text)
    {
        testdata::write_file(game() + name, text);
        return "@" + name;
    }
};

TEST_F(ShapeFiles, InstancesShareTheCachedShapeAndOwnTheirSpheres)
{
    // After the count, each sphere has seven numbers: centre x, y, z, radius, friction, stiffness
    // and damping. The second one here has its centre at (-1, 0, 4), radius 0.25, friction 0.7,
    // stiffness 200 and damping 20.
    std::string name = shape_file("share.shp", "2\n1 2 3 0.5 0.6 100 10\n-1 0 4 0.25 0.7 200 20\n");
    CollisionShape *a = shape_instance_new(name.c_str());
    CollisionShape *b = shape_instance_new(name.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(a->base, nullptr);
    EXPECT_EQ(a->base, b->base);
    CollisionShape *cached = a->base;
    // A null base marks the cached original, as opposed to an instance.
    EXPECT_EQ(cached->base, nullptr);
    EXPECT_STREQ(shape_name(a), name.c_str());
    EXPECT_NE(shape_name(a), shape_name(b));  // each copy holds its own name
    ASSERT_EQ(a->sphere_count, 2);
    EXPECT_FLOAT_EQ(a->spheres[1].centre[2], 4);
    EXPECT_FLOAT_EQ(a->spheres[1].radius, 0.25f);
    EXPECT_FLOAT_EQ(a->spheres[1].friction, 0.7f);
    EXPECT_FLOAT_EQ(a->spheres[1].stiffness, 200);
    EXPECT_FLOAT_EQ(a->spheres[1].damping, 20);

    // Writing to one instance must reach neither its sibling nor the cached shape, which both
    // still hold the file's values.
    a->spheres[0].centre[0] = 99;
    a->spheres[1].radius = 7;
    EXPECT_FLOAT_EQ(b->spheres[0].centre[0], 1);
    EXPECT_FLOAT_EQ(b->spheres[1].radius, 0.25f);
    EXPECT_FLOAT_EQ(cached->spheres[0].centre[0], 1);
    EXPECT_FLOAT_EQ(cached->spheres[1].radius, 0.25f);
    free(a);
    free(b);
}

// Statues share their shape: every shared instance has a record of its own
// over one placement array, apart from the cached spheres and from the
// private copies.
TEST_F(ShapeFiles, SharedInstancesPlaceOneArray)
{
    std::string name = shape_file("statue.shp", "2\n1 2 3 0.5 0.6 100 10\n-1 0 4 0.25 0.7 200 20\n");
    CollisionShape *a = shape_instance_shared(name.c_str());
    CollisionShape *b = shape_instance_shared(name.c_str());
    CollisionShape *own = shape_instance_new(name.c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(own, nullptr);
    CollisionShape *cached = a->base;
    ASSERT_NE(cached, nullptr);
    EXPECT_EQ(b->base, cached);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->spheres, b->spheres);
    EXPECT_NE(a->spheres, cached->spheres);
    EXPECT_NE(own->spheres, a->spheres);
    EXPECT_STREQ(shape_name(a), name.c_str());
    EXPECT_EQ(a->sphere_count, 2);
    EXPECT_FLOAT_EQ(a->bound_radius, cached->bound_radius);
    // The materials are the shape's; placing writes only the shared array.
    EXPECT_FLOAT_EQ(a->spheres[1].stiffness, 200);
    // A write through a shows up in b, so shared instances cannot hold different placements at the
    // same time.
    a->spheres[0].centre[0] = 99;
    EXPECT_FLOAT_EQ(b->spheres[0].centre[0], 99);
    EXPECT_FLOAT_EQ(cached->spheres[0].centre[0], 1);
    EXPECT_FLOAT_EQ(own->spheres[0].centre[0], 1);
    // Only the three instances are freed; the cached shape is not the caller's to release.
    free(a);
    free(b);
    free(own);
    EXPECT_EQ(shape_instance_shared("@no_such_file.shp"), nullptr);
    EXPECT_EQ(shape_instance_shared(nullptr), nullptr);
}

TEST_F(ShapeFiles, BoundingRadiusReachesTheFarthestSphere)
{
    struct Case {
        const char *text;
        float bound;
    };
    // The bound is the largest sum of centre distance and radius. In the first case the spheres
    // give 0.5 + 0.5 = 1 and 5 + 1 = 6, so 6 wins. A file with no spheres is valid and has bound
    // 0.
    const Case cases[] = {
        {"2\n0 0.5 0 0.5 1 1 1\n3 4 0 1 1 1 1\n", 6},
        {"1\n0 0 -2 0.5 1 1 1\n", 2.5f},
        {"0\n", 0},
    };
    int n = 0;
    for (const Case &c : cases) {
        // Each case needs a name of its own, since a repeated name would return the shape cached
        // for the earlier text.
        std::string name = shape_file("bound" + std::to_string(n++) + ".shp", c.text);
        CollisionShape *shape = shape_instance_new(name.c_str());
        ASSERT_NE(shape, nullptr) << c.text;
        EXPECT_FLOAT_EQ(shape_bound_radius(shape), c.bound) << c.text;
        free(shape);
    }
}

TEST_F(ShapeFiles, BrokenFilesGiveNoShapeAndCacheNothing)
{
    struct Case {
        const char *label;
        const char *text;
        bool warns;
    };
    // Only a count that was read but is out of range warns; missing or unreadable numbers fail
    // silently. "Sphere cut short" has six of its seven numbers.
    const Case cases[] = {
        {"one sphere of two", "2\n0 0 0 1 1 1 1\n", false},
        {"sphere cut short", "1\n0 0 0 1 1 1\n", false},
        {"no count", "", false},
        {"not a number", "spheres\n", false},
        {"negative count", "-3\n0 0 0 1 1 1 1\n", true},
        {"count past the limit", "2147483647\n0 0 0 1 1 1 1\n", true},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::string name = shape_file("broken" + std::to_string(n++) + ".shp", c.text);
        int cached = shape_cache.count;
        EXPECT_EQ(shape_instance_new(name.c_str()), nullptr) << c.label;
        EXPECT_EQ(shape_cache.count, cached) << c.label;
        // The same name fails again: nothing half-made was kept.
        EXPECT_EQ(shape_instance_new(name.c_str()), nullptr) << c.label;
        std::string warning = std::string("Warning: bad shape ") + name;
        // rfind from position 0 tests whether the line starts with the warning. The name differs
        // in every case, so a warning left by an earlier case cannot match, and the silent cases
        // are checked for its absence.
        EXPECT_EQ(std::string(console_line_back(1)).rfind(warning, 0) == 0, c.warns) << c.label;
    }
    EXPECT_EQ(shape_instance_new("@no_such_file.shp"), nullptr);
    EXPECT_EQ(shape_instance_new(nullptr), nullptr);
}

TEST_F(ShapeFiles, LookupIsByExactName)
{
    std::string name = shape_file("exact.shp", "1\n0 0 0 1 1 1 1\n");
    CollisionShape *a = shape_instance_new(name.c_str());
    ASSERT_NE(a, nullptr);
    // Rewriting the file changes nothing for the same name: it is cached.
    shape_file("exact.shp", "1\n0 0 0 2 1 1 1\n");
    // Dropping the file index leaves the shape cache as the reason the old contents come back.
    data_dir_reset();
    CollisionShape *b = shape_instance_new(name.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->base, a->base);
    // The first text gave radius 1; reading the file again would give 2.
    EXPECT_FLOAT_EQ(b->spheres[0].radius, 1);
    free(a);
    free(b);
}

}  // namespace
