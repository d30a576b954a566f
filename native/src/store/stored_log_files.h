#pragma once

#include "platform/fs.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <vector>

namespace velmora {

/// What the process remembers of the log tree it imported into the store, in memory only: the log files whose
/// every entry the store holds, each with the stamp it had before it was last imported completely, and the listings
/// of the folders they lie in. The caller holds the `DbState` lock.
class StoredLogFiles {
public:
    /// The real-time clock, to which the file system's times are compared.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit StoredLogFiles(Clock now = std::chrono::system_clock::now) : m_now(std::move(now)) {}

    /// True when `file` was remembered with exactly this stamp.
    [[nodiscard]] bool holds(const std::filesystem::path& file, const platform::FileStamp& stamp) const;
    void remember(const std::filesystem::path& file, const platform::FileStamp& stamp);
    void forget(const std::filesystem::path& file);

    /// The listing remembered for `folder` when it was listed with this stamp; else none. Valid until the same
    /// folder's listing is remembered or forgotten.
    [[nodiscard]] const std::vector<platform::FolderEntry>* folder_listing(const std::filesystem::path& folder,
                                                                           const platform::FileStamp& stamp) const;
    /// Remembers the listing of `folder` read after its stamp was taken. A folder changed in the last seconds is
    /// forgotten instead: its times have the file system's resolution, so an entry made since the listing may have
    /// left its stamp as it was.
    void remember_folder_listing(const std::filesystem::path& folder, const platform::FileStamp& stamp,
                                 std::vector<platform::FolderEntry> entries);
    void forget_folder_listing(const std::filesystem::path& folder);

private:
    struct Listing {
        platform::FileStamp stamp;
        std::vector<platform::FolderEntry> entries;
    };

    Clock m_now;
    std::unordered_map<std::filesystem::path::string_type, platform::FileStamp> m_files;
    std::unordered_map<std::filesystem::path::string_type, Listing> m_folders;
};

} // namespace velmora
