/*
 * Tests the flat text map and set: insertion through try_emplace, which gives a pointer to the
 * stored value and whether the key was added; finding every key after many table growths; telling
 * apart keys that share leading bytes; and clearing.
 */
#include "importer/flat_text_map.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::importer {
namespace {

TEST(FlatTextMap, FindsEveryKeyWithItsValueAcrossGrowth) {
    FlatTextMap<int> map;
    // Enough keys to grow the table many times; keys that are prefixes of each other and the empty key share
    // leading bytes in the arena and must still be told apart.
    constexpr int count = 5000;
    for (int i = 0; i < count; ++i) {
        const std::string key = "key-" + std::to_string(i);
        const auto [value, added] = map.try_emplace(key, i);
        ASSERT_TRUE(added) << key;
        ASSERT_EQ(*value, i);
    }
    ASSERT_TRUE(map.try_emplace("", -1).second);
    ASSERT_TRUE(map.try_emplace("key-", -2).second);
    EXPECT_EQ(map.size(), static_cast<std::size_t>(count + 2));

    for (int i = 0; i < count; ++i) {
        const int* value = map.find("key-" + std::to_string(i));
        ASSERT_NE(value, nullptr) << i;
        EXPECT_EQ(*value, i);
    }
    EXPECT_EQ(*map.find(""), -1);
    EXPECT_EQ(*map.find("key-"), -2);
    // Absent keys: a prefix, one past the last index, a leading zero, a missing first byte and a
    // trailing space.
    for (const char* absent : {"key", "key-5000", "key-00", "ey-1", "key-1 "}) {
        EXPECT_EQ(map.find(absent), nullptr) << absent;
    }
}

TEST(FlatTextMap, AddingAKnownKeyKeepsItsValueAndLetsItBeChanged) {
    FlatTextMap<int> map;
    map.try_emplace("a", 1);
    // A known key is not added again, and the pointer refers to the stored value, which stays
    // writable.
    const auto [value, added] = map.try_emplace("a", 2);
    EXPECT_FALSE(added);
    EXPECT_EQ(*value, 1);
    *value = 3;
    EXPECT_EQ(*map.find("a"), 3);
    EXPECT_EQ(map.size(), 1u);

    // Clearing empties the map and lets the same key be added anew.
    map.clear();
    EXPECT_EQ(map.find("a"), nullptr);
    EXPECT_EQ(map.size(), 0u);
    EXPECT_TRUE(map.try_emplace("a", 4).second);
    EXPECT_EQ(*map.find("a"), 4);
}

TEST(FlatTextSet, InsertsOnceAndAnswersMembership) {
    FlatTextSet set;
    EXPECT_FALSE(set.contains("x"));
    EXPECT_TRUE(set.insert("x"));
    // A second insert of the same text reports false and leaves the size at one.
    EXPECT_FALSE(set.insert("x"));
    EXPECT_TRUE(set.contains("x"));
    EXPECT_FALSE(set.contains("xx"));
    EXPECT_EQ(set.size(), 1u);
}

} // namespace
} // namespace velmora::importer
