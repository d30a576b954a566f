/*
 * Builds JSON text step by step into one string. Each call that writes a value goes first through
 * `before_value`, which uses a stack of "has an item yet" flags, one for each open object or
 * array, to place commas. A value right after `key` is marked by `m_after_key` and gets no comma.
 * Calls must be balanced: every begin needs its end, and each key needs exactly one value.
 * `append_double` and `append_string` format numbers and strings for the writer and for other
 * callers.
 */
#include "json/json_writer.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace velmora::json {

void Writer::before_value() {
    // The comma was already placed when the key was written, so the value only clears the mark.
    if (m_after_key) {
        m_after_key = false;
        return;
    }
    // At top level, with no open container, no comma is written. Example [1,2]: the first value
    // finds the flag false and sets it, and the second writes ','.
    if (!m_has_member.empty()) {
        if (m_has_member.back()) {
            m_out.push_back(',');
        }
        m_has_member.back() = true;
    }
}

void Writer::begin_object() {
    before_value();
    m_out.push_back('{');
    m_has_member.push_back(false);
}

void Writer::end_object() {
    // Must follow a matching begin; the stack is popped unchecked.
    m_has_member.pop_back();
    m_out.push_back('}');
}

void Writer::begin_array() {
    before_value();
    m_out.push_back('[');
    m_has_member.push_back(false);
}

void Writer::end_array() {
    m_has_member.pop_back();
    m_out.push_back(']');
}

void Writer::key(std::string_view name) {
    before_value();
    append_string(m_out, name);
    m_out.push_back(':');
    // The next value skips the comma logic.
    m_after_key = true;
}

void Writer::value(double number) {
    before_value();
    append_double(m_out, number);
}

void Writer::value(std::int64_t number) {
    before_value();
    // 24 chars hold any 64-bit integer: up to 20 digits plus a sign.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, end);
}

void Writer::value(std::uint64_t number) {
    before_value();
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number);
    m_out.append(buffer, end);
}

void Writer::value(bool flag) {
    before_value();
    m_out.append(flag ? "true" : "false");
}

void Writer::value(std::string_view text) {
    before_value();
    append_string(m_out, text);
}

void Writer::null() {
    before_value();
    m_out.append("null");
}

// The text is appended unchecked and must be one whole JSON value.
void Writer::raw(std::string_view json_text) {
    before_value();
    m_out.append(json_text);
}

void append_double(std::string& out, double number) {
    // JSON has no spelling for NaN or the infinities, so they become null.
    if (!std::isfinite(number)) {
        out.append("null");
        return;
    }
    // The shortest round-trip digits in scientific form, "d.ddde±xx", re-laid out as the answers want them.
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, number, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    std::size_t pos = 0;
    if (sci[pos] == '-') {
        out.push_back('-');
        ++pos;
    }
    const std::size_t e_pos = sci.find('e');
    std::string digits;
    for (std::size_t i = pos; i < e_pos; ++i) {
        if (sci[i] != '.') {
            digits.push_back(sci[i]);
        }
    }
    int exponent = 0;
    // `from_chars` rejects a leading '+', so it is skipped.
    std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);

    // -0.0 compares equal to 0.0; its sign was already written, giving "-0.0".
    if (number == 0.0) {
        out.append("0.0");
        return;
    }
    // Traces: 1234.5 has exponent 3 and point 4, giving "1234.5"; 100 gives "100.0"; 0.00012 has
    // point -3, giving "0.00012"; 1e16 and 1e-6 leave this range.
    if (exponent >= -5 && exponent < 16) {
        const int point = exponent + 1; // digits before the decimal point
        if (point <= 0) {
            out.append("0.");
            out.append(static_cast<std::size_t>(-point), '0');
            out.append(digits);
        } else if (static_cast<std::size_t>(point) >= digits.size()) {
            out.append(digits);
            out.append(static_cast<std::size_t>(point) - digits.size(), '0');
            out.append(".0");
        } else {
            out.append(digits, 0, static_cast<std::size_t>(point));
            out.push_back('.');
            out.append(digits, static_cast<std::size_t>(point));
        }
        return;
    }
    out.push_back(digits[0]);
    if (digits.size() > 1) {
        out.push_back('.');
        out.append(digits, 1);
    }
    out.push_back('e');
    // Unlike `append_reader_float`, a positive exponent keeps its sign: 1e16 gives "1e+16" and
    // 1e-6 gives "1e-6".
    out.push_back(exponent < 0 ? '-' : '+');
    out.append(std::to_string(exponent < 0 ? -exponent : exponent));
}

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\b': out.append("\\b"); break;
        case '\t': out.append("\\t"); break;
        case '\n': out.append("\\n"); break;
        case '\f': out.append("\\f"); break;
        case '\r': out.append("\\r"); break;
        default:
            if (byte < 0x20) {
                out.append("\\u00");
                out.push_back(hex[byte >> 4]);
                out.push_back(hex[byte & 0xF]);
            } else {
                out.push_back(c);
            }
        }
    }
    out.push_back('"');
}

} // namespace velmora::json
