// Throughput of log line parsing over synthetic lines shaped like Claude Code's session logs: assistant lines of a
// few KB with usage, large tool results of user lines (skipped by the pre-filter), agent progress lines carrying a
// nested assistant message (parsed, then rejected), and a mix of all three in the proportions of a typical log.
#include "logs/candidate_lines.h"
#include "logs/log_file.h"
#include "logs/log_line.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {
namespace {

/// Deterministic filler text: words, shell-like output, JSON-escaped new lines, quotes and colour codes.
class Filler {
public:
    // Appends randomly chosen words, each followed by a separator, until the text reaches `bytes`,
    // so it overshoots by at most one word and one separator; reserving 64 extra bytes leaves room
    // for that overshoot. Every word is valid inside a JSON string: quotes and backslashes appear
    // only as escapes, so the lines built around this text stay parseable.
    std::string text(std::size_t bytes) {
        static constexpr std::string_view words[] = {
            "Compiling",
            "warning: unused variable",
            "test",
            "... ok",
            "drwxr-xr-x  4 dev dev  91667 Jun 11 22:35",
            "src/main.rs",
            "fn",
            "let",
            "return",
            "\\\"level\\\":\\\"info\\\"",
            "\\u001b[32m",
            "\\u001b[39m",
            "\\n",
            "\\t",
            "the",
            "value",
            "result",
            "error:",
            "{",
            "}",
            "=>",
            "42",
            "0.7.4",
        };
        std::string out;
        out.reserve(bytes + 64);
        while (out.size() < bytes) {
            // A 64-bit linear congruential step that wraps through unsigned overflow. The word is
            // picked from the high bits (>> 33), because the low bits of such a generator repeat
            // with short periods.
            m_state = m_state * 6364136223846793005ULL + 1442695040888963407ULL;
            out.append(words[(m_state >> 33) % std::size(words)]);
            // A '.' when the three bits from bit 20 are all zero, about one separator in eight,
            // otherwise a space.
            out.push_back(((m_state >> 20) & 7) == 0 ? '.' : ' ');
        }
        return out;
    }

private:
    // Every Filler starts from the same seed, and each call continues the sequence. Benchmarks
    // that build their own Filler and make the same calls therefore get identical text.
    std::uint64_t m_state = 1;
};

// Ends with a comma so each line builder can append its next key straight after it.
constexpr std::string_view line_head = R"({"parentUuid":"1f05c69f-1d1b-4e5f-89de-758b3ea392b9","isSidechain":false,)"
                                       R"("userType":"external","cwd":"/home/dev/src/curvexdor-qua",)"
                                       R"("sessionId":"633f537b-3b1d-4708-ab5b-8dfcdf1782d8","version":"2.1.14",)"
                                       R"("gitBranch":"main",)";

constexpr std::string_view usage_block = R"("usage":{"input_tokens":3,"cache_creation_input_tokens":160,)"
                                         R"("cache_read_input_tokens":49621,"cache_creation":)"
                                         R"({"ephemeral_5m_input_tokens":160,"ephemeral_1h_input_tokens":0},)"
                                         R"("output_tokens":56,"service_tier":"standard"})";

// A top-level assistant line with model, message id, text, a tool call and usage, the shape the
// parser must turn into an entry. Its length is `text_bytes` plus the fixed JSON around it.
std::string assistant_line(Filler& filler, std::size_t text_bytes) {
    std::string line(line_head);
    line.append(R"("message":{"id":"msg_0176ovjYAGPK5hAYtU1U8Q1T","type":"message","role":"assistant",)");
    line.append(R"("model":"claude-opus-4-1-20250805","content":[{"type":"text","text":")");
    line.append(filler.text(text_bytes));
    line.append(R"("},{"type":"tool_use","id":"toolu_01yHpv2cNufkKwj6sG3RWaFZ","name":"Glob",)");
    line.append(R"("input":{"pattern":"**/*.py"}}],"stop_reason":null,"stop_sequence":null,)");
    line.append(usage_block);
    line.append(R"(},"requestId":"req_011CMWEneGrQiPVrquTUBf","type":"assistant",)");
    line.append(R"("uuid":"3d1dd204-151a-4670-a944-eae674f85993","timestamp":"2026-06-09T01:53:29.268Z"})");
    return line;
}

// Filler fills both the tool result content and, at half the size, `stdout`. Most of the line's
// bytes are therefore inside strings, and the benchmarks expect this line to yield no entry.
std::string tool_result_line(Filler& filler, std::size_t text_bytes) {
    std::string line(line_head);
    line.append(
        R"("type":"user","message":{"role":"user","content":[{"tool_use_id":"toolu_01B8YX1StNMtwiKWQD6L2Myv",)");
    line.append(R"("type":"tool_result","content":")");
    line.append(filler.text(text_bytes));
    line.append(R"(","is_error":false}]},"uuid":"9a8e8851-c6d2-46d8-b150-463802632f27",)");
    line.append(R"("timestamp":"2026-06-09T01:53:31.002Z","toolUseResult":{"stdout":")");
    line.append(filler.text(text_bytes / 2));
    line.append(R"(","stderr":"","interrupted":false}})");
    return line;
}

// The model, message id and usage block sit one level down inside `data.message`, under a
// top-level `type` of progress. A check for those keys alone therefore still takes the line in,
// and the benchmarks expect no entry from it.
std::string progress_line(Filler& filler, std::size_t text_bytes) {
    std::string line(line_head);
    line.append(R"("type":"progress","data":{"message":{"type":"assistant","timestamp":"2026-05-11T03:04:44.215Z",)");
    line.append(R"("message":{"model":"claude-haiku-4-5-20251001","id":"msg_01JPoKm7hKAaukeBEMqLzTXv",)");
    line.append(R"("content":[{"type":"text","text":")");
    line.append(filler.text(text_bytes));
    line.append(R"("}],)");
    line.append(usage_block);
    line.append(R"(},"requestId":"req_011CMHrvJLaDJx1ryp3d1E"},"type":"agent_progress"},)");
    line.append(R"("uuid":"be0c38af-bd56-4ecf-b586-bbeaa74b7494","timestamp":"2026-05-11T03:04:44.300Z"})");
    return line;
}

/// Lines joined by line feeds into one buffer with simdjson's padding after it, as the importer reads a file.
struct PaddedLines {
    std::string buffer;
    // The length of the joined lines alone, without the padding; every pass and byte count stops
    // here.
    std::size_t size = 0;

    explicit PaddedLines(const std::vector<std::string>& lines) {
        for (const std::string& line : lines) {
            buffer.append(line).push_back('\n');
        }
        size = buffer.size();
        // Zero bytes past the real text, so a parser reading ahead in wide blocks near the last
        // line stays inside the buffer.
        buffer.append(simdjson::SIMDJSON_PADDING, '\0');
    }
};

// Splits the padded buffer at line feeds and hands each line, as a view into that buffer, to one
// reused parser. If an iteration counts a different number of entries than `expected_entries`, the
// benchmark is marked failed and ends early.
void parse_all(benchmark::State& state, const std::vector<std::string>& lines, std::size_t expected_entries) {
    const PaddedLines padded(lines);
    LogLineParser parser;
    for (auto _ : state) {
        std::size_t entries = 0;
        const char* at = padded.buffer.data();
        const char* const end = at + padded.size;
        while (at < end) {
            // Bounded by `end`, so the search never runs into the padding.
            const char* newline = static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
            const char* line_end = newline != nullptr ? newline : end;
            const std::optional<UsageEntry> entry =
                parser.parse_padded(std::string_view(at, static_cast<std::size_t>(line_end - at)));
            entries += entry.has_value() ? 1 : 0;
            benchmark::DoNotOptimize(entry);
            // Every line, the last included, ends with a line feed, so after the last line `at`
            // lands exactly on `end` and the loop stops.
            at = line_end + 1;
        }
        if (entries != expected_entries) {
            state.SkipWithError("unexpected number of entries");
            return;
        }
    }
    // Throughput counts only the real text, not the padding.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(padded.size));
}

void BM_AssistantLines(benchmark::State& state) {
    Filler filler;
    std::vector<std::string> lines;
    // Text sizes run from 500 bytes upward in steps of 97 and wrap at 4000: i = 41 gives 4477, i =
    // 42 gives 574.
    for (std::size_t i = 0; i < 64; ++i) {
        lines.push_back(assistant_line(filler, 500 + (i * 97) % 4000));
    }
    parse_all(state, lines, lines.size());
}

void BM_ToolResultLines(benchmark::State& state) {
    Filler filler;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 16; ++i) {
        // Sizes from 10000 bytes upward in steps of 3331, wrapping at 40000: i = 12 gives 49972, i
        // = 13 gives 13303. Progress lines are smaller, 300 to about 2300.
        lines.push_back(tool_result_line(filler, 10000 + (i * 3331) % 40000));
    }
    parse_all(state, lines, 0);
}

void BM_ProgressLines(benchmark::State& state) {
    Filler filler;
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < 64; ++i) {
        lines.push_back(progress_line(filler, 300 + (i * 131) % 2000));
    }
    parse_all(state, lines, 0);
}

/// About the byte shares of a real log: 70% tool results, 15% assistant lines, 15% progress lines; the number of
/// assistant lines.
std::size_t mixed_lines(std::vector<std::string>& lines) {
    Filler filler;
    std::size_t assistants = 0;
    for (std::size_t i = 0; i < 32; ++i) {
        lines.push_back(tool_result_line(filler, 5000 + (i * 1777) % 12000));
        for (std::size_t j = 0; j < 2; ++j) {
            lines.push_back(assistant_line(filler, 400 + ((i + j) * 97) % 1600));
            ++assistants;
        }
        for (std::size_t j = 0; j < 3; ++j) {
            lines.push_back(progress_line(filler, 300 + ((i + j) * 131) % 800));
        }
    }
    return assistants;
}

void BM_MixedLog(benchmark::State& state) {
    std::vector<std::string> lines;
    const std::size_t assistants = mixed_lines(lines);
    parse_all(state, lines, assistants);
}

// The importer's way through a file's text: one pass for line ends and markers, then the candidate lines parsed.
void BM_MixedLogReader(benchmark::State& state) {
    std::vector<std::string> lines;
    const std::size_t assistants = mixed_lines(lines);
    const PaddedLines padded(lines);
    logs::LogFileReader reader;
    std::vector<UsageEntry> entries;
    for (auto _ : state) {
        entries.clear();
        reader.parse_lines(std::string_view(padded.buffer.data(), padded.size), entries);
        if (entries.size() != assistants) {
            state.SkipWithError("unexpected number of entries");
            return;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(padded.size));
}

// The line end and marker pass alone, with the widest vectors (argument 0) and the portable ones (1).
void BM_CandidateLines(benchmark::State& state) {
    std::vector<std::string> lines;
    const std::size_t assistants = mixed_lines(lines);
    const PaddedLines padded(lines);
    // Argument 0 selects the widest vector code and any other value the portable one, matching the
    // two registered arguments.
    const auto code = state.range(0) == 0 ? logs::VectorCode::widest : logs::VectorCode::portable;
    std::vector<std::string_view> candidates;
    for (auto _ : state) {
        candidates.clear();
        logs::find_candidate_lines(std::string_view(padded.buffer.data(), padded.size), candidates, code);
        // Only the data pointer is kept alive, so the compiler cannot drop the pass.
        benchmark::DoNotOptimize(candidates.data());
    }
    // The pass may keep more lines than the assistant ones. The check only makes sure none of the
    // 64 assistant lines was left out.
    if (candidates.size() < assistants) {
        state.SkipWithError("assistant lines missed");
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(padded.size));
}

// A single unpadded line of about 2 KB of text, parsed on its own without the file reader's
// buffer.
void BM_ParseUsageLine(benchmark::State& state) {
    Filler filler;
    const std::string line = assistant_line(filler, 2000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(parse_usage_line(line));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}

// A 40 KB tool result line, so this measures how fast the pre-filter gets through a large line it
// should reject.
void BM_PreFilterOnly(benchmark::State& state) {
    Filler filler;
    const std::string line = tool_result_line(filler, 40000);
    for (auto _ : state) {
        benchmark::DoNotOptimize(may_be_assistant_line(line));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(line.size()));
}

BENCHMARK(BM_AssistantLines);
BENCHMARK(BM_ToolResultLines);
BENCHMARK(BM_ProgressLines);
BENCHMARK(BM_MixedLog);
BENCHMARK(BM_MixedLogReader);
// Registers the candidate pass twice, once with the widest code and once with the portable one.
BENCHMARK(BM_CandidateLines)->Arg(0)->Arg(1);
BENCHMARK(BM_ParseUsageLine);
BENCHMARK(BM_PreFilterOnly);

} // namespace
} // namespace velmora

BENCHMARK_MAIN();
