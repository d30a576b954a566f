/*
 * Resolves test zones through the system IANA database, throwing std::invalid_argument when no
 * zone has that name.
 */
#include "support/named_zone.h"

#include "timeutil/iana_zone.h"

#include <stdexcept>
#include <string>

namespace velmora::test {

timeutil::ZonePtr named_zone(std::string_view name) {
    auto zone = timeutil::iana_zone(name);
    if (!zone) {
        throw std::invalid_argument("no zone named " + std::string(name));
    }
    return zone;
}

} // namespace velmora::test
