// The generator's outputs, by group. Each writer puts its files under the
// game folder `dir` (ending in "/") and appends the names it wrote to
// `written`; it returns false when a file could not be written.
#pragma once

#include <string>
#include <vector>

#include "bike/bike_info.h"

namespace modelgen {

using Written = std::vector<std::string>;

// Frame, forks, swingarm, plates of every model prefix, the wheels and the
// bike and wheel textures.
bool write_bikes(const std::string &dir, const BikeInfo &info, Written &written);
// Head, skinned body (and its first-person form), rider plate, textures.
bool write_rider(const std::string &dir, const BikeInfo &info, Written &written);
// Start gate and track-side statues with their textures and shapes.
bool write_statues(const std::string &dir, Written &written);
// The bike's collision shapes.
bool write_bike_shapes(const std::string &dir, const BikeInfo &info, Written &written);

// The recoloured variants of the rider, helmet, bike and wheel textures,
// numbered 1 to VARIANT_COUNT.
constexpr int VARIANT_COUNT = 3;

// A data name with "-altN" before its extension: "@wheels.png" and 2 give
// "@wheels-alt2.png".
inline std::string variant_name(const std::string &name, int n)
{
    size_t dot = name.rfind('.');
    return name.substr(0, dot) + "-alt" + std::to_string(n) + name.substr(dot);
}

// Shared UV cells of the 128 x 128 bike texture (4 x 4 cells).
enum BikeCell {
    CELL_PLASTIC,
    CELL_STRIPE,
    CELL_WHITE,
    CELL_SEAT,
    CELL_FRAME,
    CELL_ENGINE,
    CELL_GOLD,
    CELL_CHROME,
    CELL_RUBBER,
    CELL_GRAPHIC,
    CELL_SILVER,
    CELL_RADIATOR,
};

}  // namespace modelgen
