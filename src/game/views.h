// The five views the main loop shows, and the cameras the controls steer:
// the chase camera (behind a local rider, orbiting any other) and the
// free-fly camera, both kept above the smoothed ground.
#pragma once

struct Bike;
struct ControlInputs;
struct Terrain;

enum ViewMode {
    VIEW_RIDER = 0,
    VIEW_EDITOR = 2,
    VIEW_CHASE = 3,
    VIEW_FREE = 4,
    VIEW_TITLE = 5,
};

constexpr float CHASE_DEFAULT_CENTER[3] = {0.0f, 2.52f, 0.52f};
constexpr float CHASE_LOCAL_DISTANCE = 10.0f;  // ft, behind a local rider
constexpr float CHASE_LOCAL_HEIGHT = 5.0f;     // ft above the centre
constexpr float CHASE_CLEARANCE = 5.0f;        // ft above the smoothed ground
constexpr float CHASE_MIN_DISTANCE = 0.25f;
constexpr float FREE_CLEARANCE = 2.0f;
constexpr float CAMERA_SMOOTHING_RADIUS = 10.0f;
constexpr float FREE_PITCH_LIMIT = 1.4137167f;  // 0.45 pi
constexpr float FREE_SPEED_LIMIT = 100.0f;      // ft/s
constexpr float FREE_ACCELERATION = 80.0f;      // ft/s²
constexpr float FREE_DRAG = 60.0f;              // ft/s²
constexpr float FREE_ANGULAR_ACCELERATION = 3.14159265f;  // rad/s²

// The chase camera: its centre in the bike frame's body coordinates and the
// orbit steered while a rider other than the local one is followed.
struct ChaseCamera {
    float center[3];
    float yaw;       // rad, -pi..pi
    float distance;  // ft, at least CHASE_MIN_DISTANCE
    float height;    // ft above the centre
};

// The free-fly camera's heading and motion; its position is game.free_camera.
struct FreeCamera {
    float yaw, pitch;            // rad
    float yaw_rate, pitch_rate;  // rad/s
    float speed;                 // ft/s along the view direction
};

extern ChaseCamera chase_camera;
extern FreeCamera free_fly;

// Takes the chase camera's centre in the bike frame's body coordinates
// (NULL: the default) and puts both cameras at their start.
void views_init(const float chase_center[3]);
// The corrections at the start of every frame (local rider, missing bike,
// no track).
void view_correct(ViewMode *view);
// The Tab character: the next view (leaving the editor re-seats the bikes).
void view_change(ViewMode *view);
// Draws the world as seen in the view.
void view_draw(ViewMode view);
// One tick of the chase or free-fly camera steered by the channels, while a
// rider other than the local one is followed.
void camera_control_tick(ViewMode view, const ControlInputs *inputs, int paused);

// The parts the views are made of.
// The view after the frame's corrections.
ViewMode view_corrected(ViewMode view, int track_loaded, int followed_local, int followed_has_bike);
// The view the Tab character leads to (before the corrections).
ViewMode view_next(ViewMode view, int editor_enabled);
// Lifts every bike of the race off a reshaped ground until it is clear.
void views_reseat_bikes();
// The chase camera's eye and target for a bike: behind a local rider's
// heading (rigid) or blended to his travel, else on the orbit; never lower
// than CHASE_CLEARANCE above the smoothed ground.
void chase_camera_place(const ChaseCamera *chase, Bike *bike, int local, int rigid, const Terrain *terrain,
                        float eye[3], float target[3]);
// One tick of the orbit steering.
void chase_camera_control(ChaseCamera *chase, const ControlInputs *inputs, float dt);
// One tick of the free-fly camera at position: turning (towards `tracked`
// when the sit/dab channel asks and it is not NULL), speed, and the move,
// after which it is at least FREE_CLEARANCE above the smoothed ground.
void free_camera_step(FreeCamera *free, float position[3], const ControlInputs *inputs, Bike *tracked, int paused,
                      float dt, const Terrain *terrain);
// The free-fly camera's view direction.
void free_camera_direction(const FreeCamera *free, float direction[3]);
