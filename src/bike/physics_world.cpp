#include "bike/physics_world.h"

#include <algorithm>
#include <atomic>

#include "platform/kova_cpus.h"
#include "resources/task_pool.h"

PhysicsWorld physics;

namespace {

// A one-tick joint as it was asked for, to be made again in another world.
enum TickJointKind { TICK_CONTACT, TICK_AXIS_MOTOR };

struct TickJoint {
    dJointID joint;
    int kind;
    dBodyID a, b;
    dContact contact;          // TICK_CONTACT
    dJointFeedback *feedback;  // TICK_CONTACT
    float axis[3];             // TICK_AXIS_MOTOR
    float velocity, max_force;
};

// Room for every one-tick joint of a full field in one tick; a joint past
// it is made all the same but cannot follow its bike into another world.
constexpr int TICK_JOINTS_MAX = 8192;
// The riders of every world note their joints side by side: each takes the
// next entry from the count. Joints are found by their handle, so the
// entries' order does not matter.
TickJoint tick_joints[TICK_JOINTS_MAX];
std::atomic<int> tick_joint_count{0};
// Off on a thread while its world collides and steps: the joints made then
// are stepped in the same job, and never follow a bike into another world.
thread_local bool tick_joints_unnoted = false;

// ODE keeps data for each thread that steps a world: every thread makes it
// once for each time the library is started.
int ode_generation = 0;
thread_local int thread_ode_generation = 0;

void ready_thread_for_ode()
{
    if (thread_ode_generation == ode_generation)
        return;
    dAllocateODEDataForThread(dAllocateMaskAll);
    thread_ode_generation = ode_generation;
}

dThreadingImplementationID own_threading(dWorldID world)
{
    dThreadingImplementationID self = dThreadingAllocateSelfThreadedImplementation();
    dWorldSetStepThreadingImplementation(world, dThreadingImplementationGetFunctions(self), self);
    return self;
}

// Every world parameter the main world has, in another world.
void copy_world_parameters(dWorldID to, dWorldID from)
{
    dVector3 gravity;
    dWorldGetGravity(from, gravity);
    dWorldSetGravity(to, gravity[0], gravity[1], gravity[2]);
    dWorldSetERP(to, dWorldGetERP(from));
    dWorldSetCFM(to, dWorldGetCFM(from));
    dWorldSetContactMaxCorrectingVel(to, dWorldGetContactMaxCorrectingVel(from));
    dWorldSetContactSurfaceLayer(to, dWorldGetContactSurfaceLayer(from));
    dWorldSetQuickStepNumIterations(to, dWorldGetQuickStepNumIterations(from));
    dWorldSetQuickStepW(to, dWorldGetQuickStepW(from));
    dWorldSetAutoDisableFlag(to, dWorldGetAutoDisableFlag(from));
    dWorldSetAutoDisableLinearThreshold(to, dWorldGetAutoDisableLinearThreshold(from));
    dWorldSetAutoDisableAngularThreshold(to, dWorldGetAutoDisableAngularThreshold(from));
    dWorldSetAutoDisableAverageSamplesCount(to, dWorldGetAutoDisableAverageSamplesCount(from));
    dWorldSetAutoDisableSteps(to, dWorldGetAutoDisableSteps(from));
    dWorldSetAutoDisableTime(to, dWorldGetAutoDisableTime(from));
    dWorldSetLinearDamping(to, dWorldGetLinearDamping(from));
    dWorldSetAngularDamping(to, dWorldGetAngularDamping(from));
    dWorldSetLinearDampingThreshold(to, dWorldGetLinearDampingThreshold(from));
    dWorldSetAngularDampingThreshold(to, dWorldGetAngularDampingThreshold(from));
    dWorldSetMaxAngularSpeed(to, dWorldGetMaxAngularSpeed(from));
}

// The contact group of a world: each world has its own, so that worlds can
// make their contacts side by side.
dJointGroupID world_contacts(dWorldID world)
{
    return static_cast<dJointGroupID>(dWorldGetData(world));
}

void step_world(void *context, int item)
{
    const PhysicsWorldsJob *job = static_cast<const PhysicsWorldsJob *>(context);
    ready_thread_for_ode();
    tick_joints_unnoted = true;
    if (job->before)
        job->before(job->context, item);
    dWorldID world = job->worlds[item];
    dWorldStep(world, job->dt);
    dJointGroupEmpty(world_contacts(world));
    tick_joints_unnoted = false;
    if (job->stepped)
        job->stepped(job->context, item);
}

void ride_world(void *context, int item)
{
    const PhysicsWorldsJob *job = static_cast<const PhysicsWorldsJob *>(context);
    // A worker may ride a world without having stepped one since ODE began.
    ready_thread_for_ode();
    job->ride(job->context, item);
}

// The world both bodies are in; NULL when they are in two.
dWorldID joint_world(dBodyID a, dBodyID b)
{
    dWorldID wa = a ? dBodyGetWorld(a) : nullptr, wb = b ? dBodyGetWorld(b) : nullptr;
    if (wa && wb && wa != wb) {
        physics.cross_world_joints++;
        return nullptr;
    }
    return wa ? wa : (wb ? wb : physics.world);
}

TickJoint *note_tick_joint(dJointID joint, int kind, dBodyID a, dBodyID b)
{
    if (tick_joints_unnoted)
        return nullptr;
    const int entry = tick_joint_count.fetch_add(1, std::memory_order_relaxed);
    if (entry >= TICK_JOINTS_MAX)
        return nullptr;
    TickJoint *note = &tick_joints[entry];
    note->joint = joint;
    note->kind = kind;
    note->a = a;
    note->b = b;
    return note;
}

dJointID make_contact(dBodyID a, dBodyID b, const dContact &contact, dJointFeedback *feedback)
{
    dWorldID world = joint_world(a, b);
    if (!world)
        return nullptr;
    dJointID joint = dJointCreateContact(world, world_contacts(world), &contact);
    dJointAttach(joint, a, b);
    if (feedback)
        dJointSetFeedback(joint, feedback);
    return joint;
}

dJointID make_axis_motor(dBodyID body, const float axis[3], float velocity, float max_force)
{
    dWorldID world = joint_world(body, nullptr);
    dJointID motor = dJointCreateAMotor(world, world_contacts(world));
    dJointAttach(motor, body, nullptr);
    dJointSetAMotorMode(motor, dAMotorUser);
    dJointSetAMotorNumAxes(motor, 1);
    dJointSetAMotorAxis(motor, 0, 0, axis[0], axis[1], axis[2]);
    dJointSetAMotorParam(motor, dParamVel, velocity);
    dJointSetAMotorParam(motor, dParamFMax, max_force);
    return motor;
}

}  // namespace

