/*
 * Parses argument JSON and words the errors reported about it. `parse_json_arguments` parses the
 * text as given. Only when that fails with a number error does it parse a copy in which each
 * integer literal too large for 64 bits carries an "e0" suffix, so it reads as a double.
 * `invalid_type_text` and `describe_found_value` name a found value, using `append_reader_float`
 * and `append_reader_quoted` for floats and strings. `last_member` scans a whole object so that a
 * later duplicate key wins.
 */
#include "ipc/json_reader_text.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <system_error>

namespace velmora {
namespace {

// Callers pass single bytes, so at most two hex digits are written.
void append_lower_hex(std::string& out, unsigned value) {
    char buffer[8];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    out.append(buffer, end);
}

bool is_number_start(char c) {
    return c == '-' || (c >= '0' && c <= '9');
}

bool is_number_char(char c) {
    // The accepted set includes signs, '.' and exponent letters, so one scan takes a whole
    // literal; the literal is copied unchanged either way.
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

/// Whether an integer literal (no fraction, no exponent) fits the signed or the unsigned 64-bit range.
bool integer_fits(std::string_view literal) {
    const char* first = literal.data();
    const char* last = first + literal.size();
    // Negative literals are checked against the signed range and others against the unsigned one.
    // `from_chars` must use up the whole literal, so "18446744073709551616" fails with
    // out-of-range and gets widened.
    if (literal.front() == '-') {
        std::int64_t value = 0;
        auto [end, ec] = std::from_chars(first, last, value);
        return ec == std::errc() && end == last;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(first, last, value);
    return ec == std::errc() && end == last;
}

/// `text` with "e0" appended to every integer literal outside strings that fits no 64-bit range, so it reads as
/// the float of the same value.
std::string widen_out_of_range_integers(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    bool in_string = false;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        if (in_string) {
            out.push_back(c);
            // A backslash and the character after it are copied together, so an escaped quote does
            // not end the string.
            if (c == '\\' && i + 1 < text.size()) {
                out.push_back(text[i + 1]);
                i += 2;
                continue;
            }
            // Only an unescaped quote ends the string.
            in_string = c != '"';
            ++i;
            continue;
        }
        if (c == '"') {
            in_string = true;
            out.push_back(c);
            ++i;
            continue;
        }
        if (!is_number_start(c)) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && is_number_char(text[end])) {
            ++end;
        }
        const std::string_view literal = text.substr(i, end - i);
        out.append(literal);
        // Only pure integer literals qualify, and a lone "-" is left alone. Example:
        // 18446744073709551616 becomes 18446744073709551616e0, which then parses as a double.
        if (literal.find_first_of(".eE") == std::string_view::npos && literal != "-" && !integer_fits(literal)) {
            out += "e0";
        }
        i = end;
    }
    return out;
}

} // namespace

void append_reader_float(std::string& out, double number) {
    // NaN is the only value that compares unequal to itself.
    if (number != number) {
        out += "NaN";
        return;
    }
    char buffer[40];
    // Shortest round-trip digits in scientific form, for example 2.5 gives "2.5e+00"; `atoi` below
    // accepts the '+' sign.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    if (text == "inf" || text == "-inf") {
        out += text;
        return;
    }
    if (text.front() == '-') {
        out.push_back('-');
        text.remove_prefix(1);
    }
    const std::size_t e_at = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e_at)) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    const int exponent = std::atoi(std::string(text.substr(e_at + 1)).c_str());
    const int length = static_cast<int>(digits.size());
    // Traces: 2.5 gives digits "25" and point 1, so "2.5"; 100 gives "1" with point 3 and two
    // zeros, so "100.0"; 1e16 gives point 17, so "1e16"; 1e-5 gives point -4, so "0.00001"; 1.5e-7
    // gives point -6, so "1.5e-7".
    const int point = exponent + 1; // digits before the decimal point
    const int zeros = point - length;
    if (zeros >= 0 && point <= 16) {
        out += digits;
        out.append(static_cast<std::size_t>(zeros), '0');
        out += ".0";
    } else if (point > 0 && point <= 16) {
        out.append(digits, 0, static_cast<std::size_t>(point));
        out.push_back('.');
        out.append(digits, static_cast<std::size_t>(point));
    } else if (point > -5 && point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out += digits;
    } else {
        out.push_back(digits.front());
        if (length > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out += std::to_string(point - 1);
    }
}

