#include "importer/log_import.h"

#include "logs/log_file.h"
#include "platform/fs.h"
#include "store/store.h"
#include "support/db_faults.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace velmora::importer {
namespace {

using test::TempDir;
using test::write_file;

/// One assistant log line. `message_id`/`request_id` empty means the member is left out.
struct Line {
    std::string uuid = {};
    std::int64_t input = 10;
    std::int64_t output = 20;
    std::int64_t cache_writes = 0;
    std::int64_t cache_reads = 0;
    std::string message_id = {};
    std::string request_id = {};
    std::string model = "claude-sonnet-4-5";
    std::string session = "s1";
    std::string timestamp = "2026-06-15T10:00:00.000Z";
    std::string cwd = "/home/dev/proj";

    [[nodiscard]] std::string json() const {
        std::string ids;
        if (!request_id.empty()) {
            ids += R"(,"requestId":")" + request_id + '"';
        }
        std::string message_ids = message_id.empty() ? "" : R"("id":")" + message_id + R"(",)";
        return R"({"type":"assistant","uuid":")" + uuid + R"(","sessionId":")" + session + R"(","timestamp":")" +
               timestamp + R"(","cwd":")" + cwd + '"' + ids + R"(,"message":{)" + message_ids + R"("model":")" + model +
               R"(","usage":{"input_tokens":)" + std::to_string(input) + R"(,"output_tokens":)" +
               std::to_string(output) + R"(,"cache_creation_input_tokens":)" + std::to_string(cache_writes) +
               R"(,"cache_read_input_tokens":)" + std::to_string(cache_reads) + "}}}";
    }
};

std::string lines(const std::vector<Line>& all) {
    std::string text;
    for (const Line& l : all) {
        text += l.json() + "\n";
    }
    return text;
}

struct Row {
    std::string uuid = {};
    std::string session_id;
    std::string timestamp;
    std::string model;
    std::int64_t input = 0;
    std::int64_t output = 0;
    std::int64_t cache_writes = 0;
    std::int64_t cache_reads = 0;
    double cost_usd = 0.0;
    std::string project;
    bool operator==(const Row&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Row& r) {
    return os << r.uuid << "/" << r.session_id << "/" << r.timestamp << "/" << r.model << " in=" << r.input
              << " out=" << r.output << " cw=" << r.cache_writes << " cr=" << r.cache_reads << " $" << r.cost_usd << " "
              << r.project;
}

class ImportTest : public ::testing::Test {
protected:
    TempDir dir;
    std::filesystem::path logs = dir.path() / "projects";
    sqlite::Connection db = open_store((dir.path() / "velmora.db").string()).value();
    StoredLogFiles log_files;

    std::vector<Row> rows() {
        auto q = db.prepare_cached("SELECT uuid, session_id, timestamp, model, input_tokens, output_tokens, "
                                   "cache_creation_tokens, cache_read_tokens, cost_usd, project FROM usage_entries "
                                   "ORDER BY id");
        std::vector<Row> out;
        while (q->step().value_or(false)) {
            out.push_back(Row{q->column_text(0).value(), q->column_text(1).value(), q->column_text(2).value(),
                              q->column_text(3).value(), q->column_i64(4).value(), q->column_i64(5).value(),
                              q->column_i64(6).value(), q->column_i64(7).value(), q->column_f64(8).value(),
                              q->column_text(9).value()});
        }
        return out;
    }

    void exec(const char* sql) { ASSERT_TRUE(db.execute_batch(sql)); }

    std::int64_t import() { return import_new_entries(db, {logs}); }
    ImportReport import_remembering() { return import_new_entries(db, log_files, {logs}); }
    std::int64_t rescan() { return upsert_entries(db, scan_all_entries({logs})).value(); }
};

TEST_F(ImportTest, HalfWrittenLineIsImportedOnceComplete) {
    const std::string full = Line{.uuid = "late"}.json();
    write_file(logs / "p" / "s.jsonl", Line{.uuid = "first"}.json() + "\n" + full.substr(0, 40));
    EXPECT_EQ(import(), 1);
    write_file(logs / "p" / "s.jsonl", Line{.uuid = "first"}.json() + "\n" + full + "\n");
    EXPECT_EQ(import(), 1);
    EXPECT_EQ(import(), 0);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ImportTest, SameUuidTwiceKeepsFirstIncrementallyAndTakesSecondOnRescan) {
    Line first{.uuid = "dup",
               .input = 100,
               .model = "claude-sonnet-4",
               .session = "s1",
               .timestamp = "2026-06-15T10:00:00.000Z",
               .cwd = "/a/one"};
    Line second{.uuid = "dup",
                .input = 999,
                .model = "claude-opus-4-1",
                .session = "s2",
                .timestamp = "2026-06-16T10:00:00.000Z",
                .cwd = "/b/two"};
    write_file(logs / "p" / "s.jsonl", lines({first, second}));

    EXPECT_EQ(ingest_log_file(db, logs / "p" / "s.jsonl"), 1);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].input, 100);
    EXPECT_EQ(rows()[0].model, "claude-sonnet-4");

    TempDir other;
    sqlite::Connection fresh = open_store((other.path() / "velmora.db").string()).value();
    auto count = upsert_entries(fresh, scan_all_entries({logs}));
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, 1);
    auto q = fresh.prepare_cached("SELECT session_id, timestamp, model, input_tokens, project FROM usage_entries");
    ASSERT_TRUE(q->step().value());
    EXPECT_EQ(q->column_text(0).value(), "s1");
    EXPECT_EQ(q->column_text(1).value(), "2026-06-15T10:00:00.000Z");
    EXPECT_EQ(q->column_text(2).value(), "claude-opus-4-1");
    EXPECT_EQ(q->column_i64(3).value(), 999);
    EXPECT_EQ(q->column_text(4).value(), "two");
    EXPECT_FALSE(q->step().value());
}

