#pragma once

#include "store/store.h"

#include <functional>
#include <string>
#include <string_view>

namespace velmora {

/// What the program says while the store refuses entries: "stockage impossible : disque plein" when the disk is
/// full, else "stockage impossible : " and the database's text.
[[nodiscard]] std::string storage_failure_text(std::string_view reason);

/// Follows, after an import under `guard`, whether some log file has entries the store refused: when that begins,
/// keeps its text for the tooltip and writes it once with `write_error_line` (if set); when every such file has
/// been stored since, forgets it. True when it began or ended, so that the tooltip is refreshed.
bool follow_storage_failure(DbState::Guard& guard, const std::function<void(std::string_view line)>& write_error_line);

/// Opens the store again when its file was deleted or replaced while open (every write to it would fail), saying so
/// once with `write_error_line` (if set); the next import then reads every log again. True when it did.
bool reopen_replaced_store(DbState::Guard& guard, const std::function<void(std::string_view line)>& write_error_line);

} // namespace velmora
