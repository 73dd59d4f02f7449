// Three-float vector arithmetic shared by the physics, the cameras and the
// drawing: small inline functions on float[3] arrays, so no Part repeats
// the components one by one. Normalising guards against a zero length.
#pragma once

#include <cmath>

// Pi as a float, for the single-precision geometry.
constexpr float PI_F = 3.14159265358979323846f;

inline void v3_set(float out[3], float x, float y, float z)
{
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

inline void v3_copy(float out[3], const float a[3])
{
    out[0] = a[0];
    out[1] = a[1];
    out[2] = a[2];
}

inline void v3_add(float out[3], const float a[3], const float b[3])
{
    out[0] = a[0] + b[0];
    out[1] = a[1] + b[1];
    out[2] = a[2] + b[2];
}

inline void v3_sub(float out[3], const float a[3], const float b[3])
{
    out[0] = a[0] - b[0];
    out[1] = a[1] - b[1];
    out[2] = a[2] - b[2];
}

inline void v3_scale(float out[3], const float a[3], float s)
{
    out[0] = a[0] * s;
    out[1] = a[1] * s;
    out[2] = a[2] * s;
}

// out = a + b * s
inline void v3_add_scaled(float out[3], const float a[3], const float b[3], float s)
{
    out[0] = a[0] + b[0] * s;
    out[1] = a[1] + b[1] * s;
    out[2] = a[2] + b[2] * s;
}

inline float v3_dot(const float a[3], const float b[3])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

// out may alias a or b.
inline void v3_cross(float out[3], const float a[3], const float b[3])
{
    float x = a[1] * b[2] - a[2] * b[1];
    float y = a[2] * b[0] - a[0] * b[2];
    float z = a[0] * b[1] - a[1] * b[0];
    out[0] = x;
    out[1] = y;
    out[2] = z;
}

inline float v3_length_sq(const float a[3])
{
    return v3_dot(a, a);
}

inline float v3_length(const float a[3])
{
    return std::sqrt(v3_dot(a, a));
}

inline float v3_distance(const float a[3], const float b[3])
{
    float d[3];
    v3_sub(d, a, b);
    return v3_length(d);
}

// Scales a to unit length and returns its old length; a vector shorter
// than `tiny` (or not finite) is left as it is and 0 is returned.
inline float v3_normalise(float a[3], float tiny = 1e-30f)
{
    float length = v3_length(a);
    if (!(length > tiny) || !std::isfinite(length))
        return 0.0f;
    v3_scale(a, a, 1.0f / length);
    return length;
}

inline bool v3_finite(const float a[3])
{
    return std::isfinite(a[0]) && std::isfinite(a[1]) && std::isfinite(a[2]);
}

// x limited to lo..hi: the clamp for floats (a NaN stays NaN) and for ints.
inline float clampf(float x, float lo, float hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}

inline int clampi(int x, int lo, int hi)
{
    return x < lo ? lo : (x > hi ? hi : x);
}
