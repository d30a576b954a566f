/*
 * Decodes a `Settings` record from a parsed JSON element and checks its values. `read_settings`
 * sends an object to `read_object`, which matches members by key, and an array to `read_array`,
 * which matches them by position. Both pass each value to `read_field`, which maps a field index
 * to a typed reader that writes into the record or returns a reader-style message. `field_names`
 * fixes the field order that the indices, the array positions and the missing-field check all
 * share. `check_settings_values` separately tests ranges and builds its messages with
 * `number_text` and `refused`.
 */
#include "ipc/settings_reader.h"

#include "ipc/json_reader_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

namespace velmora {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;
using Failure = std::unexpected<std::string>;

constexpr std::size_t field_count = 9;

// The order must match the cases of `read_field`; index 8, the last, falls to its default case.
constexpr std::array<std::string_view, field_count> field_names = {
    "subscription_cost_eur", "usd_to_eur_rate",      "autostart",
    "session_limit_tokens",  "weekly_limit_tokens",  "plan",
    "notify_enabled",        "notify_threshold_pct", "session_key",
};

// Any numeric element is accepted, with integers converted, for example 3 becomes 3.0.
std::expected<void, std::string> read_float(element value, double& field) {
    switch (value.type()) {
    case element_type::DOUBLE: field = value.get_double().value_unsafe(); return {};
    case element_type::INT64: field = static_cast<double>(value.get_int64().value_unsafe()); return {};
    case element_type::UINT64: field = static_cast<double>(value.get_uint64().value_unsafe()); return {};
    default: return Failure(invalid_type_text(value, "f64"));
    }
}

std::expected<void, std::string> read_integer(element value, std::int64_t& field) {
    switch (value.type()) {
    case element_type::INT64: field = value.get_int64().value_unsafe(); return {};
    // Example: 9223372036854775808 gives "invalid value: integer `9223372036854775808`, expected
    // i64".
    case element_type::UINT64:
        // Only integers above the signed range are kept unsigned.
        return Failure("invalid value: integer `" + std::to_string(value.get_uint64().value_unsafe()) +
                       "`, expected i64");
    default: return Failure(invalid_type_text(value, "i64"));
    }
}

std::expected<void, std::string> read_boolean(element value, bool& field) {
    if (value.get_bool().get(field) != simdjson::SUCCESS) {
        return Failure(invalid_type_text(value, "a boolean"));
    }
    return {};
}

std::expected<void, std::string> read_text(element value, std::string& field) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) {
        return Failure(invalid_type_text(value, "a string"));
    }
    field.assign(text);
    return {};
}

/// Reads the value of field number `index` (field order) into `settings`.
std::expected<void, std::string> read_field(std::size_t index, element value, Settings& settings) {
    switch (index) {
    case 0: return read_float(value, settings.subscription_cost_eur);
    case 1: return read_float(value, settings.usd_to_eur_rate);
    case 2: return read_boolean(value, settings.autostart);
    case 3: return read_integer(value, settings.session_limit_tokens);
    case 4: return read_integer(value, settings.weekly_limit_tokens);
    case 5: return read_text(value, settings.plan);
    case 6: return read_boolean(value, settings.notify_enabled);
    case 7: return read_float(value, settings.notify_threshold_pct);
    default: return read_text(value, settings.session_key);
    }
}

std::optional<std::size_t> field_index(std::string_view key) {
    for (std::size_t i = 0; i < field_count; ++i) {
        if (field_names[i] == key) {
            return i;
        }
    }
    return std::nullopt;
}

std::expected<Settings, std::string> read_object(simdjson::dom::object object) {
    // A later member with the same key overwrites the earlier one, so the last value wins.
    std::array<std::optional<element>, field_count> members;
    for (const auto field : object) {
        if (const auto index = field_index(field.key)) {
            members[*index] = field.value;
        }
    }
    Settings settings;
    // Type errors are reported before missing fields. {"plan": 1} alone fails with "invalid type:
    // integer `1`, expected a string", not with a missing-field message.
    for (std::size_t i = 0; i < field_count; ++i) {
        if (members[i]) {
            if (auto read = read_field(i, *members[i], settings); !read) {
                return Failure(std::move(read.error()));
            }
        }
    }
    // The first absent field in field order is named.
    for (std::size_t i = 0; i < field_count; ++i) {
        if (!members[i]) {
            return Failure("missing field `" + std::string(field_names[i]) + "`");
        }
    }
    return settings;
}