TEST_F(ImportTest, SecondImportOfUnchangedLogsCountsZeroAndChangesNothing) {
    write_file(logs / "p1" / "a.jsonl", lines({{.uuid = "a"}, {.uuid = "b"}}));
    write_file(logs / "p2" / "sub" / "c.jsonl", lines({{.uuid = "c"}}));
    EXPECT_EQ(import(), 3);
    const auto before = rows();
    EXPECT_EQ(import(), 0);
    EXPECT_EQ(rows(), before);
}

// Lines of stored entries are left unparsed on the incremental path; a line naming a stored uuid only in a nested
// member or inside a string is still a new entry.
TEST_F(ImportTest, LineMentioningStoredUuidsIsStillImported) {
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a"}}));
    EXPECT_EQ(import(), 1);
    const auto with_member = [](const std::string& line, const std::string& member) {
        return "{" + member + "," + line.substr(1) + "\n";
    };
    const std::string nested = with_member(Line{.uuid = "b"}.json(), R"("data":{"uuid":"a"})");
    const std::string quoted = with_member(Line{.uuid = "c"}.json(), R"("text":"\"uuid\":\"a\"")");
    write_file(logs / "p" / "b.jsonl", nested + quoted);
    EXPECT_EQ(import(), 2);
    write_file(logs / "p" / "c.jsonl", with_member(Line{.uuid = "d"}.json(), R"("data":{"uuid":"b"})"));
    EXPECT_EQ(ingest_log_file(db, logs / "p" / "c.jsonl"), 1);
    EXPECT_EQ(ingest_log_file(db, logs / "p" / "c.jsonl"), 0);
    EXPECT_EQ(import(), 0);
    EXPECT_EQ(rows().size(), 4u);
}

TEST_F(ImportTest, RescanRefreshesPricedColumnsThatImportLeavesAlone) {
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a", .input = 1000000, .output = 0}}));
    EXPECT_EQ(import(), 1);
    exec("UPDATE usage_entries SET cost_usd = 42.0, model = 'old', project = 'gone'");
    EXPECT_EQ(import(), 0);
    EXPECT_EQ(rows()[0].cost_usd, 42.0);
    EXPECT_EQ(rescan(), 0);
    EXPECT_EQ(rows()[0].cost_usd, 3.0); // a million input tokens at the default price
    EXPECT_EQ(rows()[0].model, "claude-sonnet-4-5");
    EXPECT_EQ(rows()[0].project, "proj");
}

// Claude Code writes one API response as several lines (one per content block), each with its own uuid but the
// same message id and request id, each repeating the usage block; early lines may carry a placeholder output.
TEST_F(ImportTest, ResponseSplitOverLinesIsCountedOnceWithItsLargestTotal) {
    const Line text{.uuid = "u1",
                    .input = 3,
                    .output = 1,
                    .cache_writes = 15005,
                    .cache_reads = 11442,
                    .message_id = "msg_1",
                    .request_id = "req_1"};
    Line thinking = text;
    thinking.uuid = "u2";
    Line tool = text;
    tool.uuid = "u3";
    tool.output = 480;
    tool.cwd = "/home/dev/later";
    const Line lone{.uuid = "u4", .input = 7, .output = 8};

    // Incremental, in one file.
    write_file(logs / "p" / "s.jsonl", lines({text, thinking, tool, lone}));
    EXPECT_EQ(import(), 2); // u1 inserted and raised by u3, u4 inserted: two rows changed
    auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].uuid, "u1");
    EXPECT_EQ(stored[0].output, 480);
    EXPECT_EQ(stored[0].cache_reads, 11442);
    EXPECT_EQ(stored[0].project, "later");
    EXPECT_EQ(stored[1].uuid, "u4");
    EXPECT_EQ(import(), 0);

    // The rescan of a fresh store gives the same rows, and counts each response once.
    TempDir other;
    sqlite::Connection fresh = open_store((other.path() / "velmora.db").string()).value();
    EXPECT_EQ(upsert_entries(fresh, scan_all_entries({logs})).value(), 2);
    std::swap(db, fresh);
    EXPECT_EQ(rows(), stored);
    // And a rescan over the filled store keeps the response's largest figures.
    EXPECT_EQ(rescan(), 0);
    EXPECT_EQ(rows(), stored);
}

TEST_F(ImportTest, ResponseRaisedAcrossImportsAndFiles) {
    const Line placeholder{.uuid = "u1", .input = 5, .output = 1, .message_id = "msg_9", .request_id = "req_9"};
    Line real = placeholder;
    real.uuid = "u2";
    real.output = 300;
    Line smaller = placeholder;
    smaller.uuid = "u3";
    smaller.output = 0;

    write_file(logs / "p" / "a.jsonl", lines({placeholder}));
    EXPECT_EQ(import(), 1);
    write_file(logs / "p" / "b.jsonl", lines({real}));
    EXPECT_EQ(import(), 1); // the raise counts, so the dashboard reloads
    write_file(logs / "p" / "c.jsonl", lines({smaller}));
    EXPECT_EQ(import(), 0);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].uuid, "u1");
    EXPECT_EQ(rows()[0].output, 300);

    // Lines of a response whose best line comes first leave it as it is on every path.
    EXPECT_EQ(rescan(), 0);
    EXPECT_EQ(rows()[0].output, 300);
}

