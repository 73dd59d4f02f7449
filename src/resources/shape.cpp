/*
 * Reads a shape file, keeps the result in shape_cache and hands out records made from it.
 * shape_cached finds or reads the shape; shape_instance_new then copies the whole block, while
 * shape_instance_shared copies only the record and points it at one sphere array per cached shape.
 * The cached block must outlive its instances: base refers to it, and so does a shared instance's
 * name.
 */
#include "resources/shape.h"

#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "resources/stream.h"

DynArray shape_cache = {nullptr, 0, 0, DYNARRAY_POINTER_SIZE};

namespace {

// With 2 spheres of 28 bytes and the name "a.shp", the record is followed by 56 bytes of spheres
// and 6 for the name with its terminator.
size_t shape_block_size(int sphere_count, const char *name)
{
    return sizeof(CollisionShape) + static_cast<size_t>(sphere_count) * sizeof(ShapeSphere) + std::strlen(name) + 1;
}

// Points the record's sphere array and name at its own block.
void shape_link(CollisionShape *shape)
{
    char *block = reinterpret_cast<char *>(shape);
    shape->spheres = reinterpret_cast<ShapeSphere *>(block + sizeof(CollisionShape));
    shape->name = reinterpret_cast<const char *>(shape->spheres + shape->sphere_count);
}

CollisionShape *shape_read(const char *file_name)
{
    StreamPtr stream(stream_open(file_name, "rb"));
    if (!stream)
        return nullptr;
    int count;
    if (stream_scanf(stream.get(), "%d", &count) != 1)
        return nullptr;
    if (count < 0 || count > SHAPE_MAX_SPHERES) {
        console_printf("Warning: bad shape %.800s: sphere count out of range", file_name);
        return nullptr;
    }
    // Read before allocating: a count larger than the file costs nothing.
    std::vector<ShapeSphere> spheres;
    for (int i = 0; i < count; i++) {
        ShapeSphere s;
        if (stream_scanf(stream.get(), "%f %f %f %f %f %f %f", &s.centre[0], &s.centre[1], &s.centre[2], &s.radius,
                         &s.friction, &s.stiffness, &s.damping) != 7)
            return nullptr;
        spheres.push_back(s);
    }
    static_assert(sizeof(CollisionShape) % alignof(ShapeSphere) == 0, "spheres follow the record");
    char *block = static_cast<char *>(xmalloc(shape_block_size(count, file_name)));
    CollisionShape *shape = new (block) CollisionShape{};
    shape->sphere_count = count;
    // Needs sphere_count to be set, because the name starts behind the last sphere.
    shape_link(shape);
    if (count > 0)
        std::memcpy(shape->spheres, spheres.data(), static_cast<size_t>(count) * sizeof(ShapeSphere));
    std::memcpy(const_cast<char *>(shape->name), file_name, std::strlen(file_name) + 1);
    float bound = 0;
    // A sphere at (3, 4, 0) with radius 1 reaches 5 + 1 = 6 from the body's origin.
    for (const ShapeSphere &s : spheres) {
        float reach =
            std::sqrt(s.centre[0] * s.centre[0] + s.centre[1] * s.centre[1] + s.centre[2] * s.centre[2]) + s.radius;
        if (reach > bound)
            bound = reach;
    }
    shape->bound_radius = bound;
    return shape;
}

CollisionShape *shape_cached(const char *file_name)
{
    // Names are compared exactly, so two spellings of one file are cached as two shapes. A failed
    // read is not remembered and is tried again at the next request.
    for (int i = 0; i < shape_cache.count; i++) {
        CollisionShape *shape = static_cast<CollisionShape *>(dynarray_ptr_at(&shape_cache, i));
        if (std::strcmp(shape->name, file_name) == 0)
            return shape;
    }
    CollisionShape *shape = shape_read(file_name);
    if (shape)
        dynarray_append(&shape_cache, &shape);  // when the cache cannot grow the shape is used uncached
    return shape;
}

}  // namespace

CollisionShape *shape_instance_new(const char *file_name)
{
    if (!file_name)
        return nullptr;
    CollisionShape *shape = shape_cached(file_name);
    if (!shape)
        return nullptr;
    size_t bytes = shape_block_size(shape->sphere_count, shape->name);
    CollisionShape *copy = static_cast<CollisionShape *>(xmalloc(bytes));
    std::memcpy(static_cast<void *>(copy), shape, bytes);
    // The copied pointers still lead into the cached block; without this step, writing to the
    // copy's spheres would change the cached ones.
    shape_link(copy);
    copy->base = shape;
    copy->shared_spheres = nullptr;
    copy->placed = 0;
    return copy;
}

CollisionShape *shape_instance_shared(const char *file_name)
{
    if (!file_name)
        return nullptr;
    CollisionShape *shape = shape_cached(file_name);
    if (!shape)
        return nullptr;
    // Made once and kept by the cached shape. A shape without spheres leaves it NULL, and its
    // shared instances then carry NULL as their sphere pointer.
    if (!shape->shared_spheres && shape->sphere_count > 0) {
        size_t bytes = static_cast<size_t>(shape->sphere_count) * sizeof(ShapeSphere);
        shape->shared_spheres = static_cast<ShapeSphere *>(xmalloc(bytes));
        std::memcpy(shape->shared_spheres, shape->spheres, bytes);
    }
    CollisionShape *instance = static_cast<CollisionShape *>(xmalloc(sizeof(CollisionShape)));
    *instance = *shape;
    instance->spheres = shape->shared_spheres;
    instance->base = shape;
    instance->shared_spheres = nullptr;
    instance->placed = 0;
    return instance;
}

const char *shape_name(const CollisionShape *shape)
{
    return shape ? shape->name : nullptr;
}

float shape_bound_radius(const CollisionShape *shape)
{
    return shape ? shape->bound_radius : 0.0f;
}
