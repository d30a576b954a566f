#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velmora::test {

/// One assistant entry of a session log, as Claude Code writes it.
struct LogLine {
    std::string uuid;
    std::int64_t input = 10;
    std::int64_t output = 20;
    std::string timestamp = "2026-06-15T10:00:00.000Z";
    std::string model = "claude-sonnet-4-5";

    [[nodiscard]] std::string json() const {
        return R"({"type":"assistant","uuid":")" + uuid + R"(","sessionId":"s1","timestamp":")" + timestamp +
               R"(","cwd":"/home/dev/proj","message":{"model":")" + model + R"(","usage":{"input_tokens":)" +
               std::to_string(input) + R"(,"output_tokens":)" + std::to_string(output) +
               R"(,"cache_creation_input_tokens":0,"cache_read_input_tokens":0}}})";
    }
};

/// The lines, each ended by a line feed.
inline std::string log_text(const std::vector<LogLine>& lines) {
    std::string text;
    for (const LogLine& line : lines) {
        text += line.json() + "\n";
    }
    return text;
}

} // namespace velmora::test
