#pragma once

#include "timeutil/time_zone.h"

#include <string_view>

namespace velmora::test {

/// The zone of the IANA name `name`. On Linux the system database's; on Windows, which has no such database, the
/// rules of the zones the tests use as they stand since 2016 (UTC, Etc/GMT-2, Europe/Paris, America/New_York,
/// America/Havana, America/Santiago, Asia/Kathmandu, Asia/Beirut, Pacific/Auckland). Throws `std::invalid_argument` for
/// any other name.
[[nodiscard]] timeutil::ZonePtr named_zone(std::string_view name);

} // namespace velmora::test
