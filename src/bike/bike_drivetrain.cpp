// Engine, gearbox, clutch and brakes.
#include "bike/bike_drivetrain.h"

#include <cmath>

#include "bike/bike.h"
#include "bike/physics_world.h"
#include "resources/vec3.h"

namespace {

constexpr float DT = PHYSICS_DT;

float wrap_angle(float a)
{
    if (a > PI_F)
        a -= 2 * PI_F;
    else if (a < -PI_F)
        a += 2 * PI_F;
    return a;
}

bool touches(const WheelContact &contact)
{
    return contact.depth > 0;
}

// A wheel on the ground whose contact point moves faster than 2 ft/s. The
// contact of this tick was found before the world step; the point's speed
// is taken from the wheel as it is now, at the same place under its hub,
// so antilock lets go in the tick after a wheel locks rather than a tick
// later.
bool sliding(const WheelContact &contact)
{
    if (!touches(contact))
        return false;
    // The hub moved by about its velocity times the tick since the contact
    // was found; the contact point moves with it.
    const dReal *hub = dBodyGetLinearVel(contact.body);
    dVector3 v;
    dBodyGetPointVel(contact.body, contact.point[0] + hub[0] * DT, contact.point[1] + hub[1] * DT,
                     contact.point[2] + hub[2] * DT, v);
    return v[0] * v[0] + v[1] * v[1] + v[2] * v[2] > 4;
}

int gear_with_ratio(const Bike *bike, int gear)
{
    gear = gear < 0 ? 0 : (gear > BIKE_GEAR_COUNT - 1 ? BIKE_GEAR_COUNT - 1 : gear);
    while (gear > 0 && bike->info.gear_ratios[gear] <= 0)
        gear--;
    return gear;
}

// Clutch capacity: the input, closed by the automatic clutch over the
// 2000 RPM above its setting; a wheel driving the engine takes the input.
float clutch_capacity(const Bike *bike, float torque)
{
    if (torque < 0)
        return bike->clutch;
    float rpm = bike->engine_speed * RAD_PER_S_TO_RPM;
    if (rpm > bike->auto_clutch_rpm + 2000)
        return bike->clutch;
    return std::fmin(clampf((rpm - bike->auto_clutch_rpm) / 2000, 0, 1), bike->clutch);
}

float clutch_torque(const Bike *bike, float windup, float wheel_rate, float ratio)
{
    return 7500 * windup + 0.75f * (bike->engine_speed - wheel_rate * ratio);
}

}  // namespace

float bike_overall_ratio(const Bike *bike)
{
    int gear = gear_with_ratio(bike, bike->gear);
    return bike->info.gear_ratios[gear] * bike->info.primary_ratio * bike->final_drive;
}

float bike_get_engine_rpm(const Bike *bike)
{
    return bike->engine_speed * RAD_PER_S_TO_RPM;
}

float bike_get_engine_torque(const Bike *bike)
{
    float rpm = bike->engine_speed * RAD_PER_S_TO_RPM;
    float index_f = rpm * 0.002f + 0.5f;
    int i = index_f >= BIKE_TORQUE_ENTRIES ? BIKE_TORQUE_ENTRIES - 1 : (index_f > 0 ? static_cast<int>(index_f) : 0);
    const BikeInfo &info = bike->info;
    float torque = info.torque_closed[i] + bike->throttle * (info.torque_open[i] - info.torque_closed[i]);
    if ((bike->flags & STOP_WHEELIES_ENGINE_CUT) && !touches(bike->front_contact) && touches(bike->rear_contact)) {
        dBodyID frame = bike->bodies[BIKE_BODY_FRAME];
        dVector3 local;
        const dReal *w = dBodyGetAngularVel(frame);
        dBodyVectorFromWorld(frame, w[0], w[1], w[2], local);
        if (local[0] > -1.0 / 32 && torque >= 0)
            torque = 0;
    }
    return torque;
}

