#include "logs/log_file.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace velmora::logs {
namespace {

using test::TempDir;
using test::write_file;

/// An assistant entry line whose message holds `text`; with `type_last` its `type` member comes after the message,
/// as Claude Code writes it, so that the marker of a long line is met only at its end.
std::string entry_line(const std::string& uuid, const std::string& text = "", bool type_last = false) {
    const std::string type = R"("type":"assistant",)";
    return "{" + (type_last ? "" : type) + R"("message":{"model":"claude-sonnet-4-5","content":")" + text +
           R"(","usage":{"input_tokens":10,"output_tokens":20}},)" + (type_last ? type : "") + R"("uuid":")" + uuid +
           R"(","sessionId":"s1","timestamp":"2026-06-15T10:00:00.000Z","cwd":"/home/dev/proj"})";
}

std::vector<std::string> uuids_of(const std::vector<UsageEntry>& entries) {
    std::vector<std::string> uuids;
    for (const auto& e : entries) {
        uuids.push_back(e.uuid);
    }
    return uuids;
}

std::vector<std::string> read_uuids(LogFileReader& reader, const std::filesystem::path& file,
                                    UuidLookup* skip_stored = nullptr) {
    std::vector<UsageEntry> entries;
    EXPECT_TRUE(reader.read_entries(file, entries, skip_stored)) << file;
    return uuids_of(entries);
}

/// Knows the uuids given to it.
class KnownUuids final : public UuidLookup {
public:
    explicit KnownUuids(std::vector<std::string> uuids) : m_uuids(std::move(uuids)) {}
    bool is_stored(std::string_view uuid) override {
        return std::find(m_uuids.begin(), m_uuids.end(), uuid) != m_uuids.end();
    }

private:
    std::vector<std::string> m_uuids;
};

TEST(LogFileReader, FileRules) {
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> uuids;
    };
    const std::string a = entry_line("a");
    const std::string b = entry_line("b");
    const std::string accented = entry_line("c", "caf\xC3\xA9 cr\xC3\xA8me \xF0\x9F\x98\x80");
    const Case cases[] = {
        {"empty file", "", {}},
        {"blank lines only", "\n  \r\n\t\n", {}},
        {"last line without a line feed", a + "\n" + b, {"a", "b"}},
        {"CRLF line ends", a + "\r\n" + b + "\r\n", {"a", "b"}},
        {"unicode white space around a line", "\xC2\xA0" + a + "\xE2\x80\xA8\n", {"a"}},
        {"half-written last line", a + "\n" + b.substr(0, b.size() / 2), {"a"}},
        {"not an entry between entries", a + "\n{\"type\":\"user\"}\nnot json\n" + b, {"a", "b"}},
        // A line that is not valid UTF-8 is no entry; the other lines of the file still count.
        {"an invalid byte on a line of its own", a + "\n" + b + "\n\xff\n", {"a", "b"}},
        {"an invalid byte inside an entry",
         a + "\n" +
             entry_line("x", "d\xff"
                             "ja") +
             "\n" + b,
         {"a", "b"}},
        {"an invalid byte in a last line without a line feed", a + "\n" + b + "\xff", {"a"}},
        {"a character cut at the end of the file", a + "\n" + b + "\xE2\x82", {"a"}},
        {"a last line cut inside an accented letter",
         a + "\n" + accented.substr(0, accented.find("\xC3\xA9") + 1),
         {"a"}},
        {"a last line cut inside an emoji",
         b + "\n" + accented + "\n" + a.substr(0, 10) + accented.substr(accented.find("\xF0\x9F"), 3),
         {"b", "c"}},
        {"invalid bytes next to white space at a line end", a + "\xC2\xA0\xA0\n" + b, {"b"}},
        {"an invalid first byte before white space", "\xA0\xC2\xA0" + a + "\n" + b, {"b"}},
    };
    TempDir dir;
    LogFileReader reader;
    for (const Case& c : cases) {
        write_file(dir / "f.jsonl", c.content);
        EXPECT_EQ(read_uuids(reader, dir / "f.jsonl"), c.uuids) << c.name;
    }
    std::vector<UsageEntry> none;
    EXPECT_FALSE(reader.read_entries(dir / "missing.jsonl", none));
    EXPECT_TRUE(none.empty());
}

