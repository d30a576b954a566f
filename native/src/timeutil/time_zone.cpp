/*
 * Builds zones from per-year clock-change rules supplied by a callback. offset_at picks the year,
 * asks the callback for that year's rules, and decides whether an instant falls inside daylight
 * time. to_local adds that offset. first_instant inverts it by trying each possible offset and
 * keeping those that agree with offset_at. The callback is called again on every conversion.
 */
#include "timeutil/time_zone.h"

#include <array>

namespace velmora::timeutil {
namespace {

/// The local time of `change` in `year`.
date::local_seconds change_time(int year, const ClockChange& change) {
    const date::year_month month{date::year{year}, date::month{change.month}};
    const date::weekday weekday{change.weekday};
    date::local_days day;
    // Week 5 or more means the last such weekday of the month. The time is added afterwards, so a
    // value past 24:00 lands on the next day.
    if (change.week >= 5) {
        day = date::local_days{month / weekday[date::last]};
    } else {
        day = date::local_days{month / weekday[change.week]};
    }
    return date::local_seconds{day} + change.time;
}

class RuleZone final : public TimeZone {
public:
    RuleZone(std::string name, std::function<YearRules(int)> rules)
        : m_name(std::move(name)), m_rules(std::move(rules)) {}

    std::string name() const override { return m_name; }

    date::local_seconds to_local(date::sys_seconds instant) const override {
        return date::local_seconds{instant.time_since_epoch() + offset_at(instant)};
    }

    date::sys_seconds first_instant(date::local_seconds local) const override {
        const YearRules rules = m_rules(year_of(local));
        std::array<std::chrono::seconds, 2> offsets = {rules.standard_offset, rules.standard_offset};
        if (rules.daylight) {
            offsets[1] = rules.daylight->offset;
        }
        std::optional<date::sys_seconds> earliest;
        for (const std::chrono::seconds offset : offsets) {
            const date::sys_seconds candidate{local.time_since_epoch() - offset};
            // A candidate counts only if offset_at gives it the same offset it was built with. In
            // a repeated hour both candidates match, and the earlier one, built with the larger
            // offset, wins.
            if (offset_at(candidate) == offset && (!earliest || candidate < *earliest)) {
                earliest = candidate;
            }
        }
        if (earliest) {
            return *earliest;
        }
        // Skipped: the clocks jump past `local` somewhere between the two readings; the first instant whose local
        // time is at or after it is the jump.
        auto low = date::sys_seconds{local.time_since_epoch() - std::max(offsets[0], offsets[1])};
        auto high = date::sys_seconds{local.time_since_epoch() - std::min(offsets[0], offsets[1])};
        // Example: standard +1h, daylight +2h, with the change at 01:00 UTC, and local 02:30
        // skipped. The candidates 00:30 and 01:30 UTC both fail the check. The search then finds
        // 01:00 UTC, the first instant whose local time (03:00) is at or after 02:30.
        while (low < high) {
            const auto middle = low + (high - low) / 2;
            if (to_local(middle) >= local) {
                high = middle;
            } else {
                low = middle + std::chrono::seconds(1);
            }
        }
        return low;
    }

private:
    static int year_of(date::local_seconds local) {
        return static_cast<int>(date::year_month_day{std::chrono::floor<date::days>(local)}.year());
    }

    std::chrono::seconds offset_at(date::sys_seconds instant) const {
        const int utc_year = year_of(date::local_seconds{instant.time_since_epoch()});
        // The year comes from the instant shifted by the standard offset. So 23:30 UTC on the last
        // day of a year, in a zone one hour ahead, is read with the next year's rules.
        const int year = year_of(date::local_seconds{instant.time_since_epoch() + m_rules(utc_year).standard_offset});
        const YearRules rules = m_rules(year);
        if (!rules.daylight) {
            return rules.standard_offset;
        }
        // Each change at its local time, in the offset in force before it.
        const auto start = change_time(year, rules.daylight->start).time_since_epoch() - rules.standard_offset;
        const auto end = change_time(year, rules.daylight->end).time_since_epoch() - rules.daylight->offset;
        const auto t = instant.time_since_epoch();
        // When start is not before end, daylight time wraps the year's end: it holds after start
        // or before end.
        const bool daylight = start < end ? (t >= start && t < end) : (t >= start || t < end);
        return daylight ? rules.daylight->offset : rules.standard_offset;
    }

    std::string m_name;
    std::function<YearRules(int)> m_rules;
};

} // namespace

ZonePtr rule_zone(std::string name, std::function<YearRules(int year)> rules) {
    return std::make_shared<RuleZone>(std::move(name), std::move(rules));
}

} // namespace velmora::timeutil
