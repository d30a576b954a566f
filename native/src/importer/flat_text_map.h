#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::importer {

/// A map from byte strings to `Value` in flat storage: the keys' bytes lie end to end in one arena, the entries
/// (hash, where the key's bytes lie, value) in one array in insertion order, and the table is an array of 8-byte
/// slots (32 bits of the hash and the entry's index) probed linearly. A lookup touches a slot or two, one entry
/// and the key's bytes, which are compared only when the whole hash matches; growing the table rewrites only the
/// small slots. Keys are never removed; at most 2^32 - 1 of them. Not thread-safe.
template <typename Value> class FlatTextMap {
public:
    /// The value of `key`; nullptr when the map lacks it. Valid until the next insertion.
    [[nodiscard]] Value* find(std::string_view key) noexcept {
        if (m_slots.empty()) {
            return nullptr;
        }
        const std::uint64_t hash = hash_of(key);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            const Slot slot = m_slots[i];
            if (slot.index == 0) {
                return nullptr;
            }
            if (slot.tag == tag_of(hash)) {
                Entry& entry = m_entries[slot.index - 1];
                if (entry.hash == hash && holds(entry, key)) {
                    return &entry.value;
                }
            }
        }
    }

    [[nodiscard]] bool contains(std::string_view key) noexcept { return find(key) != nullptr; }

    /// Adds `key` with `value` unless the map has it already; the key's value and whether it was added. The
    /// pointer is valid until the next insertion. Throws std::length_error beyond 2^32 - 1 keys.
    std::pair<Value*, bool> try_emplace(std::string_view key, Value value) {
        if (2 * (m_entries.size() + 1) > m_slots.size()) {
            grow();
        }
        const std::uint64_t hash = hash_of(key);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            Slot& slot = m_slots[i];
            if (slot.index == 0) {
                if (m_entries.size() >= std::numeric_limits<std::uint32_t>::max()) {
                    throw std::length_error("FlatTextMap: too many keys");
                }
                m_entries.push_back(Entry{hash, m_arena.size(), key.size(), std::move(value)});
                m_arena.append(key);
                slot = Slot{tag_of(hash), static_cast<std::uint32_t>(m_entries.size())};
                return {&m_entries.back().value, true};
            }
            if (slot.tag == tag_of(hash)) {
                Entry& entry = m_entries[slot.index - 1];
                if (entry.hash == hash && holds(entry, key)) {
                    return {&entry.value, false};
                }
            }
        }
    }

    void clear() noexcept {
        m_slots.clear();
        m_entries.clear();
        m_arena.clear();
    }

    [[nodiscard]] std::size_t size() const noexcept { return m_entries.size(); }

private:
    struct Slot {
        std::uint32_t tag = 0;   ///< the hash's upper half
        std::uint32_t index = 0; ///< of the entry plus one; 0 for an empty slot
    };
    struct Entry {
        std::uint64_t hash = 0;
        std::size_t offset = 0; ///< of the key's first byte in m_arena
        std::size_t length = 0;
        Value value{};
    };

    [[nodiscard]] static std::uint64_t hash_of(std::string_view key) noexcept {
        return std::hash<std::string_view>{}(key);
    }

    [[nodiscard]] static std::uint32_t tag_of(std::uint64_t hash) noexcept {
        return static_cast<std::uint32_t>(hash >> 32);
    }

    [[nodiscard]] std::size_t mask() const noexcept { return m_slots.size() - 1; }

    [[nodiscard]] bool holds(const Entry& entry, std::string_view key) const noexcept {
        return entry.length == key.size() && std::memcmp(m_arena.data() + entry.offset, key.data(), key.size()) == 0;
    }

    /// Doubles the table (at least 16 slots), keeping it at most half full so that probe runs stay short.
    void grow() {
        m_slots.assign(m_slots.empty() ? 16 : 2 * m_slots.size(), Slot{});
        for (std::size_t e = 0; e < m_entries.size(); ++e) {
            std::size_t i = m_entries[e].hash & mask();
            while (m_slots[i].index != 0) {
                i = (i + 1) & mask();
            }
            m_slots[i] = Slot{tag_of(m_entries[e].hash), static_cast<std::uint32_t>(e + 1)};
        }
    }

    std::vector<Slot> m_slots; ///< a power of two in size, or empty
    std::vector<Entry> m_entries;
    std::string m_arena;
};

/// A set of byte strings stored as `FlatTextMap` stores its keys.
class FlatTextSet {
public:
    [[nodiscard]] bool contains(std::string_view key) noexcept { return m_map.contains(key); }
    /// Adds `key`; false when the set had it already.
    bool insert(std::string_view key) { return m_map.try_emplace(key, Nothing{}).second; }
    void clear() noexcept { m_map.clear(); }
    [[nodiscard]] std::size_t size() const noexcept { return m_map.size(); }

private:
    struct Nothing {};
    FlatTextMap<Nothing> m_map;
};

} // namespace velmora::importer
