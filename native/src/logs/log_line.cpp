/*
 * Turns one session log line into a priced usage entry. A cheap byte scan in may_be_assistant_line
 * rejects most lines before any JSON parsing. Lines that pass go to a reused simdjson parser,
 * which retries once on a copy with rejected numbers rewritten. entry_from then reads the members,
 * where the last occurrence of a repeated member counts, and prices the tokens through the
 * parser's ModelPriceCache. LogLineParser keeps the parser, its buffers and the price cache across
 * lines, so it must not serve two threads; parse_usage_line keeps one per thread.
 */
#include "logs/log_line.h"

#include "logs/block_scanner.h"
#include "logs/candidate_lines.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

namespace velmora {
namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// Smallest capacity the parser grows to, so a run of short lines does not reallocate line by line.
constexpr std::size_t initial_parser_capacity = 64 * 1024;

/// The value of the last member `name` of `value`; nothing when `value` is no object or lacks the member.
[[nodiscard]] std::optional<element> last_member(element value, std::string_view name) {
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    std::optional<element> found;
    // Each match overwrites the one before, so a repeated member yields its last occurrence.
    for (const simdjson::dom::key_value_pair field : object) {
        if (field.key == name) {
            found = field.value;
        }
    }
    return found;
}

/// The values of the last members of `value` named `names[i]`, at `i`, found in one pass over the object; all empty
/// when `value` is no object.
template <std::size_t N>
[[nodiscard]] std::array<std::optional<element>, N> last_members(element value,
                                                                 const std::array<std::string_view, N>& names) {
    std::array<std::optional<element>, N> found;
    simdjson::dom::object object;
    if (value.get_object().get(object) != simdjson::SUCCESS) {
        return found;
    }
    for (const simdjson::dom::key_value_pair field : object) {
        for (std::size_t i = 0; i < N; ++i) {
            if (field.key == names[i]) {
                found[i] = field.value;
                // The names are distinct, so a key matches at most one of them and the remaining
                // comparisons can be skipped.
                break;
            }
        }
    }
    return found;
}

/// The integer rule for a member already looked up: its value when it is a JSON integer within the signed 64-bit
/// range, else 0.
[[nodiscard]] std::int64_t i64_or_zero(const std::optional<element>& member) {
    std::int64_t number = 0;
    // Only INT64 passes: a double, or an integer too large for the signed range that simdjson
    // types as unsigned, reads as 0.
    if (!member || member->type() != element_type::INT64 || member->get_int64().get(number) != simdjson::SUCCESS) {
        return 0;
    }
    return number;
}

// Nothing when the member is absent or is not a JSON string; the view points into the parser's
// document and lasts until its next parse.
[[nodiscard]] std::optional<std::string_view> string_of(const std::optional<element>& value) {
    std::string_view text;
    if (!value || value->get_string().get(text) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return text;
}

[[nodiscard]] std::int64_t wrapping_add(std::int64_t a, std::int64_t b) noexcept {
    // Adds through unsigned values so an overflow wraps instead of being undefined behaviour; for
    // example, INT64_MAX plus 1 yields INT64_MIN.
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

/// True when `token` is a number by the JSON grammar; `is_integer` tells whether it has neither fraction nor exponent.
[[nodiscard]] bool is_json_number(std::string_view token, bool& is_integer) noexcept {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < token.size() && token[i] >= '0' && token[i] <= '9') {
            ++i;
        }
        return i - start;
    };
    if (i < token.size() && token[i] == '-') {
        ++i;
    }
    // A leading zero stands alone: in "01" the 1 is left over, so the token is not a number.
    if (i < token.size() && token[i] == '0') {
        ++i;
    } else if (digits() == 0) {
        return false;
    }
    is_integer = true;
    if (i < token.size() && token[i] == '.') {
        ++i;
        is_integer = false;
        if (digits() == 0) {
            return false;
        }
    }
    if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
        ++i;
        is_integer = false;
        if (i < token.size() && (token[i] == '+' || token[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    // Leftover bytes make the token no number, as in "1.5x".
    return i == token.size();
}

/// True when the JSON integer `token` lies within the signed 64-bit range.
[[nodiscard]] bool fits_int64(std::string_view token) noexcept {
    std::int64_t value = 0;
    // Fails on an out-of-range value such as 9223372036854775808, one past the maximum, while
    // -9223372036854775808 still fits.
    const std::from_chars_result result = std::from_chars(token.data(), token.data() + token.size(), value);
    return result.ec == std::errc{} && result.ptr == token.data() + token.size();
}

// The bytes of numbers and of true, false and null; taking whole runs of them keeps each token
// intact.
[[nodiscard]] bool is_token_char(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
           c == '.';
}

[[nodiscard]] bool is_letter_of_assistant_escape(char high, char low) noexcept {
    // \u0061 a, \u0069 i, \u006e n, \u0073 s, \u0074 t; hex digits in either case.
    if (high == '6') {
        return low == '1' || low == '9' || low == 'e' || low == 'E';
    }
    return high == '7' && (low == '3' || low == '4');
}

} // namespace

std::int64_t json_i64_or_zero(element value, std::string_view name) {
    return i64_or_zero(last_member(value, name));
}

std::optional<std::string_view> project_from_cwd(std::optional<std::string_view> cwd) {
    if (!cwd) {
        return std::nullopt;
    }
    // "/home/u/proj" gives "proj", "C:\a\b" gives "b", and "/a/" gives an empty view.
    const std::size_t last_separator = cwd->find_last_of("/\\");
    if (last_separator == std::string_view::npos) {
        return cwd;
    }
    return cwd->substr(last_separator + 1);
}

bool is_assistant_marker_at(std::string_view text, std::size_t at) noexcept {
    const std::string_view rest = text.substr(at);
    if (rest.starts_with("\"assistant\"")) {
        return true;
    }
    return rest.size() >= 6 && rest.starts_with("\\u00") && is_letter_of_assistant_escape(rest[4], rest[5]);
}

bool may_be_assistant_line(std::string_view line) noexcept {
    // An unescaped "assistant" string appears in the line byte for byte; an escaped one needs a \u escape of one of
    // its letters, as no other escape yields a letter. The vector pass finds the rare positions where either may
    // start, which are then checked exactly.
    bool found = false;
    logs::scan_blocks<logs::LineFeedsAndMarkers>(
        line, 0, line.size(), logs::VectorCode::widest, [&](std::size_t offset, const auto& masks) {
            // Each turn clears the lowest set bit; that bit's index plus the block offset is a
            // candidate position in the line.
            for (std::uint64_t maybe = masks[logs::LineFeedsAndMarkers::maybe_markers]; maybe != 0;
                 maybe &= maybe - 1) {
                if (is_assistant_marker_at(line, offset + static_cast<unsigned>(std::countr_zero(maybe)))) {
                    found = true;
                    // Returning false stops the scan at the first confirmed marker.
                    return false;
                }
            }
            return true;
        });
    return found;
}

std::optional<UsageEntry> LogLineParser::parse(std::string_view line) {
    if (!may_be_assistant_line(line)) {
        return std::nullopt;
    }
    // The buffer only grows, so it keeps its largest size; the padding bytes keep whatever they
    // held, which simdjson permits.
    if (m_copy.size() < line.size() + simdjson::SIMDJSON_PADDING) {
        m_copy.resize(line.size() + simdjson::SIMDJSON_PADDING);
    }
    std::memcpy(m_copy.data(), line.data(), line.size());
    return parse_padded_candidate(std::string_view(m_copy.data(), line.size()));
}

std::optional<UsageEntry> LogLineParser::parse_padded(std::string_view line) {
    if (!may_be_assistant_line(line)) {
        return std::nullopt;
    }
    return parse_padded_candidate(line);
}

std::optional<UsageEntry> LogLineParser::parse_padded_candidate(std::string_view line) {
    if (m_parser.capacity() < line.size() || m_parser.max_depth() != max_log_line_depth) {
        // Grows at least twofold: with capacity 0 and a 100-byte line it becomes 64 KiB, and with
        // 64 KiB and a 200 KiB line it becomes 200 KiB.
        const std::size_t capacity = std::max({line.size(), 2 * m_parser.capacity(), initial_parser_capacity});
        if (m_parser.allocate(capacity, max_log_line_depth) != simdjson::SUCCESS) {
            return std::nullopt;
        }
    }
    element root;
    // false: the line already carries its padding, so simdjson parses it in place without copying.
    simdjson::error_code error = m_parser.parse(line.data(), line.size(), false).get(root);
    if (error == simdjson::NUMBER_ERROR) {
        // simdjson rejects numbers it cannot represent (integers beyond 64 bits, doubles out of range) although
        // they are valid JSON; such numbers read as 0 anyway, so parse again with each of them written as 0.0.
        if (!neutralise_unrepresentable_numbers(line)) {
            return std::nullopt;
        }
        // The copy's length minus the padding spaces appended at its end.
        error =
            m_parser.parse(m_number_copy.data(), m_number_copy.size() - simdjson::SIMDJSON_PADDING, false).get(root);
    }
    if (error != simdjson::SUCCESS) {
        return std::nullopt;
    }
    return entry_from(root);
}

bool LogLineParser::neutralise_unrepresentable_numbers(std::string_view line) {
    m_number_copy.clear();
    bool replaced = false;
    bool in_string = false;
    for (std::size_t i = 0; i < line.size();) {
        const char c = line[i];
        if (in_string) {
            // An escape is copied as a pair, so an escaped quote does not end the string.
            const std::size_t step = (c == '\\' && i + 1 < line.size()) ? 2 : 1;
            in_string = c != '"';
            m_number_copy.append(line.substr(i, step));
            i += step;
        } else if (is_token_char(c)) {
            // Whole runs of letters, digits, signs and dots, so that a replacement never joins or splits tokens.
            std::size_t end = i;
            while (end < line.size() && is_token_char(line[end])) {
                ++end;
            }
            const std::string_view token = line.substr(i, end - i);
            bool is_integer = false;
            // Non-numbers (true, false, null) and in-range integers stay. Every number with a
            // fraction or exponent also becomes 0.0, which changes no result because i64_or_zero
            // reads doubles as 0. Both 1e400 and 18446744073709551616 become 0.0.
            const bool representable = !is_json_number(token, is_integer) || (is_integer && fits_int64(token));
            if (representable) {
                m_number_copy.append(token);
            } else {
                m_number_copy.append("0.0");
                replaced = true;
            }
            i = end;
        } else {
            in_string = c == '"';
            m_number_copy.push_back(c);
            ++i;
        }
    }
    m_number_copy.append(simdjson::SIMDJSON_PADDING, ' ');
    // False when nothing was replaced: a second parse would fail the same way, so the caller gives
    // up.
    return replaced;
}

std::optional<UsageEntry> LogLineParser::entry_from(element root) {
    simdjson::dom::object object;
    if (root.get_object().get(object) != simdjson::SUCCESS) {
        return std::nullopt;
    }
    // One pass over the line's members; a repeated member counts by its last occurrence.
    std::optional<element> type, uuid, session_id, timestamp, message, request_id, cwd;
    for (const simdjson::dom::key_value_pair field : object) {
        const std::string_view key = field.key;
        if (key == "type") {
            type = field.value;
        } else if (key == "uuid") {
            uuid = field.value;
        } else if (key == "sessionId") {
            session_id = field.value;
        } else if (key == "timestamp") {
            timestamp = field.value;
        } else if (key == "message") {
            message = field.value;
        } else if (key == "requestId") {
            request_id = field.value;
        } else if (key == "cwd") {
            cwd = field.value;
        }
    }
    // A missing or non-string type fails here before any other member is examined.
    if (string_of(type) != "assistant") {
        return std::nullopt;
    }
    const std::optional<std::string_view> uuid_text = string_of(uuid);
    const std::optional<std::string_view> session_text = string_of(session_id);
    const std::optional<std::string_view> timestamp_text = string_of(timestamp);
    // uuid, sessionId and timestamp must all be strings and message must be present, or the line
    // is no entry.
    if (!uuid_text || !session_text || !timestamp_text || !message) {
        return std::nullopt;
    }
    const auto [model_member, usage, message_id_member] = last_members<3>(*message, {"model", "usage", "id"});
    const std::optional<std::string_view> model = string_of(model_member);
    // When message is not an object, last_members finds nothing, so the model is missing and the
    // line is rejected.
    if (!model) {
        return std::nullopt;
    }
    // A usage of any non-null value passes; when it is not an object, every count below reads as
    // 0.
    if (!usage || usage->is_null()) {
        return std::nullopt;
    }

    const auto [input_member, output_member, cache_read_member, cache_writes_member, split] =
        last_members<5>(*usage, {"input_tokens", "output_tokens", "cache_read_input_tokens",
                                 "cache_creation_input_tokens", "cache_creation"});
    const std::int64_t input = i64_or_zero(input_member);
    const std::int64_t output = i64_or_zero(output_member);
    const std::int64_t cache_read = i64_or_zero(cache_read_member);
    const std::int64_t cache_writes = i64_or_zero(cache_writes_member);

    std::int64_t five_minute_writes = cache_writes;
    std::int64_t one_hour_writes = 0;
    if (split && split->is_object()) {
        const auto [five_minute_member, one_hour_member] =
            last_members<2>(*split, {"ephemeral_5m_input_tokens", "ephemeral_1h_input_tokens"});
        const std::int64_t five_minute = i64_or_zero(five_minute_member);
        const std::int64_t one_hour = i64_or_zero(one_hour_member);
        // The split counts only when its parts sum to at least 1. cache_creation_input_tokens 300
        // with a split of 100 and 200 gives 100 five-minute and 200 one-hour writes; with a split
        // of 0 and 0, all 300 are five-minute writes.
        if (wrapping_add(five_minute, one_hour) >= 1) {
            five_minute_writes = five_minute;
            one_hour_writes = one_hour;
        }
    }

    const ModelPrices prices = m_prices.lookup(*model);
    // Each count times its per-million price, summed, then divided by a million; 1000 input tokens
    // at 3.0 cost 0.003. The parentheses fix the order of the floating-point additions.
    const double cost = ((((static_cast<double>(input) * prices.input + static_cast<double>(output) * prices.output) +
                           static_cast<double>(five_minute_writes) * prices.cache_write) +
                          static_cast<double>(one_hour_writes) * (prices.input + prices.input)) +
                         static_cast<double>(cache_read) * prices.cache_read) /
                        1000000.0;

    UsageEntry entry;
    // Assignment copies the views into owned strings, so the entry stays valid after the parser's
    // next document.
    entry.uuid = *uuid_text;
    entry.session_id = *session_text;
    entry.timestamp = *timestamp_text;
    entry.model = *model;
    entry.input_tokens = input;
    entry.output_tokens = output;
    // When a split was taken this is its sum, which need not equal cache_creation_input_tokens.
    entry.cache_creation_tokens = wrapping_add(five_minute_writes, one_hour_writes);
    entry.cache_read_tokens = cache_read;
    entry.cost_usd = cost;
    // An absent or non-string cwd gives an empty project.
    entry.project = project_from_cwd(string_of(cwd)).value_or(std::string_view{});

    const std::optional<std::string_view> message_id = string_of(message_id_member);
    const std::optional<std::string_view> request_text = string_of(request_id);
    if (message_id && request_text && !message_id->empty() && !request_text->empty()) {
        // The length prefix keeps pairs apart: ("ab","c") gives "2:abc" while ("a","bc") gives
        // "1:abc".
        std::string key = std::to_string(message_id->size());
        key.reserve(key.size() + 1 + message_id->size() + request_text->size());
        key.append(":").append(*message_id).append(*request_text);
        entry.response_key = std::move(key);
    }
    return entry;
}

std::optional<UsageEntry> parse_usage_line(std::string_view line) {
    // thread_local gives each thread its own parser and buffers, because one LogLineParser must
    // not be shared.
    thread_local LogLineParser parser;
    return parser.parse(line);
}

} // namespace velmora
