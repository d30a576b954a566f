// Imports a generated log tree and compares the stored rows with the figures the generator computed on its own.
#include "importer/log_import.h"
#include "platform/env.h"
#include "store/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <expected>
#include <filesystem>
#include <ranges>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::importer {
namespace {

/// The corpus generator: the file VELMORA_CORPUS_GENERATOR names when set and not empty, else the one CMake found
/// beside the repository or one that has appeared since in the folders it looked at; otherwise why there is none.
std::expected<std::filesystem::path, std::string> generator_path() {
    // The variable counts only when it holds non-empty text; then it must name an existing file,
    // and otherwise an error is given instead of looking elsewhere.
    if (const auto configured = platform::read_env("VELMORA_CORPUS_GENERATOR");
        configured.state == platform::EnvState::text && !configured.text.empty()) {
        if (std::filesystem::is_regular_file(configured.text)) {
            return std::filesystem::path(configured.text);
        }
        return std::unexpected("VELMORA_CORPUS_GENERATOR names " + configured.text + ", which is no file");
    }
    // CMake's path comes first and may be empty, hence the empty check below.
    std::vector<std::filesystem::path> candidates{VELMORA_CORPUS_GENERATOR_FOUND};
    const std::string_view folders = VELMORA_CORPUS_FOLDERS;
    // The folders are separated by colons; each one adds folder/gen_corpus.py as a candidate.
    for (const auto folder : std::views::split(folders, ':')) {
        candidates.push_back(std::filesystem::path(std::string_view(folder)) / "gen_corpus.py");
    }
    // The first candidate that is a regular file wins, so CMake's path is preferred over the
    // folders.
    for (const auto& candidate : candidates) {
        if (!candidate.empty() && std::filesystem::is_regular_file(candidate)) {
            return candidate;
        }
    }
    return std::unexpected("corpus generator gen_corpus.py not found in " + std::string(folders) +
                           " (the shared tools beside the repository); set VELMORA_CORPUS_GENERATOR to its path");
}

struct Sums {
    std::int64_t rows = 0, input = 0, output = 0, cache_reads = 0;
};

// Reads one row: the entry count and the sums of the input, output and cache read tokens.
Sums stored_sums(sqlite::Connection& db) {
    auto q = db.prepare_cached("SELECT COUNT(*), SUM(input_tokens), SUM(output_tokens), SUM(cache_read_tokens) "
                               "FROM usage_entries");
    EXPECT_TRUE(q && q->step().value_or(false));
    return {q->column_i64(0).value(), q->column_i64(1).value(), q->column_i64(2).value(), q->column_i64(3).value()};
}

TEST(CorpusImport, BothPathsStoreEachResponseOnceWithItsLargestLine) {
    const auto generator = generator_path();
    // A missing generator skips the test with the reason instead of failing it.
    if (!generator) {
        GTEST_SKIP() << generator.error();
    }
    test::TempDir dir;
    const std::string command =
        "python3 '" + generator->string() + "' --out '" + dir.path().string() + "/corpus' --mb 4 --seed 7 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    simdjson::dom::parser parser;
    simdjson::dom::element summary;
    ASSERT_EQ(parser.load((dir.path() / "corpus" / "corpus_summary.json").string()).get(summary), simdjson::SUCCESS);
    // The generator's figures after keeping one line per message id and request id pair, the one
    // with the largest total.
    const auto expected = summary["dedup_by_message_id_and_request_id_max_total_kept"];
    const std::vector<std::filesystem::path> roots{dir.path() / "corpus" / ".claude" / "projects"};

    auto incremental = open_store((dir.path() / "a.db").string()).value();
    EXPECT_GT(import_new_entries(incremental, roots), 0);
    // The second incremental run must find nothing new.
    EXPECT_EQ(import_new_entries(incremental, roots), 0);
    auto rescanned = open_store((dir.path() / "b.db").string()).value();
    // The rescan path fills a separate store, so the two paths are compared independently.
    ASSERT_TRUE(upsert_entries(rescanned, scan_all_entries(roots)));

    // Both stores must match the generator's figures in rows and in each token sum.
    for (sqlite::Connection* db : {&incremental, &rescanned}) {
        const Sums sums = stored_sums(*db);
        EXPECT_EQ(sums.rows, expected["lines"].get_int64().value());
        EXPECT_EQ(sums.input, expected["input_tokens"].get_int64().value());
        EXPECT_EQ(sums.output, expected["output_tokens"].get_int64().value());
        EXPECT_EQ(sums.cache_reads, expected["cache_read_input_tokens"].get_int64().value());
    }
}

} // namespace
} // namespace velmora::importer
