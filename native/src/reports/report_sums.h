#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

/// `a + b` wrapped around in 64-bit two's complement, as the log parse's own sums are: a store whose counts add up
/// past the 64-bit range still answers.
[[nodiscard]] constexpr std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
    return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

/// A sum of dollar amounts with a running compensation (Kahan-Babuska-Neumaier), so that it hardly depends on the
/// order in which the rows come (SQLite's own sum() compensates the same way since its version 3.43).
class CostSum {
public:
    void add(double value) {
        const double sum = m_sum + value;
        if (std::fabs(m_sum) >= std::fabs(value)) {
            m_compensation += (m_sum - sum) + value;
        } else {
            m_compensation += (value - sum) + m_sum;
        }
        m_sum = sum;
    }
    [[nodiscard]] double value() const { return m_sum + m_compensation; }

private:
    double m_sum = 0.0;
    double m_compensation = 0.0;
};

/// Hashes texts so that maps keyed by `std::string` are looked up with a `std::string_view`.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

/// A map from texts (compared byte by byte) to `Value`, looked up without copying the text.
template <typename Value> using TextMap = std::unordered_map<std::string, Value, TextHash, std::equal_to<>>;

/// Counts the distinct session ids of each of a pass's groups of rows (its days), each id copied once per pass.
class DistinctSessions {
public:
    /// Begins the next group: the ids seen so far count again.
    void next_group() { ++m_group; }

    /// True when `id` (compared byte by byte) was not yet seen in the current group.
    bool add(std::string_view id) {
        const auto found = m_index.find(id);
        if (found == m_index.end()) {
            m_index.emplace(std::string(id), m_last_group.size());
            m_last_group.push_back(m_group);
            return true;
        }
        std::uint32_t& last = m_last_group[found->second];
        if (last == m_group) {
            return false;
        }
        last = m_group;
        return true;
    }

private:
    TextMap<std::size_t> m_index;
    std::vector<std::uint32_t> m_last_group; ///< per id, the group that last counted it
    std::uint32_t m_group = 0;
};

} // namespace velmora