// The lines of one response that follow each other are stored as the line-by-line rule would leave them: a line
// whose uuid is stored as another response's row raises nothing; one of the first line's uuid raises like any other.
TEST_F(ImportTest, ResponseLinesInARowEndAsLineByLine) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "with a.jsonl listed before b.jsonl (Windows lists names in order) the rescan raises x to 800: "
                        "the rescan's rows depend on the listing order";
    }
    const Line head{.uuid = "u1", .output = 1, .message_id = "m", .request_id = "r"};
    Line same_uuid = head;
    same_uuid.output = 900;
    Line stored_uuid = head;
    stored_uuid.uuid = "x";
    stored_uuid.output = 800;
    Line smaller = head;
    smaller.uuid = "u2";
    smaller.output = 0;
    Line larger = head;
    larger.uuid = "u3";
    larger.output = 50;
    Line largest = head;
    largest.uuid = "u4";
    largest.output = 70;
    largest.model = "claude-opus-4-1";
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "x"}}));
    EXPECT_EQ(import(), 1);
    write_file(logs / "p" / "b.jsonl", lines({head, same_uuid, stored_uuid, smaller, larger, largest, larger}));
    EXPECT_EQ(import(), 1); // one row, inserted and raised
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[1].uuid, "u1");
    EXPECT_EQ(stored[1].output, 900);
    EXPECT_EQ(stored[1].model, "claude-sonnet-4-5");
    EXPECT_EQ(rescan(), 0);
    EXPECT_EQ(rows(), stored);
}

// A stored uuid that comes again in its own response with a larger total raises the response's row, on both paths
// and whether the earlier line was stored by an earlier import or comes before it in the same file; with many lines
// before it the run looks the keys up in memory rather than in the store.
TEST_F(ImportTest, StoredUuidComingAgainInItsResponseWithALargerTotalRaisesIt) {
    const Line small{.uuid = "u1", .input = 5000, .output = 0, .message_id = "m", .request_id = "r"};
    Line large = small;
    large.input = 90000;
    Line other_response = small;
    other_response.message_id = "m2";
    other_response.input = 120000;
    for (const int filler : {0, 5000}) {
        for (const bool earlier_import : {false, true}) {
            TempDir other;
            sqlite::Connection fresh = open_store((other.path() / "velmora.db").string()).value();
            std::swap(db, fresh);
            logs = other.path() / "projects";
            std::vector<Line> before;
            for (int k = 0; k < filler; ++k) {
                before.push_back({.uuid = "f" + std::to_string(k)});
            }
            before.push_back(small);
            write_file(logs / "p" / "a.jsonl", lines(before));
            if (earlier_import) {
                EXPECT_EQ(import(), filler + 1);
            }
            write_file(logs / "p" / "b.jsonl", lines({large, other_response}));
            EXPECT_EQ(import(), earlier_import ? 1 : filler + 1) << filler;
            const auto by_uuid = [this] {
                auto all = rows();
                std::ranges::sort(all, [](const Row& x, const Row& y) { return x.uuid < y.uuid; });
                return all;
            };
            const auto stored = by_uuid();
            ASSERT_EQ(stored.size(), static_cast<std::size_t>(filler + 1));
            EXPECT_EQ(stored.back().uuid, "u1");
            EXPECT_EQ(stored.back().input, 90000) << filler << earlier_import;

            TempDir rescanned_dir;
            sqlite::Connection rescanned = open_store((rescanned_dir.path() / "velmora.db").string()).value();
            std::swap(db, rescanned);
            EXPECT_EQ(rescan(), filler + 1);
            EXPECT_EQ(by_uuid(), stored);
            std::swap(db, rescanned);
            std::swap(db, fresh);
        }
    }
}

TEST_F(ImportTest, ResponseWhoseCombinedInsertFailsIsStoredLineByLine) {
    // Refuses only a row that arrives with the final figures: the first line's insert and the raise pass.
    exec(test::refusing_insert_trigger("NEW.output_tokens = 480").c_str());
    const Line first{.uuid = "u1", .output = 1, .message_id = "m", .request_id = "r"};
    Line last = first;
    last.uuid = "u2";
    last.output = 480;
    write_file(logs / "p" / "a.jsonl", lines({first, last, {.uuid = "u3"}}));
    EXPECT_EQ(import(), 2);
    const auto stored = rows();
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].uuid, "u1");
    EXPECT_EQ(stored[0].output, 480);
    EXPECT_EQ(stored[1].uuid, "u3");
}

// The count is the number of rows a run changed: a row raised by several files of one run counts once.
TEST_F(ImportTest, RowRaisedTwiceInOneRunCountsOnce) {
    const Line first{.uuid = "u1", .output = 1, .message_id = "m", .request_id = "r"};
    Line second = first;
    second.uuid = "u2";
    second.output = 5;
    Line third = first;
    third.uuid = "u3";
    third.output = 9;
    write_file(logs / "p" / "a.jsonl", lines({first}));
    EXPECT_EQ(import(), 1);
    write_file(logs / "p" / "b.jsonl", lines({second}));
    write_file(logs / "p" / "c.jsonl", lines({third}));
    EXPECT_EQ(import(), 1);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].output, 9);
}

