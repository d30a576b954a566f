#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::scanner {

/// A map from byte strings to `Value` in flat storage: the keys' bytes lie end to end in one arena and the table is
/// one array of slots (the key's 64-bit hash, where its bytes lie, its value) probed linearly. A lookup touches a
/// slot or two and the key's bytes, which are compared only when the whole hash matches, so it costs few cache
/// misses where a node-based map costs several. Keys are never removed. Not thread-safe.
template <typename Value> class FlatTextMap {
public:
    /// The value of `key`; nullptr when the map lacks it. Valid until the next insertion.
    [[nodiscard]] Value* find(std::string_view key) noexcept {
        if (m_slots.empty()) {
            return nullptr;
        }
        const std::uint64_t hash = hash_of(key);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            Slot& slot = m_slots[i];
            if (!slot.used) {
                return nullptr;
            }
            if (slot.hash == hash && holds(slot, key)) {
                return &slot.value;
            }
        }
    }

    [[nodiscard]] bool contains(std::string_view key) noexcept { return find(key) != nullptr; }

    /// Adds `key` with `value` unless the map has it already; the key's value and whether it was added. The
    /// pointer is valid until the next insertion.
    std::pair<Value*, bool> try_emplace(std::string_view key, Value value) {
        if (2 * (m_size + 1) > m_slots.size()) {
            grow();
        }
        const std::uint64_t hash = hash_of(key);
        for (std::size_t i = hash & mask();; i = (i + 1) & mask()) {
            Slot& slot = m_slots[i];
            if (!slot.used) {
                slot = Slot{hash, m_arena.size(), key.size(), true, std::move(value)};
                m_arena.append(key);
                ++m_size;
                return {&slot.value, true};
            }
            if (slot.hash == hash && holds(slot, key)) {
                return {&slot.value, false};
            }
        }
    }

    void clear() noexcept {
        m_slots.clear();
        m_arena.clear();
        m_size = 0;
    }

    [[nodiscard]] std::size_t size() const noexcept { return m_size; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        std::size_t offset = 0; ///< of the key's first byte in m_arena
        std::size_t length = 0;
        bool used = false;
        Value value{};
    };

    [[nodiscard]] static std::uint64_t hash_of(std::string_view key) noexcept {
        return std::hash<std::string_view>{}(key);
    }

    [[nodiscard]] std::size_t mask() const noexcept { return m_slots.size() - 1; }

    [[nodiscard]] bool holds(const Slot& slot, std::string_view key) const noexcept {
        return slot.length == key.size() && std::memcmp(m_arena.data() + slot.offset, key.data(), key.size()) == 0;
    }

    /// Doubles the table (at least 16 slots), keeping it at most half full so that probe runs stay short.
    void grow() {
        std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(m_slots.empty() ? 16 : 2 * m_slots.size()));
        for (Slot& slot : old) {
            if (slot.used) {
                std::size_t i = slot.hash & mask();
                while (m_slots[i].used) {
                    i = (i + 1) & mask();
                }
                m_slots[i] = std::move(slot);
            }
        }
    }

    std::vector<Slot> m_slots; ///< a power of two in size, or empty
    std::string m_arena;
    std::size_t m_size = 0;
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

} // namespace velmora::scanner
