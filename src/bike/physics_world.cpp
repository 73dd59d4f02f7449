#include "bike/physics_world.h"

#include "resources/task_pool.h"

PhysicsWorld physics;

void physics_world_create()
{
    dInitODE2(0);
    physics.world = dWorldCreate();
    dWorldSetGravity(physics.world, 0, -PHYSICS_GRAVITY, 0);
    physics.contact_group = dJointGroupCreate(0);
    physics.tick = 0;
}

void physics_world_destroy()
{
    if (physics.contact_group)
        dJointGroupDestroy(physics.contact_group);
    if (physics.world)
        dWorldDestroy(physics.world);
    if (physics.world || physics.contact_group)
        dCloseODE();
    physics.world = nullptr;
    physics.contact_group = nullptr;
}

void physics_set_workers(int count)
{
    task_pool_free(physics.workers);
    physics.workers = count > 0 ? task_pool_create(count) : nullptr;
}