void append_reader_quoted(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        switch (byte) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case '\r': out += "\\r"; break;
        case '\0': out += "\\0"; break;
        default:
            if (byte < 0x20 || byte == 0x7f) {
                out += "\\u{";
                append_lower_hex(out, byte);
                out.push_back('}');
            } else if (byte == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0) {
                // U+0080..U+009F, the second control block, written as two bytes
                out += "\\u{";
                append_lower_hex(out, static_cast<unsigned char>(text[i + 1]));
                out.push_back('}');
                ++i;
            } else {
                out.push_back(text[i]);
            }
        }
    }
    out.push_back('"');
}

std::string describe_found_value(simdjson::dom::element value) {
    using simdjson::dom::element_type;
    std::string out;
    // The type spellings match serde-style messages; a type not listed here falls back to "value".
    switch (value.type()) {
    case element_type::NULL_VALUE: return "null";
    case element_type::BOOL: return value.get_bool().value_unsafe() ? "boolean `true`" : "boolean `false`";
    // simdjson gives non-negative integers above the signed maximum the UINT64 type, so both
    // integer kinds are described the same way.
    case element_type::INT64: return "integer `" + std::to_string(value.get_int64().value_unsafe()) + "`";
    case element_type::UINT64: return "integer `" + std::to_string(value.get_uint64().value_unsafe()) + "`";
    case element_type::DOUBLE:
        out = "floating point `";
        append_reader_float(out, value.get_double().value_unsafe());
        out.push_back('`');
        return out;
    case element_type::STRING:
        out = "string ";
        append_reader_quoted(out, value.get_string().value_unsafe());
        return out;
    case element_type::ARRAY: return "sequence";
    case element_type::OBJECT: return "map";
    }
    return "value";
}

std::string invalid_type_text(simdjson::dom::element value, std::string_view expected) {
    std::string text = "invalid type: ";
    text += describe_found_value(value);
    text += ", expected ";
    text += expected;
    return text;
}

simdjson::simdjson_result<simdjson::dom::element> parse_json_arguments(simdjson::dom::parser& parser,
                                                                       std::string_view text) {
    constexpr std::size_t max_depth = 128;
    // An allocation failure becomes MEMALLOC, and the parse is not tried.
    if (parser.allocate(text.size() + 32, max_depth) != simdjson::SUCCESS) {
        return simdjson::MEMALLOC;
    }
    auto root = parser.parse(text.data(), text.size());
    // Every result other than a number error, success or any other error, is returned as is.
    if (root.error() != simdjson::NUMBER_ERROR) {
        return root;
    }
    const std::string widened = widen_out_of_range_integers(text);
    // The widened text is longer, so the capacity is set again before the second parse.
    if (parser.allocate(widened.size() + 32, max_depth) != simdjson::SUCCESS) {
        return simdjson::MEMALLOC;
    }
    return parser.parse(widened); // copied into the parser's padded buffer
}

simdjson::simdjson_result<simdjson::dom::element> last_member(simdjson::dom::object object, std::string_view key) {
    std::optional<simdjson::dom::element> found;
    // The loop walks every field rather than stopping at the first match, so {"a":1,"a":2} gives
    // 2.
    for (const auto field : object) {
        if (field.key == key) {
            found = field.value;
        }
    }
    if (!found) {
        return simdjson::NO_SUCH_FIELD;
    }
    return simdjson::simdjson_result<simdjson::dom::element>(simdjson::dom::element(*found));
}

} // namespace velmora