void physics_world_create()
{
    dInitODE2(0);
    ode_generation++;
    ready_thread_for_ode();
    physics.world = dWorldCreate();
    dWorldSetGravity(physics.world, 0, -PHYSICS_GRAVITY, 0);
    physics.threading[0] = own_threading(physics.world);
    physics.contact_group = dJointGroupCreate(0);
    dWorldSetData(physics.world, physics.contact_group);
    physics.tick = 0;
    physics.cross_world_joints = 0;
    physics.world_moves = 0;
    physics.world_stamps = 0;
    tick_joint_count = 0;
}

void physics_world_destroy()
{
    const bool started = physics.world || physics.contact_group;
    if (physics.contact_group)
        dJointGroupDestroy(physics.contact_group);
    tick_joint_count = 0;
    for (int i = 0; i < PHYSICS_GROUP_WORLDS; i++) {
        if (physics.group_contacts[i])
            dJointGroupDestroy(physics.group_contacts[i]);
        physics.group_contacts[i] = nullptr;
        if (physics.group_worlds[i])
            dWorldDestroy(physics.group_worlds[i]);
        physics.group_worlds[i] = nullptr;
    }
    if (physics.world)
        dWorldDestroy(physics.world);
    for (dThreadingImplementationID &threading : physics.threading) {
        if (threading)
            dThreadingFreeImplementation(threading);
        threading = nullptr;
    }
    if (started)
        dCloseODE();
    physics.world = nullptr;
    physics.contact_group = nullptr;
}

void physics_set_workers(int count)
{
    task_pool_free(physics.workers);
    physics.workers = count > 0 ? task_pool_create(count) : nullptr;
}

int physics_default_workers()
{
    return std::clamp(kova_usable_cpus(KOVA_CGROUP_ROOT) - 1, 0, PHYSICS_WORKERS_MAX);
}

