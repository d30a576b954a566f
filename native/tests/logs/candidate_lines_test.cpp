#include "logs/candidate_lines.h"

#include "logs/log_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::logs {
namespace {

/// The lines `find_candidate_lines` must give, found line by line.
std::vector<std::string_view> expected_lines(std::string_view content) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < content.size()) {
        const std::size_t feed = content.find('\n', begin);
        const std::size_t end = feed == std::string_view::npos ? content.size() : feed;
        const std::string_view line = content.substr(begin, end - begin);
        if (may_be_assistant_line(line)) {
            lines.push_back(line);
        }
        begin = end + 1;
    }
    return lines;
}

void expect_same_lines(const std::string& content, const std::string& what) {
    for (const VectorCode code : {VectorCode::widest, VectorCode::portable}) {
        std::vector<std::string_view> lines;
        find_candidate_lines(content, lines, code);
        // The views must point into the content, not merely hold equal text.
        ASSERT_EQ(lines, expected_lines(content)) << what << (code == VectorCode::portable ? " (portable)" : "");
        for (const std::string_view line : lines) {
            EXPECT_TRUE(line.data() >= content.data() && line.data() + line.size() <= content.data() + content.size());
        }
    }
}

TEST(CandidateLines, KeepsExactlyTheLinesWithAMarker) {
    const std::string filler(100, 'x');
    const std::string cases[] = {
        "",
        "\n",
        "\n\n\n",
        R"({"type":"assistant"})",
        R"({"type":"assistant"})"
        "\n",
        "\"assistant\"",
        "x\"assistant\"",
        R"({"type":"user"})"
        "\n"
        R"({"type":"assistant"})"
        "\n"
        R"({"type":"progress"})",
        R"({"type":"\u0061ssistant"})",
        R"({"t":"\u0073"}\u00)",
        R"({"t":"\u0062"})",      // \u escape of a letter not in the word
        R"({"type":"assistan"})", // almost
        "\"assistant\n\"",        // split by a line feed
        "\"assistant\"\r\n\r\n",
        "\"a" + filler + "\"assistant\"", // a near miss first, then a marker
        "\"assistan" + std::string(1, '"') + "\n\"asxxxxxxx\"",
    };
    for (const std::string& content : cases) {
        expect_same_lines(content, content);
    }
}

// Markers and line feeds at every position relative to the 64-byte blocks and to the end of the text.
TEST(CandidateLines, FindsMarkersAndLineFeedsAtEveryOffset) {
    for (std::size_t pad = 0; pad < 200; ++pad) {
        const std::string head(pad, 'x');
        expect_same_lines(head + "\"assistant\"", "marker at the end after " + std::to_string(pad));
        expect_same_lines(head + "\\u0061" + "\n" + head, "escape after " + std::to_string(pad));
        expect_same_lines(head + "\n\"assistant\"\n" + head + "\n", "marker line after " + std::to_string(pad));
        expect_same_lines(head + "\"assistant\n\"" + head, "broken marker after " + std::to_string(pad));
    }
}

/// Deterministic random numbers.
class Random {
public:
    std::size_t below(std::size_t bound) {
        m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<std::size_t>((m_state >> 33) % bound);
    }

private:
    std::uint64_t m_state = 12345;
};

/// A random text over the bytes that matter, of up to `longest` bytes.
std::string random_text(Random& random, std::size_t longest) {
    static const std::string pieces[] = {
        "\"",    "a",       "\\",      "u", "0",    "6", "7", "\n", "ssistant", "\"assistant\"",
        "\\u00", "\\u0061", "\\u0074", "x", "\r\n", " "};
    std::string content;
    const std::size_t length = random.below(longest);
    while (content.size() < length) {
        content += pieces[random.below(std::size(pieces))];
    }
    return content;
}

// Random texts compared with the line-by-line answer.
TEST(CandidateLines, AgreesWithTheLineByLineFilterOnRandomText) {
    Random random;
    for (int round = 0; round < 3000; ++round) {
        expect_same_lines(random_text(random, 400), "round " + std::to_string(round));
    }
}

// A text given piece by piece, each time in the smallest window the finder allows, as a file read in steps: the
// same lines as in one scan, whatever the cuts (inside markers, at line feeds, inside a block).
TEST(CandidateLines, FinderGivenPiecesFindsTheLinesOfOneScan) {
    Random random;
    for (int round = 0; round < 2000; ++round) {
        const std::string content = random_text(random, 600);
        std::vector<LineSpan> whole;
        CandidateLineFinder one_scan;
        one_scan.scan(content, 0, content.size(), whole);
        one_scan.finish(content.size(), whole);

        for (const VectorCode code : {VectorCode::widest, VectorCode::portable}) {
            CandidateLineFinder finder(code);
            std::vector<LineSpan> pieces;
            while (finder.scanned() < content.size()) {
                const std::size_t from = finder.scanned();
                const std::size_t to = from + 1 + random.below(std::min<std::size_t>(content.size() - from, 150));
                const std::size_t window_end = std::min(content.size(), to + CandidateLineFinder::reach);
                finder.scan(std::string_view(content).substr(from, window_end - from), from, to, pieces);
                EXPECT_LE(finder.line_begin(), finder.scanned());
            }
            finder.finish(content.size(), pieces);
            ASSERT_EQ(pieces, whole) << "round " << round << (code == VectorCode::portable ? " (portable)" : "");
        }
    }
}

} // namespace
} // namespace velmora::logs
