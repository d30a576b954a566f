/*
 * Tests parse_rfc3339 and whole_minutes_until: which spellings of an instant are accepted, which
 * incomplete or out-of-range forms are refused, how minutes are truncated and floored at zero, and
 * that the whole four-digit year range gives exact results.
 */
#include "timeutil/rfc3339.h"

#include <gtest/gtest.h>

#include <cstdint>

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
    // Digits beyond the sixth are dropped, so .1234567891 keeps 123456 microseconds.
    EXPECT_EQ(at("2026-06-15T10:00:00.1234567891Z"), z + microseconds(123456));
}

TEST(Rfc3339, RefusesIncompleteForms) {
    // Among the refusals are a missing offset, a missing seconds field, 30 February, hour 24, a
    // dot with no digits, a trailing space and an offset without its colon.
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
    // 119.9 s is still one whole minute, and any instant at or before now gives 0.
    EXPECT_EQ(whole_minutes_until(now + milliseconds(119900), now), 1);
    EXPECT_EQ(whole_minutes_until(now - seconds(1), now), 0);
    EXPECT_EQ(whole_minutes_until(now - seconds(600), now), 0);
    EXPECT_EQ(whole_minutes_until(now + hours(24), now), 1440);
}

// Every year of the grammar, 0000 to 9999, gives an exact instant and an exact minute count, also where a
// nanosecond count since 1970 would no longer fit in 64 bits (before 1677-09-21 and after 2262-04-11).
TEST(Rfc3339, EveryFourDigitYearGivesADefinedResult) {
    struct Case {
        const char* then;
        const char* now;
        std::int64_t minutes;
    };
    // 2262-04-11T23:47:16Z is the last whole second a signed 64-bit nanosecond count since 1970
    // can hold, and :17 lies past it; both must still give the same minute count.
    const Case cases[] = {
        {"2262-04-11T23:47:16Z", "2026-06-15T10:00:00Z", 124030907},
        {"2262-04-11T23:47:17Z", "2026-06-15T10:00:00Z", 124030907},
        {"9999-12-31T23:59:59.999999Z", "2026-06-15T10:00:00Z", 4193679719},
        {"9999-12-31T23:59:59Z", "0000-01-01T00:00:00Z", 5259491999},
        {"1700-01-01T00:00:00Z", "2026-06-15T10:00:00Z", 0},
        {"0000-01-01T00:00:00Z", "2026-06-15T10:00:00Z", 0},
        {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59Z", 0},
        {"1600-01-01T00:01:00Z", "1600-01-01T00:00:00Z", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(whole_minutes_until(at(c.then), at(c.now)), c.minutes) << c.then << " from " << c.now;
    }
    // With the largest offsets, instants reach almost a day beyond either end of the year range:
    // +23:59 on the first day of 0000 lies before that year begins, and -23:59 on the last day of
    // 9999 lies after it ends.
    EXPECT_EQ(at("0000-01-01T00:00:00Z") - at("0000-01-01T00:00:00+23:59"), hours(23) + minutes(59));
    EXPECT_EQ(at("9999-12-31T23:59:59-23:59") - at("9999-12-31T23:59:59Z"), hours(23) + minutes(59));
    EXPECT_LT(at("1677-09-21T00:12:43Z"), at("1970-01-01T00:00:00Z"));
}

} // namespace
} // namespace velmora::timeutil