dWorldID physics_group_world(int index)
{
    index = ((index % PHYSICS_GROUP_WORLDS) + PHYSICS_GROUP_WORLDS) % PHYSICS_GROUP_WORLDS;
    dWorldID &world = physics.group_worlds[index];
    if (!world && physics.world) {
        world = dWorldCreate();
        physics.group_contacts[index] = dJointGroupCreate(0);
        dWorldSetData(world, physics.group_contacts[index]);
        copy_world_parameters(world, physics.world);
        physics.threading[index + 1] = own_threading(world);
    }
    return world;
}

void physics_run_worlds(const PhysicsWorldsJob &job)
{
    // The worlds not listed lose their one-tick joints. A listed world is at
    // home on the thread of its index (the main world's 0), so that tick
    // after tick it steps and rides on the same thread while it holds the
    // same bikes: its bodies, its step's memory and the ground its bikes'
    // contacts looked up stay in that thread's caches. (A list longer than
    // the worlds there are, which no caller makes, runs without homes.)
    const auto position = [&](dWorldID world) {
        return static_cast<int>(std::find(job.worlds, job.worlds + job.count, world) - job.worlds);
    };
    int homes[PHYSICS_GROUP_WORLDS + 1] = {};
    const bool homed = job.count <= PHYSICS_GROUP_WORLDS + 1;
    if (physics.contact_group && position(physics.world) == job.count)
        dJointGroupEmpty(physics.contact_group);
    for (int g = 0; g < PHYSICS_GROUP_WORLDS; g++) {
        if (!physics.group_contacts[g])
            continue;
        const int i = position(physics.group_worlds[g]);
        if (i == job.count)
            dJointGroupEmpty(physics.group_contacts[g]);
        else if (homed)
            homes[i] = g;
    }
    tick_joint_count.store(0, std::memory_order_relaxed);
    task_pool_run_phases(physics.workers, job.count, step_world, job.ride ? job.count : 0, ride_world,
                         const_cast<PhysicsWorldsJob *>(&job), homed ? homes : nullptr);
}

dJointID physics_contact(dBodyID a, dBodyID b, const dContact &contact, dJointFeedback *feedback)
{
    dJointID joint = make_contact(a, b, contact, feedback);
    if (!joint)
        return nullptr;
    if (TickJoint *note = note_tick_joint(joint, TICK_CONTACT, a, b)) {
        note->contact = contact;
        note->feedback = feedback;
    }
    return joint;
}

dJointID physics_axis_motor(dBodyID body, const float axis[3], float velocity, float max_force)
{
    dJointID motor = make_axis_motor(body, axis, velocity, max_force);
    if (TickJoint *note = note_tick_joint(motor, TICK_AXIS_MOTOR, body, nullptr)) {
        for (int i = 0; i < 3; i++)
            note->axis[i] = axis[i];
        note->velocity = velocity;
        note->max_force = max_force;
    }
    return motor;
}

dJointID physics_remake_tick_joint(dJointID old, const dBodyID *from, const dBodyID *to, int count)
{
    // The newest note first: a joint's memory may have served an older one.
    const TickJoint *note = nullptr;
    for (int i = std::min(tick_joint_count.load(std::memory_order_relaxed), TICK_JOINTS_MAX) - 1; i >= 0 && !note; i--)
        if (tick_joints[i].joint == old)
            note = &tick_joints[i];
    if (!note)
        return nullptr;
    dBodyID body[2] = {note->a, note->b};
    for (dBodyID &b : body) {
        if (!b)
            continue;
        const dBodyID *found = std::find(from, from + count, b);
        if (found == from + count)
            return nullptr;
        b = to[found - from];
    }
    dJointID joint = note->kind == TICK_CONTACT
                         ? physics_contact(body[0], body[1], note->contact, note->feedback)
                         : physics_axis_motor(body[0], note->axis, note->velocity, note->max_force);
    return joint;
}

void physics_contacts_empty()
{
    if (physics.contact_group)
        dJointGroupEmpty(physics.contact_group);
    for (dJointGroupID group : physics.group_contacts)
        if (group)
            dJointGroupEmpty(group);
    tick_joint_count.store(0, std::memory_order_relaxed);
}
