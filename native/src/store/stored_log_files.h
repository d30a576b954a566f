#pragma once

#include "platform/fs.h"

#include <filesystem>
#include <unordered_map>

namespace velmora {

/// The log files whose every entry the store holds, each with the stamp it had when it was last imported completely.
/// Kept in memory only, for the process's lifetime. The caller holds the `DbState` lock.
class StoredLogFiles {
public:
    /// True when `file` was remembered with exactly this stamp.
    [[nodiscard]] bool holds(const std::filesystem::path& file, const platform::FileStamp& stamp) const;
    void remember(const std::filesystem::path& file, const platform::FileStamp& stamp);
    void forget(const std::filesystem::path& file);

private:
    std::unordered_map<std::filesystem::path::string_type, platform::FileStamp> m_stamps;
};

} // namespace velmora
