#pragma once

#include "ipc/command_skeleton.h"
#include "platform/autostart.h"
#include "store/store.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace velmora::json {
class Writer;
}

namespace velmora {

/// Writes `settings` as one JSON object: the nine fields in field order, the session key in clear text.
void write_settings(json::Writer& out, const Settings& settings);
[[nodiscard]] std::string settings_json(const Settings& settings);

/// `get_settings`: the stored settings, read under the lock.
[[nodiscard]] CommandResult<Settings> get_settings(DbState& db);

/// `save_settings`: refuses, with `check_settings_values`' text and nothing stored, values outside their ranges;
/// otherwise stores the whole record under the lock, then, with the lock released, switches the
/// start-at-log-on registration after the saved `autostart`. The switch's failure is dropped; a poisoned lock or a
/// database error leaves the registration untouched.
[[nodiscard]] CommandResult<void> save_settings(DbState& db, platform::Autostart& autostart, const Settings& settings);

/// `trigger_rescan`: reads and parses every log file below `roots` without the lock, then upserts the whole list in
/// one transaction under it. The number of entries new to the store, or the error of the rolled-back batch.
[[nodiscard]] CommandResult<std::int64_t> trigger_rescan(DbState& db, const std::vector<std::filesystem::path>& roots);

/// `get_scan_dirs`: the folders as a JSON array of their texts, in list order; invalid UTF-8 becomes U+FFFD.
[[nodiscard]] std::string scan_dirs_json(const std::vector<std::filesystem::path>& folders);

} // namespace velmora