std::expected<Settings, std::string> read_array(simdjson::dom::array array) {
    Settings settings;
    std::size_t count = 0;
    for (const element value : array) {
        // Elements past the ninth are counted but not read, so a type error among the first nine
        // wins over a length error.
        if (count < field_count) {
            if (auto read = read_field(count, value, settings); !read) {
                return Failure(std::move(read.error()));
            }
        }
        ++count;
    }
    // Eight elements give "invalid length 8, expected struct Settings with 9 elements"; ten give
    // "invalid length 10, expected fewer elements in array".
    if (count < field_count) {
        return Failure("invalid length " + std::to_string(count) + ", expected struct Settings with 9 elements");
    }
    if (count > field_count) {
        return Failure("invalid length " + std::to_string(count) + ", expected fewer elements in array");
    }
    return settings;
}

/// `number` as the shortest text that reads back as it.
std::string number_text(double number) {
    // NaN and the infinities are spelled here as NaN, inf and -inf; other values get shortest
    // round-trip text, such as 150 or 0.5.
    if (std::isnan(number)) {
        return "NaN";
    }
    if (std::isinf(number)) {
        return number > 0 ? "inf" : "-inf";
    }
    std::array<char, 32> digits{};
    const auto end = std::to_chars(digits.data(), digits.data() + digits.size(), number).ptr;
    return std::string(digits.data(), end);
}

std::unexpected<std::string> refused(std::string_view field, const std::string& value, std::string_view expected) {
    return Failure("invalid value: `" + std::string(field) + "` is " + value + ", expected " + std::string(expected));
}

std::expected<void, std::string> check_at_least_zero(std::string_view field, double value, std::string_view what) {
    // The finiteness check comes first because NaN fails `value < 0.0` and would otherwise pass,
    // and +inf is not negative.
    if (!std::isfinite(value)) {
        return refused(field, number_text(value), "a finite number");
    }
    if (value < 0.0) {
        return refused(field, number_text(value), what);
    }
    return {};
}

} // namespace

std::expected<void, std::string> check_settings_values(const Settings& settings) {
    // Fields are checked in field order, and the first failure is returned.
    if (auto checked =
            check_at_least_zero("subscription_cost_eur", settings.subscription_cost_eur, "an amount of 0 or more");
        !checked) {
        return checked;
    }
    if (auto checked = check_at_least_zero("usd_to_eur_rate", settings.usd_to_eur_rate, "a rate of 0 or more");
        !checked) {
        return checked;
    }
    // The limits are integers, so only their sign is checked.
    if (settings.session_limit_tokens < 0) {
        return refused("session_limit_tokens", std::to_string(settings.session_limit_tokens), "a limit of 0 or more");
    }
    if (settings.weekly_limit_tokens < 0) {
        return refused("weekly_limit_tokens", std::to_string(settings.weekly_limit_tokens), "a limit of 0 or more");
    }
    const double threshold = settings.notify_threshold_pct;
    // NaN fails both comparisons below, so without this check it would be accepted.
    if (!std::isfinite(threshold)) {
        return refused("notify_threshold_pct", number_text(threshold), "a finite number");
    }
    // The range is inclusive: 1 and 100 pass, while 0.5 gives "... is 0.5, expected a percentage
    // from 1 to 100".
    if (threshold < 1.0 || threshold > 100.0) {
        return refused("notify_threshold_pct", number_text(threshold), "a percentage from 1 to 100");
    }
    return {};
}

std::expected<Settings, std::string> read_settings(element value) {
    simdjson::dom::object object;
    // An object is tried first, then an array. Anything else, such as a string, gives "invalid
    // type: string \"x\", expected struct Settings".
    if (value.get_object().get(object) == simdjson::SUCCESS) {
        return read_object(object);
    }
    simdjson::dom::array array;
    if (value.get_array().get(array) == simdjson::SUCCESS) {
        return read_array(array);
    }
    return Failure(invalid_type_text(value, "struct Settings"));
}

} // namespace velmora
