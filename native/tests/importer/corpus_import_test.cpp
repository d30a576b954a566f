// Imports a generated log tree and compares the stored rows with the figures the generator computed on its own.
#include "importer/log_import.h"
#include "platform/env.h"
#include "store/store.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <simdjson.h>

#include <cstdlib>
#include <filesystem>

namespace velmora::importer {
namespace {

/// The corpus generator: VELMORA_CORPUS_GENERATOR when set and not empty, else the one beside the sources.
std::filesystem::path generator_path() {
    if (const auto configured = platform::read_env("VELMORA_CORPUS_GENERATOR");
        configured.state == platform::EnvState::text && !configured.text.empty()) {
        return configured.text;
    }
    return std::filesystem::path(VELMORA_SOURCE_DIR) / ".." / ".." / "shared" / "tools" / "gen_corpus.py";
}

struct Sums {
    std::int64_t rows = 0, input = 0, output = 0, cache_reads = 0;
};

Sums stored_sums(sqlite::Connection& db) {
    auto q = db.prepare_cached("SELECT COUNT(*), SUM(input_tokens), SUM(output_tokens), SUM(cache_read_tokens) "
                               "FROM usage_entries");
    EXPECT_TRUE(q && q->step().value_or(false));
    return {q->column_i64(0).value(), q->column_i64(1).value(), q->column_i64(2).value(), q->column_i64(3).value()};
}

TEST(CorpusImport, BothPathsStoreEachResponseOnceWithItsLargestLine) {
    if (!std::filesystem::exists(generator_path())) {
        GTEST_SKIP() << "corpus generator not found at " << generator_path();
    }
    test::TempDir dir;
    const std::string command = "python3 '" + generator_path().string() + "' --out '" + dir.path().string() +
                                "/corpus' --mb 4 --seed 7 > /dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0);

    simdjson::dom::parser parser;
    simdjson::dom::element summary;
    ASSERT_EQ(parser.load((dir.path() / "corpus" / "corpus_summary.json").string()).get(summary), simdjson::SUCCESS);
    const auto expected = summary["dedup_by_message_id_and_request_id_max_total_kept"];
    const std::vector<std::filesystem::path> roots{dir.path() / "corpus" / ".claude" / "projects"};

    auto incremental = open_store((dir.path() / "a.db").string()).value();
    EXPECT_GT(import_new_entries(incremental, roots), 0);
    EXPECT_EQ(import_new_entries(incremental, roots), 0);
    auto rescanned = open_store((dir.path() / "b.db").string()).value();
    ASSERT_TRUE(upsert_entries(rescanned, scan_all_entries(roots)));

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
