#include "shell/screen_mapping.h"

#include <gtest/gtest.h>

#include <vector>

namespace velmora::shell {
namespace {

// A 1920 × 1080 primary monitor at scale 1 and, to its right, a 2560 × 1440 monitor at scale 2 (1280 × 720
// logical pixels), as Qt describes them: corners in device pixels, extents in logical pixels.
const ScreenGeometry primary{0, 0, 1920, 1080, 0, 0, 1.0};
const ScreenGeometry secondary{1920, 0, 1280, 720, 1920, 0, 2.0};
const std::vector<ScreenGeometry> screens{primary, secondary};

TEST(ScreenMapping, MonitorSizesAreInPhysicalPixels) {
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
        const ScreenGeometry& screen = position.x >= 1920 ? secondary : primary;
        EXPECT_EQ(physical_point(point, screen), position);
    }
}

} // namespace
} // namespace velmora::shell
