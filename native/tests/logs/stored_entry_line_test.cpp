#include "logs/stored_entry_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::logs {
namespace {

// Every test loops over both codes, so the vectorised scan and the portable one are held to the
// same answers.
constexpr VectorCode vector_codes[] = {VectorCode::widest, VectorCode::portable};

// Suffix for failure messages; it is empty for the widest code, so only portable runs are marked.
const char* name_of(VectorCode code) {
    return code == VectorCode::portable ? " (portable)" : "";
}

/// Knows the uuids "known" and "also", and records what it was asked.
class FakeLookup final : public UuidLookup {
public:
    // Records each uuid asked, in order, so tests can check that exactly the expected value text
    // reached the lookup.
    bool is_stored(std::string_view uuid) override {
        asked.emplace_back(uuid);
        return uuid == "known" || uuid == "also";
    }
    std::vector<std::string> asked;
};

TEST(StoredEntryLine, DecidesOnlyWhenEveryUuidKeyIsStored) {
    struct Case {
        const char* name;
        std::string line;
        bool stored;
    };
    const Case cases[] = {
        {"stored uuid", R"({"type":"assistant","uuid":"known"})", true},
        {"unknown uuid", R"({"type":"assistant","uuid":"new"})", false},
        {"no uuid member", R"({"type":"assistant","parentUuid":"known"})", false},
        {"empty line", "", false},
        {"white space around the colon", "{\"uuid\" \t:\r \"known\"}", true},
        {"nested stored uuid, top-level new", R"({"uuid":"new","message":{"uuid":"known"}})", false},
        {"top-level stored, nested new", R"({"message":{"uuid":"new"},"uuid":"known"})", false},
        {"top-level and nested both stored", R"({"uuid":"known","data":{"uuid":"also"}})", true},
        {"duplicate keys both stored", R"({"uuid":"also","uuid":"known"})", true},
        {"duplicate keys, last one new", R"({"uuid":"known","uuid":"new"})", false},
        {"duplicate keys, first one new", R"({"uuid":"new","uuid":"known"})", false},
        {"key spelled with an escape", R"({"\u0075uid":"new","uuid":"known"})", false},
        {"any \\u escape elsewhere", R"({"uuid":"known","text":"caf\u00e9"})", false},
        {"escaped quotes around uuid in a string", R"({"text":"\"uuid\":\"known\"","uuid":"new"})", false},
        {"a key ending in \"uuid\" holding a stored value", R"({"\"uuid":"known","uuid":"new"})", false},
        {"a key ending in \"uuid\" holding a new value", R"({"\"uuid":"new","uuid":"known"})", false},
        {"value with an escape", R"({"uuid":"kn\nown"})", false},
        {"value ending in an escaped backslash", R"({"uuid":"known\\"})", false},
        {"value not a string", R"({"uuid":5,"data":{"uuid":"known"}})", false},
        {"value null", R"({"uuid":null,"data":{"uuid":"known"}})", false},
        {"unterminated value", R"({"uuid":"known)", false},
        {"\"uuid\" as a value names no member", R"({"uuid":"known","kind":"uuid"})", true},
        {"\"uuid\" as the only value", R"({"kind":"uuid"})", false},
    };
    // A fresh FakeLookup per case keeps asked from carrying over. Duplicate keys are each checked,
    // so one new value among stored ones gives false, and "uuid" in value position names no
    // member.
    for (const VectorCode code : vector_codes) {
        for (const Case& c : cases) {
            FakeLookup lookup;
            EXPECT_EQ(is_line_of_stored_entry(c.line, lookup, code), c.stored) << c.name << name_of(code);
        }
    }
}

// The markers are found by a block-wise scan; every position relative to a block must be seen.
TEST(StoredEntryLine, FindsMarkersAtEveryOffset) {
    // pad shifts the marker through 140 positions while the line length stays fixed. The one
    // lookup serves all three calls, and checking asked after the first call proves the lookup saw
    // only "known", once. A later new uuid or a later escape must still turn the answer to false.
    for (const VectorCode code : vector_codes) {
        for (std::size_t pad = 0; pad < 140; ++pad) {
            const std::string head = R"({"text":")" + std::string(pad, 'x') + R"(",)";
            const std::string tail = R"(,"more":")" + std::string(140 - pad, 'y') + R"("})";
            FakeLookup lookup;
            EXPECT_TRUE(is_line_of_stored_entry(head + R"("uuid":"known")" + tail, lookup, code))
                << pad << name_of(code);
            EXPECT_EQ(lookup.asked, std::vector<std::string>{"known"}) << pad << name_of(code);
            EXPECT_FALSE(is_line_of_stored_entry(R"({"uuid":"known",)" + head + R"("uuid":"new")" + tail, lookup, code))
                << pad << name_of(code);
            EXPECT_FALSE(is_line_of_stored_entry(R"({"uuid":"known",)" + head + R"("e":"\u0041")" + tail, lookup, code))
                << pad << name_of(code);
        }
    }
}

// Lines ending at every offset of a block: a marker near the end is read from the zero-padded copy of the rest.
TEST(StoredEntryLine, ReadsMarkersAtTheLineEnd) {
    // The line ends right after the marker, or inside a cut-off escape or value, at each of 140
    // lengths. Input ending mid-marker must give false rather than a match.
    for (const VectorCode code : vector_codes) {
        for (std::size_t pad = 0; pad < 140; ++pad) {
            const std::string head = R"({"text":")" + std::string(pad, 'x') + R"(",)";
            FakeLookup lookup;
            EXPECT_TRUE(is_line_of_stored_entry(head + R"("uuid":"known")", lookup, code)) << pad << name_of(code);
            EXPECT_FALSE(is_line_of_stored_entry(head + R"("uuid":"known","t":"\u)", lookup, code))
                << pad << name_of(code);
            EXPECT_FALSE(is_line_of_stored_entry(head + R"("uuid":"known","uuid":"kno)", lookup, code))
                << pad << name_of(code);
        }
    }
}

} // namespace
} // namespace velmora::logs
