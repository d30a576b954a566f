/*
 * Parses RFC 3339 date-time text into a microsecond UTC instant, and measures whole minutes
 * between two instants. A small Cursor walks the text from left to right. parse_rfc3339 reads each
 * field in a fixed order and fails as soon as a piece is missing. It checks value ranges only
 * after the whole text is consumed, then subtracts the offset to reach UTC.
 */
#include "timeutil/rfc3339.h"

#include <cstdint>

namespace velmora::timeutil {
namespace {

// A read position over the text. digits and take either consume what they matched or leave the
// position where it was.
class Cursor {
public:
    explicit Cursor(std::string_view text) : m_text(text) {}

    /// Reads exactly `count` ASCII digits.
    std::optional<int> digits(std::size_t count) {
        // Too few characters left, or any non-digit, fails without moving the position. With the
        // counts used here (2 and 4), the value cannot overflow int.
        if (m_pos + count > m_text.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const char c = m_text[m_pos + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        m_pos += count;
        return value;
    }

    bool take(char expected) {
        if (m_pos < m_text.size() && m_text[m_pos] == expected) {
            ++m_pos;
            return true;
        }
        return false;
    }

    [[nodiscard]] std::optional<char> peek() const {
        return m_pos < m_text.size() ? std::optional<char>(m_text[m_pos]) : std::nullopt;
    }
    void skip() { ++m_pos; }
    [[nodiscard]] bool at_end() const { return m_pos == m_text.size(); }

private:
    std::string_view m_text;
    std::size_t m_pos = 0;
};

} // namespace

std::optional<Instant> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    Cursor in(text);
    const auto year = in.digits(4);
    if (!year || !in.take('-')) {
        return std::nullopt;
    }
    const auto month = in.digits(2);
    if (!month || !in.take('-')) {
        return std::nullopt;
    }
    const auto day = in.digits(2);
    if (!day) {
        return std::nullopt;
    }
    if (!in.take('T') && !in.take('t') && !in.take(' ')) {
        return std::nullopt;
    }
    const auto hour = in.digits(2);
    if (!hour || !in.take(':')) {
        return std::nullopt;
    }
    const auto minute = in.digits(2);
    if (!minute || !in.take(':')) {
        return std::nullopt;
    }
    const auto second = in.digits(2);
    if (!second) {
        return std::nullopt;
    }
    std::int64_t fraction_us = 0;
    if (in.take('.')) {
        int count = 0;
        // Every digit is consumed, but only the first six are kept; the value is then scaled to
        // microseconds. For example, .5 gives 5 and then 500000, and .1234567 gives 123456.
        while (in.peek() && *in.peek() >= '0' && *in.peek() <= '9') {
            if (count < 6) {
                fraction_us = fraction_us * 10 + (*in.peek() - '0');
            }
            ++count;
            in.skip();
        }
        // A dot with no digits after it is rejected.
        if (count == 0) {
            return std::nullopt;
        }
        for (int i = count; i < 6; ++i) {
            fraction_us *= 10;
        }
    }
    int offset_minutes = 0;
    if (!in.take('Z') && !in.take('z')) {
        const auto sign = in.peek();
        if (!sign || (*sign != '+' && *sign != '-')) {
            return std::nullopt;
        }
        in.skip();
        const auto off_hour = in.digits(2);
        if (!off_hour || !in.take(':')) {
            return std::nullopt;
        }
        const auto off_minute = in.digits(2);
        if (!off_minute || *off_hour > 23 || *off_minute > 59) {
            return std::nullopt;
        }
        // An offset is local time minus UTC, so it is subtracted at the end: +02:00 becomes 120
        // minutes and moves the time two hours back.
        offset_minutes = (*off_hour * 60 + *off_minute) * (*sign == '-' ? -1 : 1);
    }
    if (!in.at_end()) {
        return std::nullopt;
    }
    // A leap second (60) is accepted and lands on the next second.
    if (*hour > 23 || *minute > 59 || *second > 60) {
        return std::nullopt;
    }
    const year_month_day date{std::chrono::year{*year}, std::chrono::month{static_cast<unsigned>(*month)},
                              std::chrono::day{static_cast<unsigned>(*day)}};
    // Rejects months outside 1 to 12 and days past the month's length, such as the 31st of a
    // 30-day month.
    if (!date.ok()) {
        return std::nullopt;
    }
    // A second of 60 adds a full minute through seconds(60), so 23:59:60 rolls over to the next
    // day's 00:00:00.
    const auto local = sys_days(date) + hours(*hour) + minutes(*minute) + seconds(*second) + microseconds(fraction_us);
    return Instant(local - minutes(offset_minutes));
}

std::int64_t whole_minutes_until(Instant then, Instant now) {
    if (then <= now) {
        return 0;
    }
    // The distance of any two 64-bit counts fits in 64 unsigned bits, where the subtraction cannot overflow.
    // For a positive distance, truncating to seconds and then to minutes is truncating to minutes.
    const std::uint64_t distance = static_cast<std::uint64_t>(then.time_since_epoch().count()) -
                                   static_cast<std::uint64_t>(now.time_since_epoch().count());
    // One minute is 60,000,000 microseconds, so a distance of 90 seconds divides down to 1.
    constexpr std::uint64_t per_minute = std::chrono::duration_cast<Instant::duration>(std::chrono::minutes(1)).count();
    return static_cast<std::int64_t>(distance / per_minute);
}

} // namespace velmora::timeutil