// A uuid written under two responses belongs to the row of the response it was first stored with; its line of the
// other response raises nothing. Every path, and every rescan after it, leaves the same rows.
TEST_F(ImportTest, UuidUnderTwoResponsesKeepsItsOwnResponsesFigures) {
    const Line a_m2{.uuid = "A", .input = 1, .output = 0, .message_id = "m2", .request_id = "r"};
    Line a_m1 = a_m2;
    a_m1.message_id = "m1";
    a_m1.input = 9;
    Line b_m1 = a_m1;
    b_m1.uuid = "B";
    b_m1.input = 2;
    write_file(logs / "p" / "s.jsonl", lines({a_m2, a_m1, b_m1}));

    for (const bool import_first : {false, true}) {
        TempDir other;
        sqlite::Connection fresh = open_store((other.path() / "velmora.db").string()).value();
        std::swap(db, fresh);
        if (import_first) {
            EXPECT_EQ(import(), 2);
        }
        for (int round = 0; round < 3; ++round) {
            EXPECT_EQ(rescan(), import_first || round > 0 ? 0 : 2);
            const auto stored = rows();
            ASSERT_EQ(stored.size(), 2u);
            EXPECT_EQ(stored[0].uuid, "A");
            EXPECT_EQ(stored[0].input, 1) << import_first << round;
            EXPECT_EQ(stored[1].uuid, "B");
            EXPECT_EQ(stored[1].input, 2) << import_first << round;
        }
        std::swap(db, fresh);
    }
}

TEST_F(ImportTest, LinesWithoutBothIdsAreKeyedByUuidAlone) {
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a", .message_id = "msg_1"},
                                              {.uuid = "b", .message_id = "msg_1"},
                                              {.uuid = "c", .request_id = "req_1"},
                                              {.uuid = "d", .request_id = "req_1"}}));
    EXPECT_EQ(import(), 4);
}

TEST_F(ImportTest, OlderRowsWithoutResponseKeyAreLeftAsTheyAre) {
    exec("INSERT INTO usage_entries (uuid, session_id, timestamp, model, output_tokens) "
         "VALUES ('u1', 's1', '2026-06-15T10:00:00.000Z', 'claude-sonnet-4-5', 1)");
    const Line a{.uuid = "u1", .output = 1, .message_id = "m", .request_id = "r"};
    Line b = a;
    b.uuid = "u2";
    b.output = 50;
    write_file(logs / "p" / "a.jsonl", lines({a, b}));
    EXPECT_EQ(import(), 1); // u1 is known; u2 is a response not stored yet
    EXPECT_EQ(rows().size(), 2u);
    EXPECT_EQ(rescan(), 0);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ImportTest, FailingStatementLosesOnlyItsEntry) {
    exec(test::refusing_insert_trigger("NEW.uuid = 'bad'").c_str());
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a"}, {.uuid = "bad"}, {.uuid = "c"}}));
    EXPECT_EQ(import(), 2);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ImportTest, TransactionRolledBackBySqliteIsRedoneStatementByStatement) {
    exec(test::refusing_insert_trigger("NEW.uuid = 'bad'", "ROLLBACK").c_str());
    write_file(logs / "p1" / "a.jsonl", lines({{.uuid = "a"}, {.uuid = "b"}}));
    write_file(logs / "p2" / "b.jsonl", lines({{.uuid = "bad"}, {.uuid = "c"}}));
    EXPECT_EQ(import(), 3);
    EXPECT_EQ(rows().size(), 3u);
    EXPECT_TRUE(db.is_autocommit());
}

TEST_F(ImportTest, RescanIsAllOrNothing) {
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a"}}));
    EXPECT_EQ(import(), 1);
    exec("UPDATE usage_entries SET cost_usd = 42.0");
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a"}, {.uuid = "b"}, {.uuid = "bad"}}));
    exec(test::refusing_insert_trigger("NEW.uuid = 'bad'").c_str());
    auto result = upsert_entries(db, scan_all_entries({logs}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "refused");
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0].cost_usd, 42.0);
    EXPECT_TRUE(db.is_autocommit());
}

TEST_F(ImportTest, RescanFailsAsAWholeWhileAnotherProcessHoldsTheFile) {
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a"}}));
    EXPECT_EQ(import(), 1);
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a"}, {.uuid = "b"}}));
    ASSERT_TRUE(db.set_busy_timeout(50));
    auto other = sqlite::Connection::open((dir.path() / "velmora.db").string()).value();
    ASSERT_TRUE(other.execute_batch("BEGIN EXCLUSIVE"));
    auto result = upsert_entries(db, scan_all_entries({logs}));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, "database is locked");
    ASSERT_TRUE(other.execute_batch("ROLLBACK"));
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ImportTest, RescanWaitsForAnotherWriterWithinTheBusyTimeout) {
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a"}, {.uuid = "b"}}));
    auto other = sqlite::Connection::open((dir.path() / "velmora.db").string()).value();
    // Its commit waits out the other side's brief read locks while that side waits for the write lock.
    ASSERT_TRUE(other.set_busy_timeout(5000));
    ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE; INSERT INTO usage_entries (uuid, session_id, timestamp, model) "
                                    "VALUES ('w', 's', 't', 'm')"));
    std::thread writer([&other] {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        EXPECT_TRUE(other.execute_batch("COMMIT"));
    });
    auto result = upsert_entries(db, scan_all_entries({logs}));
    writer.join();
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_EQ(*result, 2);
    EXPECT_EQ(rows().size(), 3u);
}

/// The response key the reader gives `line`.
std::string response_key_of(const Line& line) {
    TempDir dir;
    write_file(dir / "one.jsonl", line.json() + "\n");
    std::vector<UsageEntry> entries;
    logs::LogFileReader reader;
    EXPECT_TRUE(reader.read_entries(dir / "one.jsonl", entries));
    return entries.at(0).response_key.value();
}

