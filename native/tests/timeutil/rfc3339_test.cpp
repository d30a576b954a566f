#include "timeutil/rfc3339.h"

#include <gtest/gtest.h>

namespace velmora::timeutil {
namespace {

using namespace std::chrono;

Instant at(const char* text) {
    auto parsed = parse_rfc3339(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(Instant{});
}

TEST(Rfc3339, AcceptsTheSeparatorsFractionsAndOffsets) {
    const Instant z = at("2026-06-15T10:00:00Z");
    EXPECT_EQ(at("2026-06-15t10:00:00z"), z);
    EXPECT_EQ(at("2026-06-15 10:00:00Z"), z);
    EXPECT_EQ(at("2026-06-15T12:00:00+02:00"), z);
    EXPECT_EQ(at("2026-06-15T05:30:00-04:30"), z);
    EXPECT_EQ(at("2026-06-15T10:00:00.250Z"), z + milliseconds(250));
    EXPECT_EQ(at("2026-06-15T10:00:00.1234567891Z"), z + nanoseconds(123456789));
}

TEST(Rfc3339, RefusesIncompleteForms) {
    for (const char* text :
         {"2026-06-15T10:00:00", "2026-06-15", "2026-06-15T10:00Z", "2026-02-30T10:00:00Z", "2026-06-15T24:00:00Z",
          "2026-06-15T10:00:00.Z", "2026-06-15T10:00:00Z ", "", "2026-06-15T10:00:00+0200", "x026-06-15T10:00:00Z"}) {
        EXPECT_FALSE(parse_rfc3339(text)) << text;
    }
}

TEST(Rfc3339, WholeMinutesTruncateTowardZeroAndNeverGoNegative) {
    const Instant now = at("2026-06-15T10:00:00Z");
    EXPECT_EQ(whole_minutes_until(now + seconds(59), now), 0);
    EXPECT_EQ(whole_minutes_until(now + seconds(60), now), 1);
    EXPECT_EQ(whole_minutes_until(now + milliseconds(119900), now), 1);
    EXPECT_EQ(whole_minutes_until(now - seconds(1), now), 0);
    EXPECT_EQ(whole_minutes_until(now - seconds(600), now), 0);
    EXPECT_EQ(whole_minutes_until(now + hours(24), now), 1440);
}

} // namespace
} // namespace velmora::timeutil
