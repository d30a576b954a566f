// The web service's usage answer: any body, decoded as the client decodes it, read into `RealLimits` and written
// as the command's JSON answer, which must itself parse.

#include "json/json_text.h"
#include "text/unicode.h"
#include "timeutil/rfc3339.h"
#include "web_service/real_limits.h"

#include <simdjson.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    if (size < 1) {
        return 0;
    }
    // The first byte picks the current time, so that dates are read against instants far apart.
    static const timeutil::Instant nows[] = {
        *timeutil::parse_rfc3339("2026-06-15T10:00:00Z"),
        *timeutil::parse_rfc3339("0000-01-01T00:00:00Z"),
        *timeutil::parse_rfc3339("9999-12-31T23:59:59.999999Z"),
        timeutil::Instant{},
    };
    const timeutil::Instant now = nows[data[0] % std::size(nows)];
    const std::string body = text::utf8_lossy(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1));

    simdjson::dom::parser parser;
    simdjson::dom::element answer;
    if (json::parse_json_text(parser, body).get(answer) != simdjson::SUCCESS) {
        return 0;
    }
    const web_service::RealLimits limits = web_service::parse_usage_response(answer, now);
    for (const auto& window : {limits.session, limits.week_all, limits.week_code}) {
        if (window.resets_in_minutes < 0) {
            std::abort();
        }
    }
    const std::string written = web_service::real_limits_json(limits);
    simdjson::dom::parser check;
    if (json::parse_json_text(check, written).error() != simdjson::SUCCESS) {
        std::abort();
    }
    return 0;
}