/// Keeps a connection's busy handler waiting, and tells when it first waited.
int note_waiting(void* waiting, int) {
    static_cast<std::atomic<bool>*>(waiting)->store(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return 1;
}

// Another process writes the same response between the import's reading of the stored rows and its own writes
// (it holds the write lock until the import waits for it): the import never lowers what the other one stored, and
// counts only the rows it changed itself.
TEST_F(ImportTest, ConcurrentWriterIsNeitherLoweredNorCounted) {
    const Line first{.uuid = "u1", .input = 0, .output = 1, .message_id = "m", .request_id = "r"};
    Line mine = first;
    mine.uuid = "u2";
    mine.output = 50;
    const std::string key = response_key_of(first);
    struct Case {
        const char* name;
        bool first_stored;       ///< the store holds `first` before the import starts
        std::string other_write; ///< what the other writer does meanwhile
        std::int64_t output;     ///< the response's figure afterwards
        std::int64_t count;
    } cases[] = {
        {"raised higher meanwhile", true, "UPDATE usage_entries SET output_tokens = 100 WHERE uuid = 'u1'", 100, 0},
        {"raised lower meanwhile", true, "UPDATE usage_entries SET output_tokens = 20 WHERE uuid = 'u1'", 50, 1},
        {"inserted meanwhile", false,
         "INSERT INTO usage_entries (uuid, session_id, timestamp, model, output_tokens, response_key) "
         "VALUES ('u9', 's1', 't', 'claude-sonnet-4-5', 3, '" +
             key + "')",
         50, 1},
    };
    for (const Case& c : cases) {
        TempDir other_dir;
        sqlite::Connection fresh = open_store((other_dir.path() / "velmora.db").string()).value();
        std::swap(db, fresh);
        const std::filesystem::path tree = other_dir.path() / "projects";
        if (c.first_stored) {
            write_file(tree / "p" / "a.jsonl", lines({first}));
            ASSERT_EQ(import_new_entries(db, {tree}), 1);
        }
        write_file(tree / "p" / "b.jsonl", lines({mine}));

        auto other = sqlite::Connection::open((other_dir.path() / "velmora.db").string()).value();
        ASSERT_TRUE(other.set_busy_timeout(5000));
        ASSERT_TRUE(other.execute_batch("BEGIN IMMEDIATE"));
        ASSERT_TRUE(other.execute_batch(c.other_write.c_str())) << c.name;
        std::atomic<bool> waiting = false;
        sqlite3_busy_handler(db.handle(), note_waiting, &waiting);
        std::int64_t count = -1;
        std::atomic<bool> finished = false;
        std::thread importer([&] {
            count = import_new_entries(db, {tree});
            finished = true;
        });
        while (!waiting && !finished) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_TRUE(other.execute_batch("COMMIT"));
        importer.join();
        EXPECT_TRUE(waiting) << c.name;

        EXPECT_EQ(count, c.count) << c.name;
        ASSERT_EQ(rows().size(), 1u) << c.name;
        EXPECT_EQ(rows()[0].output, c.output) << c.name;
        std::swap(db, fresh);
    }
}

// A run over every file leaves unread the files it imported completely before and that have not changed since;
// any change of the file's identity or state makes it read again.
TEST_F(ImportTest, UnchangedFileIsNotReadAgain) {
    namespace fs = std::filesystem;
    const auto append = [](const fs::path& file) {
        write_file(file, test::read_file(file) + Line{.uuid = "c"}.json() + "\n");
    };
    const auto truncate = [](const fs::path& file) { fs::resize_file(file, fs::file_size(file) / 2); };
    const auto replace = [](const fs::path& file) {
        // The same size: one uuid of one letter for another.
        write_file(file.parent_path() / "next", lines({{.uuid = "a"}, {.uuid = "z"}}));
        fs::rename(file.parent_path() / "next", file);
    };
    const auto touch = [](const fs::path& file) {
        fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    };
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> change;
        std::int64_t changed_rows; ///< by the import that reads the changed file
    } cases[] = {
        {"append", append, 1},
        {"truncation", truncate, 0},
        {"replacement by a file of the same size", replace, 1},
        {"touch", touch, 0},
    };
    for (const Case& c : cases) {
        TempDir other;
        logs = other.path() / "projects";
        const fs::path file = logs / "p" / "s.jsonl";
        const fs::path quiet = logs / "p" / "quiet.jsonl";
        write_file(file, lines({{.uuid = "a"}, {.uuid = "b"}}));
        write_file(quiet, lines({{.uuid = "q"}}));
        StoredLogFiles fresh;
        std::swap(log_files, fresh);

        auto report = import_remembering();
        EXPECT_EQ(report.files_read, 2) << c.name;
        report = import_remembering();
        EXPECT_EQ(report.files_read, 0) << c.name;
        EXPECT_EQ(report.files_skipped, 2) << c.name;
        EXPECT_EQ(report.changed_rows, 0) << c.name;

        c.change(file);
        report = import_remembering();
        EXPECT_EQ(report.files_read, 1) << c.name;
        EXPECT_EQ(report.changed_rows, c.changed_rows) << c.name;
        EXPECT_EQ(import_remembering().files_read, 0) << c.name;
    }
}