// Files of several read steps, whose step ends fall inside multi-byte characters and inside lines: every line is
// read whatever the step size, and a bad byte costs only the line it is in.
TEST(LogFileReader, FilesLargerThanOneReadStep) {
    std::string euros;
    for (int i = 0; i < 3000; ++i) {
        euros += "\xE2\x82\xAC"; // three bytes each, so that some step end cuts one for each of three shifts
    }
    const std::string user_line = R"({"type":"user","text":")" + euros + "\"}\n";
    TempDir dir;
    LogFileReader reader;
    for (std::size_t shift = 0; shift < 3; ++shift) {
        std::string content = std::string(shift, ' ') + "\n";
        std::vector<std::string> expected;
        for (int i = 0; i < 200; ++i) {
            content += user_line + entry_line("u" + std::to_string(i), euros) + "\n";
            expected.push_back("u" + std::to_string(i));
        }
        // One line longer than any step, then a last entry without a line feed.
        content += R"({"type":"user","text":")" + std::string(3 << 20, 'x') + euros + "\"}\n";
        content += entry_line("last");
        expected.push_back("last");
        ASSERT_GT(content.size(), std::size_t{4} << 20);
        write_file(dir / "big.jsonl", content);
        EXPECT_EQ(read_uuids(reader, dir / "big.jsonl"), expected) << shift;

        struct Damage {
            std::size_t at;
            std::vector<std::string> lost;
        };
        const Damage damages[] = {
            {content.find("\"u100\"") - 40, {"u100"}},
            {content.find(user_line, content.find("\"u150\"")) + user_line.size() / 2, {}},
            {content.find("\"u199\"") + 40, {"u199"}},
            {content.size() - 2 * euros.size(), {}}, // in the long line
            {content.size() - 10, {"last"}},
        };
        for (const Damage& damage : damages) {
            std::string broken = content;
            broken[damage.at] = '\xFF';
            write_file(dir / "big.jsonl", broken);
            std::vector<std::string> left;
            for (const std::string& uuid : expected) {
                if (std::find(damage.lost.begin(), damage.lost.end(), uuid) == damage.lost.end()) {
                    left.push_back(uuid);
                }
            }
            EXPECT_EQ(read_uuids(reader, dir / "big.jsonl"), left) << shift << " " << damage.at;
        }
    }
}

// A file without line feeds, as a sparse file of zeros or a runaway line of text, is read without keeping the line.
TEST(LogFileReader, LineWithoutLineFeedsKeepsTheBufferSmall) {
    constexpr std::uintmax_t size = 24 << 20;
    constexpr std::size_t bound = 2 << 20;
    TempDir dir;
    LogFileReader reader;

    write_file(dir / "sparse.jsonl", entry_line("first") + "\n");
    std::filesystem::resize_file(dir / "sparse.jsonl", size);
    EXPECT_EQ(read_uuids(reader, dir / "sparse.jsonl"), std::vector<std::string>{"first"});
    EXPECT_LE(reader.buffer_bytes(), bound);

    std::string runaway = "{\"type\":\"user\",\"text\":\"" + std::string(4 << 20, 'x');
    write_file(dir / "runaway.jsonl", runaway + "\n" + entry_line("after") + "\n" + runaway);
    EXPECT_EQ(read_uuids(reader, dir / "runaway.jsonl"), std::vector<std::string>{"after"});
    EXPECT_LE(reader.buffer_bytes(), bound);
}

// Entry lines longer than a read step, with their marker first or last and at every phase of the steps, are parsed
// like short ones, also when the stored-entry check leaves some out; long lines that merely hold a marker are none.
TEST(LogFileReader, EntryLongerThanAReadStepIsParsed) {
    TempDir dir;
    LogFileReader reader;
    const std::string text(1500 * 1024, 'y');
    for (const bool type_last : {false, true}) {
        for (const std::size_t shift : {0, 1, 4097, 300000}) {
            const std::string content =
                std::string(shift, ' ') + entry_line("a") + "\n" + entry_line("long1", text, type_last) + "\n" +
                entry_line("b") + "\n" + R"({"type":"user","text":"assistant )" + text + "\"}\n" +
                entry_line("long2", text + text, type_last) + "\r\n" + "x" +
                entry_line("not an object", text, type_last) + "\n" + entry_line("not closed", text, type_last) +
                ",\n" + entry_line("long3", text, type_last);
            write_file(dir / "long.jsonl", content);
            const std::string what = std::to_string(shift) + (type_last ? " type last" : " type first");
            EXPECT_EQ(read_uuids(reader, dir / "long.jsonl"),
                      (std::vector<std::string>{"a", "long1", "b", "long2", "long3"}))
                << what;
            KnownUuids stored({"long1", "b", "long3"});
            EXPECT_EQ(read_uuids(reader, dir / "long.jsonl", &stored), (std::vector<std::string>{"a", "long2"}))
                << what;
        }
    }
    std::vector<UsageEntry> entries;
    ASSERT_TRUE(reader.read_entries(dir / "long.jsonl", entries));
    ASSERT_EQ(entries.size(), 5u);
    EXPECT_EQ(entries[4].input_tokens, 10);
    EXPECT_EQ(entries[4].project, "proj");
}

} // namespace
} // namespace velmora::logs
