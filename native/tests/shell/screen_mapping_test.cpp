/*
 * Tests the mapping between physical desktop positions and logical coordinates across monitors of
 * different scale: a position is placed on the monitor holding it, or on the given fallback, its
 * offset from that monitor's corner is divided by the scale, and physical_point reverses the step.
 * Inputs are first narrowed to the 32-bit range, and far values must map without overflow.
 */
#include "shell/screen_mapping.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace velmora::shell {
namespace {

// A 1920 × 1080 primary monitor at scale 1 and, to its right, a 2560 × 1440 monitor at scale 2 (1280 × 720
// logical pixels), as Qt describes them: corners in device pixels, extents in logical pixels.
const ScreenGeometry primary{0, 0, 1920, 1080, 0, 0, 1.0};
const ScreenGeometry secondary{1920, 0, 1280, 720, 1920, 0, 2.0};
const std::vector<ScreenGeometry> screens{primary, secondary};

TEST(ScreenMapping, MonitorSizesAreInPhysicalPixels) {
    // A physical size is the logical extent times the scale: 1280 × 720 at scale 2 gives 2560 ×
    // 1440, and 380 × 500 at 1.5 gives 570 × 750.
    EXPECT_EQ(physical_size(primary), (PhysicalSize{1920, 1080}));
    EXPECT_EQ(physical_size(secondary), (PhysicalSize{2560, 1440}));
    EXPECT_EQ(physical_size(380, 500, secondary), (PhysicalSize{760, 1000}));
    EXPECT_EQ(physical_size(380, 500, ScreenGeometry{0, 0, 1, 1, 0, 0, 1.5}), (PhysicalSize{570, 750}));
}

struct PositionCase {
    PhysicalPosition physical;
    LogicalPoint logical;
};

class Positions : public ::testing::TestWithParam<PositionCase> {};

TEST_P(Positions, PhysicalPositionsMapToTheMonitorThatHoldsThem) {
    EXPECT_EQ(logical_point(GetParam().physical, screens, primary), GetParam().logical);
}

INSTANTIATE_TEST_SUITE_P(Cases, Positions,
                         ::testing::Values(PositionCase{{1528, 532}, {1528, 532}}, PositionCase{{0, 0}, {0, 0}},
                                           // on the scaled monitor: offset from its corner halved
                                           PositionCase{{1920 + 1788, 892}, {1920 + 894, 446}},
                                           // outside every monitor: taken on the fallback (primary)
                                           PositionCase{{-50, 2000}, {-50, 2000}}));

TEST(ScreenMapping, PhysicalPointInvertsTheMapping) {
    for (const PhysicalPosition position : {PhysicalPosition{1528, 532}, PhysicalPosition{1920 + 1788, 892}}) {
        const LogicalPoint point = logical_point(position, screens, primary);
        // Positions at x 1920 or beyond lie on the secondary monitor, so that is the one to
        // convert back with.
        const ScreenGeometry& screen = position.x >= 1920 ? secondary : primary;
        EXPECT_EQ(physical_point(point, screen), position);
    }
}

TEST(ScreenMapping, CoordinatesOutsideTheThirtyTwoBitRangeAreRefused) {
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    EXPECT_EQ(physical_position_from(lowest, highest), (PhysicalPosition{INT32_MIN, INT32_MAX}));
    EXPECT_EQ(physical_position_from(-40, 1528), (PhysicalPosition{-40, 1528}));
    for (const auto& [x, y] : std::vector<std::pair<std::int64_t, std::int64_t>>{
             {(std::int64_t{1} << 40) + 100, 0}, {0, highest + 1}, {lowest - 1, 0}, {0, INT64_MIN}}) {
        const auto position = physical_position_from(x, y);
        ASSERT_FALSE(position) << x << ", " << y;
        EXPECT_EQ(position.error(), "the position (" + std::to_string(x) + ", " + std::to_string(y) +
                                        ") is outside the desktop's coordinates (-2147483648 to 2147483647)");
    }
}

TEST(ScreenMapping, FarPositionsMapWithoutOverflow) {
    // The primary monitor on the right, at (1920, 0); the position is on no monitor, so it is taken on the primary.
    const ScreenGeometry right{1920, 0, 1920, 1080, 1920, 0, 1.0};
    const ScreenGeometry left{0, 0, 1920, 1080, 0, 0, 1.0};
    const std::vector<ScreenGeometry> desktop{right, left};
    // Subtracting the fallback's corner of 1920 from INT32_MIN would leave the 32-bit range; with
    // device and logical corners equal at scale 1, the position must come back unchanged.
    EXPECT_EQ(logical_point(PhysicalPosition{INT32_MIN, INT32_MAX}, desktop, right),
              (LogicalPoint{INT32_MIN, INT32_MAX}));
    const ScreenGeometry scaled_far{-2000000000, 0, 100, 100, 2000000000, 0, 0.5};
    // With an empty monitor list the fallback is used, here one whose corners lie near opposite
    // ends of the range.
    EXPECT_EQ(logical_point(PhysicalPosition{INT32_MIN, 0}, {}, scaled_far), (LogicalPoint{INT32_MIN, 0}));
    // (100, 200) lies on the second monitor listed, at the origin with scale 1, so it maps to
    // itself.
    EXPECT_EQ(logical_point(PhysicalPosition{100, 200}, desktop, right), (LogicalPoint{100, 200}));
}

} // namespace
} // namespace velmora::shell
