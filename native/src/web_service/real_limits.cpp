/*
 * Turns the usage answer's JSON into three limit windows and writes limits back out as JSON. Each
 * window is read on its own from the same root object, so a missing or mistyped member zeroes only
 * that window or field. The failure form carries the message with zero windows. Serialisation
 * writes the members in a fixed order.
 */
#include "web_service/real_limits.h"

#include "json/json_writer.h"

namespace velmora::web_service {

LimitWindow parse_limit_window(simdjson::dom::element answer, timeutil::Instant now, std::string_view member) {
    LimitWindow window;
    simdjson::dom::object answer_object;
    // A root that is not an object gives all-zero windows, yet parse_usage_response still marks
    // the limits available.
    if (answer.get_object().get(answer_object) != simdjson::SUCCESS) {
        return window;
    }
    simdjson::dom::object window_object;
    if (answer_object.at_key(member).get_object().get(window_object) != simdjson::SUCCESS) {
        return window;
    }
    // get_double converts signed and unsigned integers as well as floats; every other type is refused.
    double percent = 0.0;
    if (window_object.at_key("utilization").get_double().get(percent) == simdjson::SUCCESS) {
        window.percent = percent;
    }
    std::string_view resets_at;
    if (window_object.at_key("resets_at").get_string().get(resets_at) == simdjson::SUCCESS) {
        // An unparsable reset time leaves resets_in_minutes at 0, exactly as a missing one does.
        if (const auto reset = timeutil::parse_rfc3339(resets_at)) {
            window.resets_in_minutes = timeutil::whole_minutes_until(*reset, now);
        }
    }
    return window;
}

RealLimits parse_usage_response(simdjson::dom::element answer, timeutil::Instant now) {
    RealLimits limits;
    limits.available = true;
    // All three windows use the same `now`, so their reset counts refer to one moment.
    limits.session = parse_limit_window(answer, now, "five_hour");
    limits.week_all = parse_limit_window(answer, now, "seven_day");
    limits.week_code = parse_limit_window(answer, now, "seven_day_oauth_apps");
    return limits;
}

RealLimits real_limits_error(std::string_view message) {
    RealLimits limits;
    limits.available = false;
    limits.error = std::string(message);
    return limits;
}

void serialize_limit_window(json::Writer& out, std::string_view key, const LimitWindow& window) {
    out.key(key);
    out.begin_object();
    out.member("percent", window.percent);
    out.member("resets_in_minutes", window.resets_in_minutes);
    out.end_object();
}

void serialize_real_limits(json::Writer& out, const RealLimits& limits) {
    out.begin_object();
    out.member("available", limits.available);
    out.member("error", limits.error);
    serialize_limit_window(out, "session", limits.session);
    serialize_limit_window(out, "week_all", limits.week_all);
    serialize_limit_window(out, "week_code", limits.week_code);
    out.end_object();
}

// The writer is fresh, so the text holds just this one object.
std::string real_limits_json(const RealLimits& limits) {
    json::Writer out;
    serialize_real_limits(out, limits);
    return out.take();
}

} // namespace velmora::web_service
