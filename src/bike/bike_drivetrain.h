// Engine, gearbox, clutch and brakes. The engine is one rotating speed with
// an inertia, driven by the model's torque curves and coupled to the rear
// wheel through the gearbox and a clutch modelled as a stiff torsion spring
// that slips past its capacity. The brakes are the axle hinges' motors held
// at zero speed.
#pragma once

struct Bike;

constexpr float RAD_PER_S_TO_RPM = 9.549296585513721f;

// Once per tick, from the control step.
void bike_drivetrain_step(Bike *bike);
float bike_get_engine_rpm(const Bike *bike);
// The engine's torque at this instant (lb·ft), with the Stop Wheelies cut.
float bike_get_engine_torque(const Bike *bike);
// The overall reduction from crankshaft to rear wheel in the current gear.
float bike_overall_ratio(const Bike *bike);
