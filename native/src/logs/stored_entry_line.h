#pragma once

#include "logs/byte_vectors.h"

#include <string_view>

namespace velmora::logs {

/// Answers whether an entry `uuid` is stored already.
class UuidLookup {
public:
    UuidLookup() = default;
    UuidLookup(const UuidLookup&) = delete;
    UuidLookup& operator=(const UuidLookup&) = delete;
    virtual ~UuidLookup() = default;

    /// True when a row with this `uuid` is stored; false when there is none or the lookup fails.
    [[nodiscard]] virtual bool is_stored(std::string_view uuid) = 0;
};

/// True only when `line`, should it be an entry, is one whose top-level `uuid` is stored, decided without parsing
/// the line: it holds no `\u` escape (so the member's name is spelled byte for byte), at least one `"uuid"` key,
/// and every `"uuid"` key's value is a string without escapes that `stored` knows. The top-level member, by
/// whichever of its occurrences counts, is then among those values. False means the line must be parsed.
/// `code` as for `find_candidate_lines`; the answer is the same with either.
[[nodiscard]] bool is_line_of_stored_entry(std::string_view line, UuidLookup& stored,
                                           VectorCode code = VectorCode::widest);

} // namespace velmora::logs
