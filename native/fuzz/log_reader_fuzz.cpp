// The log reader on any file content: the line split and pre-filter, the stored-entry test and the line parser.
// Beyond the sanitizers' faults, it checks that the 32-byte and the 16-byte vector passes agree, that the line
// pass given the text piece by piece, as the reader gives it a file, finds what it finds in one go, and that the
// pre-filter never drops a line the parser takes. The content need not be valid UTF-8: lines that are not are no
// entries.

#include "logs/candidate_lines.h"
#include "logs/log_file.h"
#include "logs/log_line.h"
#include "logs/stored_entry_line.h"

#include <simdjson.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

/// Holds every uuid whose first byte is even: some lines then count as stored, others not.
class HalfStored final : public velmora::logs::UuidLookup {
public:
    bool is_stored(std::string_view uuid) override { return !uuid.empty() && uuid[0] % 2 == 0; }
};

void require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace velmora;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // The reader keeps its text in a buffer followed by simdjson's padding.
    std::vector<char> padded(size + simdjson::SIMDJSON_PADDING, '\0');
    std::memcpy(padded.data(), bytes.data(), size);
    const std::string_view content(padded.data(), size);

    std::vector<std::string_view> widest;
    std::vector<std::string_view> portable;
    logs::find_candidate_lines(content, widest, logs::VectorCode::widest);
    logs::find_candidate_lines(content, portable, logs::VectorCode::portable);
    require(widest == portable);

    // Pieces of lengths taken from the content's own bytes, each scanned in the smallest window the finder allows.
    logs::CandidateLineFinder finder;
    std::vector<logs::LineSpan> spans;
    for (std::size_t piece = 0; finder.scanned() < size; ++piece) {
        const std::size_t from = finder.scanned();
        const std::size_t to = std::min<std::size_t>(size, from + 1 + static_cast<unsigned char>(bytes[piece % size]));
        const std::size_t window_end = std::min(size, to + logs::CandidateLineFinder::reach);
        finder.scan(content.substr(from, window_end - from), from, to, spans);
    }
    finder.finish(size, spans);
    require(spans.size() == widest.size());
    for (std::size_t i = 0; i < spans.size(); ++i) {
        require(content.substr(spans[i].begin, spans[i].end - spans[i].begin).data() == widest[i].data() &&
                spans[i].end - spans[i].begin == widest[i].size());
    }

    HalfStored stored;
    for (const std::string_view line : widest) {
        require(logs::is_line_of_stored_entry(line, stored, logs::VectorCode::widest) ==
                logs::is_line_of_stored_entry(line, stored, logs::VectorCode::portable));
    }

    // Every line, past the pre-filter: the pre-filter may only drop lines the parser refuses. The lines view into
    // the padded copy, so the parser's padding follows each of them.
    static LogLineParser parser; // kept between inputs, as the reader keeps it between files
    std::size_t start = 0;
    while (start <= size) {
        const std::size_t end = std::min(content.find('\n', start), size);
        const std::string_view line = logs::trim_log_line(content.substr(start, end - start));
        if (!line.empty() && parser.parse_padded_candidate(line)) {
            require(may_be_assistant_line(line));
        }
        start = end + 1;
    }

    static logs::LogFileReader reader;
    std::vector<UsageEntry> all;
    std::vector<UsageEntry> unstored;
    reader.parse_lines(content, all);
    reader.parse_lines(content, unstored, &stored);
    require(unstored.size() <= all.size());
    return 0;
}
