#include "timeutil/clock.h"

#include "platform/env.h"

#include <exception>

namespace velmora::timeutil {
namespace {

const date::time_zone* find_zone(std::string_view name) {
    try {
        return date::locate_zone(name);
    } catch (const std::exception&) {
        return nullptr;
    }
}

const date::time_zone* utc_zone() {
    // Every zone folder holds "UTC"; "Etc/UTC" is the same rules under its canonical name.
    if (const auto* zone = find_zone("UTC")) {
        return zone;
    }
    return find_zone("Etc/UTC");
}

const date::time_zone* system_zone() {
    try {
        return date::current_zone();
    } catch (const std::exception&) {
        return nullptr;
    }
}

} // namespace

TimeContext TimeContext::system() {
    return TimeContext{[] { return std::chrono::system_clock::now(); }, local_zone()};
}

const date::time_zone* zone_from_tz_value(std::string_view tz_value) {
    if (tz_value.starts_with(':')) {
        tz_value.remove_prefix(1);
    }
    if (tz_value.empty() || tz_value == "UTC") {
        return utc_zone();
    }
    // The C library also takes a file path; one inside the zone folder names that zone.
    constexpr std::string_view zone_folder = "/usr/share/zoneinfo/";
    if (tz_value.starts_with(zone_folder)) {
        tz_value.remove_prefix(zone_folder.size());
    }
    return find_zone(tz_value);
}

const date::time_zone* local_zone() {
    const platform::EnvVar tz = platform::read_env("TZ");
    if (tz.state == platform::EnvState::text) {
        if (const auto* zone = zone_from_tz_value(tz.text)) {
            return zone;
        }
    }
    if (const auto* zone = system_zone()) {
        return zone;
    }
    return utc_zone();
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point instant) {
    const auto millis = std::chrono::floor<std::chrono::milliseconds>(instant);
    return date::format("%Y-%m-%dT%H:%M:%S", millis) + "Z";
}

std::string format_day_key(date::year_month_day day) {
    return date::format("%Y-%m-%d", day);
}

date::year_month_day local_today(std::chrono::system_clock::time_point instant, const date::time_zone* zone) {
    const auto seconds = std::chrono::floor<std::chrono::seconds>(instant);
    const auto local = zone->to_local(seconds);
    return date::year_month_day{std::chrono::floor<date::days>(local)};
}

date::year_month_day local_today(const TimeContext& time) {
    return local_today(time.now(), time.zone);
}

std::chrono::system_clock::time_point local_midnight(date::year_month_day day, const date::time_zone* zone) {
    const date::local_seconds midnight{date::local_days{day}};
    const date::local_info info = zone->get_info(midnight);
    if (info.result == date::local_info::nonexistent) {
        // The clock jumped over midnight: the day begins when the jump lands.
        return std::chrono::system_clock::time_point{info.second.begin};
    }
    // Unique, or repeated (the clock set back across midnight): the first of the instants, under the offset that
    // held before the change.
    const date::sys_seconds instant{midnight.time_since_epoch() - info.first.offset};
    return std::chrono::system_clock::time_point{instant};
}

date::year_month_day add_days(date::year_month_day day, int count) {
    return date::year_month_day{date::sys_days{day} + date::days{count}};
}

} // namespace velmora::timeutil