void bike_drivetrain_step(Bike *bike)
{
    dJointID rear_axle = bike->joints[BIKE_JOINT_REAR_AXLE];
    float alpha = static_cast<float>(dJointGetHingeAngle(rear_axle));
    float wheel_rate = static_cast<float>(dJointGetHingeAngleRate(rear_axle));

    // 1. Automatic shifting, on the ground with the rear suspension loaded
    // and the rear wheel not sliding (read as antilock reads it).
    if ((bike->flags & BIKE_FLAG_AUTO_SHIFT) && dJointGetHingeAngle(bike->joints[BIKE_JOINT_SWINGARM]) < -0.01 &&
        physics.tick % 32 == 0 && !sliding(bike->rear_contact)) {
        float implied_rpm = wheel_rate * bike_overall_ratio(bike) * RAD_PER_S_TO_RPM;
        int gear = bike->gear;
        if (implied_rpm < bike->info.downshift_rpm)
            gear--;
        else if (implied_rpm > bike->info.upshift_rpm)
            gear++;
        bike->gear = gear_with_ratio(bike, gear);
    }
    float ratio = bike_overall_ratio(bike);
    if (!(ratio > 0))
        ratio = 1;  // a model without any forward gear: keep the engine coupled sanely

    // 2. The clutch: a stiff torsion spring that slips past its capacity.
    float windup = wrap_angle(bike->clutch_windup - alpha);
    float torque = clutch_torque(bike, windup, wheel_rate, ratio);
    float capacity = clutch_capacity(bike, torque);
    float slip = capacity * PI_F / 4;
    if (windup > slip)
        bike->clutch_windup = alpha + slip;
    else if (windup < -slip)
        bike->clutch_windup = alpha - slip;
    // The torque acts about the axle in the bodies' own frames.
    dBodyAddRelTorque(bike->bodies[BIKE_BODY_REAR_WHEEL], -torque * capacity, 0, 0);
    dBodyAddRelTorque(bike->bodies[BIKE_BODY_FRAME], torque * capacity, 0, 0);

    // 3. Engine torque from the curves.
    float engine = bike_get_engine_torque(bike);

    // 4. Engine speed and the engine side of the clutch.
    windup = wrap_angle(bike->clutch_windup - alpha);
    torque = clutch_torque(bike, windup, wheel_rate, ratio);
    capacity = clutch_capacity(bike, torque);
    slip = capacity * PI_F / 4;
    float base = windup > slip ? alpha + slip : (windup < -slip ? alpha - slip : bike->clutch_windup);
    bike->engine_speed += DT * (engine - torque * capacity / ratio) / bike->engine_inertia;
    float w = base + DT * bike->engine_speed / ratio;
    if (std::isfinite(w)) {
        w = std::fmod(w, 2 * PI_F);
        if (w > PI_F)
            w -= 2 * PI_F;
        else if (w < -PI_F)
            w += 2 * PI_F;
    } else {
        w = alpha;
    }
    bike->clutch_windup = w;

    // 5. Brakes: the axle hinges' motors held at zero speed.
    float front = bike->front_brake_torque * bike->front_brake;
    if ((bike->flags & BIKE_FLAG_FRONT_ABS) && sliding(bike->front_contact))
        front = 0;
    if ((bike->flags & STOP_WHEELIES_FRONT_BRAKE_CUT) && touches(bike->front_contact) &&
        !touches(bike->rear_contact))
        front = 0;
    dJointSetHingeParam(bike->joints[BIKE_JOINT_FRONT_AXLE], dParamVel, 0);
    dJointSetHingeParam(bike->joints[BIKE_JOINT_FRONT_AXLE], dParamFMax, front);
    float rear = bike->rear_brake_torque * bike->rear_brake;
    if ((bike->flags & BIKE_FLAG_REAR_ABS) && sliding(bike->rear_contact))
        rear = 0;
    dJointSetHingeParam(rear_axle, dParamVel, 0);
    dJointSetHingeParam(rear_axle, dParamFMax, rear);
}