// The runs over every file list again only the folders whose stamp changed: files added, removed or renamed in a
// remembered folder, and new sub-folders, are found as by a walk over the whole tree.
TEST_F(ImportTest, ChangesInRememberedFoldersAreFound) {
    namespace fs = std::filesystem;
    // Every folder counts as settled, so that its listing is remembered at once.
    StoredLogFiles settled([] { return std::chrono::system_clock::now() + std::chrono::hours(1); });
    std::swap(log_files, settled);
    write_file(logs / "p" / "a.jsonl", lines({{.uuid = "a"}}));
    write_file(logs / "p" / "sub" / "b.jsonl", lines({{.uuid = "b"}}));
    EXPECT_EQ(import_remembering().changed_rows, 2);
    EXPECT_EQ(import_remembering().files_skipped, 2);

    write_file(logs / "p" / "c.jsonl", lines({{.uuid = "c"}}));
    write_file(logs / "p" / "sub" / "new" / "d.jsonl", lines({{.uuid = "d"}}));
    fs::rename(logs / "p" / "a.jsonl", logs / "p" / "sub" / "a2.jsonl");
    write_file(logs / "p" / "sub" / "a2.jsonl", lines({{.uuid = "a"}, {.uuid = "e"}}));
    fs::remove(logs / "p" / "sub" / "b.jsonl");
    auto report = import_remembering();
    EXPECT_EQ(report.changed_rows, 3); // c, d, e
    EXPECT_EQ(report.files_read + report.files_skipped, 3);
    EXPECT_EQ(log_files_of({logs}).size(), 3u);
    report = import_remembering();
    EXPECT_EQ(report.files_read, 0);
    EXPECT_EQ(report.files_skipped, 3);

    // Below folders that did not change (their own entries are the same).
    write_file(logs / "p" / "sub" / "new" / "f.jsonl", lines({{.uuid = "f"}}));
    report = import_remembering();
    EXPECT_EQ(report.changed_rows, 1);
    EXPECT_EQ(report.files_read, 1);
    EXPECT_EQ(rows().size(), 6u);
}

// A file that could not be read or met a database error is read again next time; so are all the files of a
// transaction whose commit failed. A line that is not valid UTF-8 is no entry, like any line that does not parse:
// reading the file again would find the same.
TEST_F(ImportTest, FileNotImportedCompletelyIsReadAgain) {
    write_file(logs / "p" / "bad.jsonl", Line{.uuid = "a"}.json() + "\n\xff\n");
    write_file(logs / "p" / "good.jsonl", lines({{.uuid = "g"}}));
    auto report = import_remembering();
    EXPECT_EQ(report.files_read, 2);
    EXPECT_EQ(report.changed_rows, 2);
    EXPECT_EQ(import_remembering().files_read, 0);

    const std::filesystem::path unreadable = logs / "q" / "folder.jsonl";
    std::filesystem::create_directories(unreadable);
    EXPECT_EQ(ingest_log_file(db, log_files, unreadable).files_read, 1);
    EXPECT_FALSE(log_files.holds(unreadable, platform::file_stamp(unreadable).value()));
    EXPECT_TRUE(log_files.holds(logs / "p" / "good.jsonl", platform::file_stamp(logs / "p" / "good.jsonl").value()));

    write_file(logs / "p" / "bad.jsonl", lines({{.uuid = "b"}, {.uuid = "refused"}}));
    exec(test::refusing_insert_trigger("NEW.uuid = 'refused'").c_str());
    report = import_remembering();
    EXPECT_EQ(report.files_read, 1);
    EXPECT_EQ(report.changed_rows, 1);
    EXPECT_EQ(report.failures, (std::vector<ImportFailure>{{"refused", 1}}));
    report = import_remembering();
    EXPECT_EQ(report.files_read, 1);
    EXPECT_EQ(report.unstored_entries(), 1);
    exec("DROP TRIGGER refuse");
    report = import_remembering();
    EXPECT_EQ(report.changed_rows, 1);
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(import_remembering().files_read, 0);

    // A deferred constraint fails the commit: the transaction's entries are lost, and its files not remembered.
    exec("PRAGMA foreign_keys = ON; CREATE TABLE parent (id INTEGER PRIMARY KEY); "
         "CREATE TABLE child (parent INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED); "
         "CREATE TRIGGER orphan AFTER INSERT ON usage_entries BEGIN INSERT INTO child VALUES (42); END");
    write_file(logs / "p" / "more.jsonl", lines({{.uuid = "m1"}, {.uuid = "m2"}}));
    report = import_remembering();
    EXPECT_EQ(report.files_read, 1);
    EXPECT_EQ(report.changed_rows, 0);
    EXPECT_EQ(report.failures, (std::vector<ImportFailure>{{"FOREIGN KEY constraint failed", 2}}));
    EXPECT_TRUE(db.is_autocommit());
    exec("DROP TRIGGER orphan");
    report = import_remembering();
    EXPECT_EQ(report.files_read, 1);
    EXPECT_EQ(report.changed_rows, 2);
    EXPECT_EQ(rows().size(), 6u);
}

// The watcher's import of one file always reads it, and tells the runs over every file what it stored.
TEST_F(ImportTest, SingleFileImportIsAlwaysReadAndRemembered) {
    const std::filesystem::path file = logs / "p" / "s.jsonl";
    write_file(file, lines({{.uuid = "a"}}));
    EXPECT_EQ(ingest_log_file(db, log_files, file).changed_rows, 1);
    EXPECT_EQ(ingest_log_file(db, log_files, file).files_read, 1);
    EXPECT_EQ(import_remembering().files_read, 0);
    write_file(file, lines({{.uuid = "a"}, {.uuid = "b"}}));
    EXPECT_EQ(ingest_log_file(db, log_files, file).changed_rows, 1);
    EXPECT_EQ(import_remembering().files_read, 0);
    EXPECT_EQ(rows().size(), 2u);
}

