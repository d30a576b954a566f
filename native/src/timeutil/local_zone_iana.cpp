#include "timeutil/clock.h"
#include "timeutil/iana_zone.h"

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

/// An IANA zone of the database, which lives as long as the process.
class IanaZone final : public TimeZone {
public:
    explicit IanaZone(const date::time_zone* zone) : m_zone(zone) {}

    date::local_seconds to_local(date::sys_seconds instant) const override { return m_zone->to_local(instant); }

    date::sys_seconds first_instant(date::local_seconds local) const override {
        const date::local_info info = m_zone->get_info(local);
        if (info.result == date::local_info::nonexistent) {
            return info.second.begin; // the clock jumped over it: where the jump lands
        }
        // Unique, or repeated: the first of the instants, under the offset that held before the change.
        return date::sys_seconds{local.time_since_epoch() - info.first.offset};
    }

    std::string name() const override { return std::string(m_zone->name()); }

private:
    const date::time_zone* m_zone;
};

ZonePtr wrap(const date::time_zone* zone) {
    return zone == nullptr ? nullptr : std::make_shared<IanaZone>(zone);
}

const date::time_zone* zone_named_by_tz(std::string_view tz_value) {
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

} // namespace

ZonePtr iana_zone(std::string_view name) {
    return wrap(find_zone(name));
}

ZonePtr zone_from_tz_value(std::string_view tz_value) {
    return wrap(zone_named_by_tz(tz_value));
}

ZonePtr local_zone() {
    const platform::EnvVar tz = platform::read_env("TZ");
    if (tz.state == platform::EnvState::text) {
        if (const auto* zone = zone_named_by_tz(tz.text)) {
            return wrap(zone);
        }
    }
    if (const auto* zone = system_zone()) {
        return wrap(zone);
    }
    return wrap(utc_zone());
}

} // namespace velmora::timeutil
