#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::json {

/// Compact JSON text writer for IPC answers: no blanks, keys in call order, shortest round-trip floats
/// (always with a point or an exponent, NaN and infinities as null), minimal string escapes.
/// Commas are placed by the writer; the caller only opens, names and closes.
class Writer {
public:
    void begin_object();
    void end_object();
    void begin_array();
    void end_array();
    /// Names the next member of the current object.
    void key(std::string_view name);

    void value(double number);
    void value(std::int64_t number);
    void value(std::uint64_t number);
    void value(int number) { value(static_cast<std::int64_t>(number)); }
    void value(bool flag);
    void value(std::string_view text);
    void value(const char* text) { value(std::string_view(text)); }
    void value(const std::string& text) { value(std::string_view(text)); }
    void null();

    /// Writes one member of the current object: its key, then `value` by the `value` overloads.
    template <typename T> void member(std::string_view name, const T& member_value) {
        key(name);
        value(member_value);
    }

    /// Inserts an already written JSON text as the next value.
    void raw(std::string_view json_text);

    [[nodiscard]] const std::string& text() const { return m_out; }
    [[nodiscard]] std::string take() { return std::move(m_out); }

private:
    void before_value();

    std::string m_out;
    std::vector<bool> m_has_member; // one per open container: whether a comma is due before the next item
    bool m_after_key = false;
};

/// Appends `number` in the answer form: plain decimals for magnitudes in [1e-5, 1e16) and for zero,
/// always with a fractional part ("20.0", "-0.0"); exponent form outside ("1e+16", "1.5e-7"); null when not finite.
void append_double(std::string& out, double number);

/// Appends `text` as a JSON string literal with the answer escapes.
void append_string(std::string& out, std::string_view text);

} // namespace velmora::json