// A file that has only grown since its last complete import is read from its last line feed then; one that was
// rewritten, cut or replaced is read whole, as if it were new. Either way the store ends as a fresh import of the
// final file leaves it.
TEST_F(ImportTest, GrownFileIsReadFromWhereItsImportStopped) {
    namespace fs = std::filesystem;
    const Line head{.uuid = "r1", .output = 1, .message_id = "m", .request_id = "r"};
    Line larger = head;
    larger.uuid = "r2";
    larger.output = 500;
    Line smaller = head;
    smaller.uuid = "r3";
    smaller.output = 0;
    const std::string base = lines({{.uuid = "a"}, {.uuid = "b"}, head});
    const std::string late = Line{.uuid = "late"}.json();
    const auto append = [](const fs::path& file, const std::string& text) {
        write_file(file, test::read_file(file) + text);
    };
    struct Case {
        const char* name;
        std::string first;                         ///< the file at the first import
        std::function<void(const fs::path&)> grow; ///< what happens to it before the second
        bool resumed;
        std::int64_t changed_rows; ///< by the second import
    } cases[] = {
        {"lines appended", base,
         [&](const fs::path& f) {
             append(f, lines({{.uuid = "c"}, {.uuid = "d"}}));
         },
         true, 2},
        {"a response straddling the old end", base,
         [&](const fs::path& f) {
             append(f, lines({larger, smaller}));
         },
         true, 1},
        {"a half-written line completed", base + late.substr(0, 30),
         [&](const fs::path& f) { append(f, late.substr(30) + "\n"); }, true, 1},
        {"nothing appended (touched)", base,
         [](const fs::path& f) { fs::last_write_time(f, fs::last_write_time(f) - std::chrono::hours(1)); }, true, 0},
        {"rewritten in place, longer", base,
         [&](const fs::path& f) {
             write_file(f, lines({{.uuid = "x"}, {.uuid = "b"}, head, {.uuid = "c"}}));
         },
         false, 2},
        {"cut, then grown past its old size", base,
         [&](const fs::path& f) {
             fs::resize_file(f, 10);
             append(f, lines({{.uuid = "y"}, {.uuid = "zz"}, {.uuid = "c"}, {.uuid = "d"}}));
         },
         false, 3},
        {"replaced by a longer file", base,
         [&](const fs::path& f) {
             write_file(f.parent_path() / "next", base + lines({{.uuid = "c"}}));
             fs::rename(f.parent_path() / "next", f);
         },
         false, 1},
    };
    const auto by_uuid = [](std::vector<Row> all) {
        std::ranges::sort(all, [](const Row& x, const Row& y) { return x.uuid < y.uuid; });
        return all;
    };
    for (const Case& c : cases) {
        // How: 0 the watcher's import of the file, 1 the run over every file, 2 reading every file whole each time.
        std::vector<Row> results[3];
        for (const int how : {0, 1, 2}) {
            TempDir other;
            sqlite::Connection fresh = open_store((other.path() / "velmora.db").string()).value();
            std::swap(db, fresh);
            logs = other.path() / "projects";
            StoredLogFiles remembered;
            std::swap(log_files, remembered);
            const fs::path file = logs / "p" / "s.jsonl";
            write_file(file, c.first);
            ASSERT_GT(how == 2 ? import() : import_remembering().changed_rows, 0) << c.name;

            c.grow(file);
            if (how == 2) {
                EXPECT_EQ(import(), c.changed_rows) << c.name;
            } else {
                const ImportReport report = how == 0 ? ingest_log_file(db, log_files, file) : import_remembering();
                EXPECT_EQ(report.files_read, 1) << c.name;
                EXPECT_EQ(report.files_resumed, c.resumed ? 1 : 0) << c.name << how;
                EXPECT_EQ(report.changed_rows, c.changed_rows) << c.name << how;
                EXPECT_EQ(import_remembering().files_read, 0) << c.name;
            }
            results[how] = by_uuid(rows());
            std::swap(db, fresh);
        }
        EXPECT_EQ(results[0], results[2]) << c.name;
        EXPECT_EQ(results[1], results[2]) << c.name;
    }
}

