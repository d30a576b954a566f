/*
 * Converts between the desktop's physical pixels and per-monitor logical pixels. `physical_size`
 * and `physical_point` scale logical lengths up by a monitor's device pixel ratio through
 * `to_physical`. `logical_point` goes the other way: it first picks the monitor whose physical
 * rectangle holds the position, then scales the offset from that monitor's physical corner back
 * down and adds its logical corner. A ratio of zero or below is treated as 1 in both directions.
 */
#include "shell/screen_mapping.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmora::shell {
namespace {

// Half-open test: the left and top edges belong to the screen, the right and bottom ones do not,
// so a point on the border between two side-by-side monitors goes to the right-hand one. The sums
// are taken in 64 bits, so a corner near the `int` limit plus a width cannot overflow.
bool holds(const ScreenGeometry& screen, PhysicalPosition position) {
    const PhysicalSize size = physical_size(screen);
    const std::int64_t x = position.x;
    const std::int64_t y = position.y;
    return x >= screen.physical_x && x < std::int64_t{screen.physical_x} + size.width && y >= screen.physical_y &&
           y < std::int64_t{screen.physical_y} + size.height;
}

/// `origin` + `offset` scaled back to logical pixels, within the range of `int`.
int logical_coordinate(int origin, std::int64_t physical_offset, double ratio) {
    // Example: origin 1920 with a physical offset of 300 at ratio 1.5 gives 1920 + 200 = 2120.
    const double logical =
        static_cast<double>(origin) + static_cast<double>(physical_offset) / (ratio > 0 ? ratio : 1.0);
    constexpr double lowest = std::numeric_limits<int>::min();
    constexpr double highest = std::numeric_limits<int>::max();
    // Clamping before `lround` keeps the final cast to `int` in range, even for a far position.
    return static_cast<int>(std::lround(std::clamp(logical, lowest, highest)));
}

} // namespace

std::int32_t to_physical(double logical, double ratio) {
    // Example: 101 logical pixels at ratio 1.25 is 126.25, which rounds to 126. `lround` rounds
    // halves away from zero, so -0.5 becomes -1.
    return static_cast<std::int32_t>(std::lround(logical * (ratio > 0 ? ratio : 1.0)));
}

PhysicalSize physical_size(const ScreenGeometry& screen) {
    return physical_size(screen.logical_width, screen.logical_height, screen);
}

PhysicalSize physical_size(int logical_width, int logical_height, const ScreenGeometry& screen) {
    return PhysicalSize{to_physical(logical_width, screen.device_pixel_ratio),
                        to_physical(logical_height, screen.device_pixel_ratio)};
}

LogicalPoint logical_point(PhysicalPosition position, std::span<const ScreenGeometry> screens,
                           const ScreenGeometry& fallback) {
    // When no screen holds the position, for example one in a gap between monitors, the fallback's
    // corners and ratio are used, and the result may lie outside it.
    const ScreenGeometry* target = &fallback;
    // The first screen that holds the point wins when screens overlap.
    for (const ScreenGeometry& screen : screens) {
        if (holds(screen, position)) {
            target = &screen;
            break;
        }
    }
    return LogicalPoint{logical_coordinate(target->logical_x, std::int64_t{position.x} - target->physical_x,
                                           target->device_pixel_ratio),
                        logical_coordinate(target->logical_y, std::int64_t{position.y} - target->physical_y,
                                           target->device_pixel_ratio)};
}

std::expected<PhysicalPosition, std::string> physical_position_from(std::int64_t x, std::int64_t y) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    if (x < lowest || x > highest || y < lowest || y > highest) {
        return std::unexpected("the position (" + std::to_string(x) + ", " + std::to_string(y) +
                               ") is outside the desktop's coordinates (" + std::to_string(lowest) + " to " +
                               std::to_string(highest) + ")");
    }
    return PhysicalPosition{static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)};
}

// The reverse of `logical_point` for a point on `screen`. Example: logical x 2120 on a screen at
// logical 1920 and physical 2880 with ratio 1.5 gives 2880 + 300 = 3180.
PhysicalPosition physical_point(LogicalPoint point, const ScreenGeometry& screen) {
    return PhysicalPosition{screen.physical_x + to_physical(point.x - screen.logical_x, screen.device_pixel_ratio),
                            screen.physical_y + to_physical(point.y - screen.logical_y, screen.device_pixel_ratio)};
}

} // namespace velmora::shell
