#pragma once

#include "shell/shell.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

namespace velmora::shell {

/// A monitor as the desktop describes it: its area in logical pixels, its top-left corner in physical pixels and
/// its device pixel ratio (physical pixels per logical pixel).
struct ScreenGeometry {
    int logical_x = 0;
    int logical_y = 0;
    int logical_width = 0;
    int logical_height = 0;
    int physical_x = 0;
    int physical_y = 0;
    double device_pixel_ratio = 1.0;
};

/// A logical length in physical pixels at `ratio`, rounded to the nearest pixel.
[[nodiscard]] std::int32_t to_physical(double logical, double ratio);

/// The monitor's size in physical pixels.
[[nodiscard]] PhysicalSize physical_size(const ScreenGeometry& screen);

/// A logical size in physical pixels on `screen`.
[[nodiscard]] PhysicalSize physical_size(int logical_width, int logical_height, const ScreenGeometry& screen);

/// The logical point that puts a window's top-left corner at `position` (physical pixels from the primary monitor's
/// top-left corner): the point is placed on the monitor whose physical area holds it, or else on `fallback`.
/// Computed wide, and held to the range of `int` when a far position would pass it.
struct LogicalPoint {
    int x = 0;
    int y = 0;
    bool operator==(const LogicalPoint&) const = default;
};
[[nodiscard]] LogicalPoint logical_point(PhysicalPosition position, std::span<const ScreenGeometry> screens,
                                         const ScreenGeometry& fallback);

/// The position that a page's coordinates name, or the error text when either lies outside the signed 32-bit range
/// of the desktop's coordinates (nothing is cut to fit).
[[nodiscard]] std::expected<PhysicalPosition, std::string> physical_position_from(std::int64_t x, std::int64_t y);

/// A logical point on `screen` in physical pixels from the primary monitor's top-left corner.
[[nodiscard]] PhysicalPosition physical_point(LogicalPoint point, const ScreenGeometry& screen);

} // namespace velmora::shell