/// A small file system of its own (tmpfs), for as long as the object lives; not mounted when the process may not.
class SmallFileSystem {
public:
    SmallFileSystem(const std::filesystem::path& at, int kilobytes) : m_at(at) {
        std::filesystem::create_directories(at);
        const std::string command =
            "mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs '" + at.string() + "' 2>/dev/null";
        m_mounted = std::system(command.c_str()) == 0;
    }
    ~SmallFileSystem() {
        if (m_mounted) {
            (void)std::system(("umount '" + m_at.string() + "'").c_str());
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;
    [[nodiscard]] bool mounted() const { return m_mounted; }

private:
    std::filesystem::path m_at;
    bool m_mounted = false;
};

// On a disk that has room for part of a backlog only, the part that fits is stored, a file at a time; the files
// whose entries were refused are read again and noted with the database's reason until they are stored.
TEST_F(ImportTest, BacklogLargerThanTheFreeSpaceIsStoredAsFarAsItFits) {
    SmallFileSystem disk(dir / "disk", 4096);
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a tmpfs here";
    }
    sqlite::Connection small = open_store((dir / "disk" / "velmora.db").string()).value();
    std::swap(db, small);
    const std::int64_t files = 8, per_file = 400;
    for (std::int64_t f = 0; f < files; ++f) {
        std::vector<Line> file;
        for (std::int64_t k = 0; k < per_file; ++k) {
            const std::string id = std::to_string(f) + "-" + std::to_string(k);
            file.push_back({.uuid = "uuid-" + id, .message_id = "msg-" + id, .request_id = "req-" + id});
        }
        write_file(logs / "p" / ("s" + std::to_string(f) + ".jsonl"), lines(file));
    }
    // About a third of the backlog fits beside the filler.
    const auto filler = dir / "disk" / "filler";
    const auto free_bytes = std::filesystem::space(dir / "disk").available;
    write_file(filler, std::string(free_bytes - 300 * 1024, 'x'));

    auto report = import_remembering();
    const auto count = [this] { return static_cast<std::int64_t>(rows().size()); };
    EXPECT_GT(count(), per_file);
    EXPECT_LT(count(), files * per_file);
    EXPECT_EQ(count(), report.changed_rows);
    EXPECT_EQ(report.changed_rows + report.unstored_entries(), files * per_file);
    ASSERT_FALSE(report.failures.empty());
    EXPECT_EQ(report.failures[0].reason, "database or disk is full");
    EXPECT_EQ(log_files.unstored_reason(), "database or disk is full");

    // Space comes back: the rest is stored, and nothing is noted any more.
    std::filesystem::remove(filler);
    report = import_remembering();
    EXPECT_TRUE(report.failures.empty());
    EXPECT_EQ(count(), files * per_file);
    EXPECT_EQ(log_files.unstored_reason(), std::nullopt);
    EXPECT_EQ(import_remembering().files_read, 0);
    std::swap(db, small);
}

TEST_F(ImportTest, NothingToImport) {
    EXPECT_EQ(import_new_entries(db, {}), 0);
    EXPECT_TRUE(scan_all_entries({}).empty());
    EXPECT_EQ(upsert_entries(db, {}).value(), 0);
    EXPECT_EQ(import(), 0); // the folder does not exist
}

std::int64_t row_count(sqlite::Connection& db) {
    auto q = db.prepare_cached("SELECT COUNT(*) FROM usage_entries");
    return q && q->step().value_or(false) ? q->column_i64(0).value_or(-1) : -1;
}

/// A log tree of `files` files with one entry each.
std::filesystem::path one_entry_logs(const TempDir& dir, int files) {
    const auto logs = dir.path() / "projects";
    for (int f = 0; f < files; ++f) {
        write_file(logs / "p" / ("s" + std::to_string(f) + ".jsonl"), lines({Line{.uuid = "u" + std::to_string(f)}}));
    }
    return logs;
}

/// Waits until another thread waits for the lock that `guard` holds.
void until_others_wait(const DbState::Guard& guard) {
    while (!guard.others_wait()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

/// A run over every file below `logs` under the lock of `state`, while another thread waits for the lock: the run's
/// report and the rows the other thread found stored in its turn, none when it had no turn during the run.
struct RunWithAWaiter {
    ImportReport report;
    std::optional<std::int64_t> rows_seen;
};

RunWithAWaiter import_with_a_waiter(DbState& state, const std::filesystem::path& logs) {
    std::promise<std::int64_t> rows_seen;
    std::future<std::int64_t> seen = rows_seen.get_future();
    std::optional<DbState::Guard> guard = state.lock().value();
    std::thread waiter([&] {
        auto turn = state.lock().value();
        rows_seen.set_value(row_count(turn.connection()));
    });
    until_others_wait(*guard);
    RunWithAWaiter run{import_new_entries(*guard, {logs}), std::nullopt};
    // The holder has the lock back only once the waiter's turn is over.
    if (seen.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
        run.rows_seen = seen.get();
    }
    guard.reset();
    waiter.join();
    return run;
}

// A run over every file gives the lock to a thread waiting for it between two files, with the files before stored,
// then goes on and stores the rest.
TEST(ImportSharingTheLock, AThreadWaitingForTheLockHasItBetweenTwoFiles) {
    TempDir dir;
    const auto logs = one_entry_logs(dir, 3);
    auto state = open_db_state((dir.path() / "velmora.db").string()).value();
    const RunWithAWaiter run = import_with_a_waiter(*state, logs);
    EXPECT_EQ(run.rows_seen, 1);
    EXPECT_EQ(run.report.changed_rows, 3);
    auto guard = state->lock().value();
    EXPECT_EQ(row_count(guard.connection()), 3);
    EXPECT_EQ(import_new_entries(guard, {logs}).files_read, 0) << "every file is remembered as imported";
}

// A file of several read steps: a thread waiting for the lock has it while the file is read, before anything of it is
// stored.
TEST(ImportSharingTheLock, AThreadWaitingForTheLockHasItWhileALargeFileIsRead) {
    TempDir dir;
    const auto logs = dir.path() / "projects";
    std::vector<Line> many;
    for (int i = 0; i < 8000; ++i) {
        many.push_back(Line{.uuid = "big-" + std::to_string(i)});
    }
    write_file(logs / "p" / "big.jsonl", lines(many));
    ASSERT_GT(std::filesystem::file_size(logs / "p" / "big.jsonl"), 2U * 1024 * 1024);
    auto state = open_db_state((dir.path() / "velmora.db").string()).value();
    const RunWithAWaiter run = import_with_a_waiter(*state, logs);
    EXPECT_EQ(run.rows_seen, 0);
    EXPECT_EQ(run.report.changed_rows, 8000);
}

// A store opened again by the thread let through (deleted meanwhile) ends the run: the new store gets every file at
// the next run, none taken for imported.
TEST(ImportSharingTheLock, AStoreOpenedAgainMeanwhileEndsTheRun) {
    if (platform::native_path_syntax == platform::PathSyntax::windows) {
        GTEST_SKIP() << "Windows does not let an open store be deleted";
    }
    TempDir dir;
    const auto logs = one_entry_logs(dir, 3);
    const auto path = dir.path() / "velmora.db";
    auto state = open_db_state(path.string()).value();
    std::optional<DbState::Guard> guard = state->lock().value();
    std::thread waiter([&] {
        auto turn = state->lock().value();
        std::filesystem::remove(path);
        EXPECT_EQ(turn.reopen_if_replaced(), true);
    });
    until_others_wait(*guard);
    const std::int64_t first_run = import_new_entries(*guard, {logs}).changed_rows;
    const std::int64_t rows_after = row_count(guard->connection());
    const std::int64_t next_run = import_new_entries(*guard, {logs}).changed_rows;
    guard.reset();
    waiter.join();
    EXPECT_EQ(first_run, 1);
    EXPECT_EQ(rows_after, 0);
    EXPECT_EQ(next_run, 3);
}

} // namespace
} // namespace velmora::importer
