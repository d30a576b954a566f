#include "shell/screen_mapping.h"

#include <cmath>

namespace velmora::shell {
namespace {

bool holds(const ScreenGeometry& screen, PhysicalPosition position) {
    const PhysicalSize size = physical_size(screen);
    return position.x >= screen.physical_x && position.x < screen.physical_x + size.width &&
           position.y >= screen.physical_y && position.y < screen.physical_y + size.height;
}

int to_logical(std::int32_t physical_offset, double ratio) {
    return static_cast<int>(std::lround(physical_offset / (ratio > 0 ? ratio : 1.0)));
}

} // namespace

std::int32_t to_physical(double logical, double ratio) {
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
    const ScreenGeometry* target = &fallback;
    for (const ScreenGeometry& screen : screens) {
        if (holds(screen, position)) {
            target = &screen;
            break;
        }
    }
    return LogicalPoint{target->logical_x + to_logical(position.x - target->physical_x, target->device_pixel_ratio),
                        target->logical_y + to_logical(position.y - target->physical_y, target->device_pixel_ratio)};
}

PhysicalPosition physical_point(LogicalPoint point, const ScreenGeometry& screen) {
    return PhysicalPosition{screen.physical_x + to_physical(point.x - screen.logical_x, screen.device_pixel_ratio),
                            screen.physical_y + to_physical(point.y - screen.logical_y, screen.device_pixel_ratio)};
}

} // namespace velmora::shell
