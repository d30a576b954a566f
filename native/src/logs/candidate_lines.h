#pragma once

#include "logs/byte_vectors.h"

#include <string_view>
#include <vector>

namespace velmora::logs {

/// Appends to `lines`, in order, every line of `content` that `may_be_assistant_line` accepts; all other lines cannot
/// be entries. Lines are split at line feeds (the last one needs none) and given untrimmed, without their line feed.
/// One pass over `content` finds the line feeds and the markers together, with 32-byte vectors where the processor
/// has them (checked at every call) and 16-byte ones elsewhere; it reads nothing outside `content`.
/// Returns the offset just past the last line feed of `content`, 0 when it has none.
std::size_t find_candidate_lines(std::string_view content, std::vector<std::string_view>& lines,
                                 VectorCode code = VectorCode::widest);

} // namespace velmora::logs
