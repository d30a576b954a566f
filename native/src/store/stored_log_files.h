#pragma once

#include "platform/fs.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace velmora {

/// How far the last complete import of a log file read: the offset past its last line feed, and the reader's digest
/// of the bytes before that offset.
struct LogReadPosition {
    std::uint64_t offset = 0;
    std::uint64_t digest = 0;

    bool operator==(const LogReadPosition&) const = default;
};

/// What the process remembers of the log tree it imported into the store, in memory only: the log files whose
/// every entry the store holds, each with the stamp it had before it was last imported completely and the point
/// its reading reached, and the listings of the folders they lie in. The caller holds the `DbState` lock.
class StoredLogFiles {
public:
    /// The real-time clock, to which the file system's times are compared.
    using Clock = std::function<std::chrono::system_clock::time_point()>;

    explicit StoredLogFiles(Clock now = std::chrono::system_clock::now) : m_now(std::move(now)) {}

    /// True when `file` was remembered with exactly this stamp.
    [[nodiscard]] bool holds(const std::filesystem::path& file, const platform::FileStamp& stamp) const;
    void remember(const std::filesystem::path& file, const platform::FileStamp& stamp, LogReadPosition read = {});
    void forget(const std::filesystem::path& file);

    /// Notes that the store refused entries of `file` for `reason` (the database's text); `remember` clears it.
    void note_unstored(const std::filesystem::path& file, std::string reason);
    /// Forgets the refusals noted for files that are not among `files` (gone from the log tree).
    void keep_unstored_among(const std::vector<std::filesystem::path>& files);
    /// The reason of one of the files whose entries the store refused at their last import; none when there is none.
    [[nodiscard]] std::optional<std::string> unstored_reason() const;

    /// Where an import of `file`, now at `stamp`, may go on from: the position remembered with it when it is still
    /// the same file (device and number) and is not smaller than it was then; else none. Whether its bytes before
    /// that point are still the same is for the reader to check.
    [[nodiscard]] std::optional<LogReadPosition> read_position(const std::filesystem::path& file,
                                                               const platform::FileStamp& stamp) const;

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

    struct ImportedFile {
        platform::FileStamp stamp;
        LogReadPosition read;
    };

    Clock m_now;
    std::unordered_map<std::filesystem::path::string_type, ImportedFile> m_files;
    std::unordered_map<std::filesystem::path::string_type, Listing> m_folders;
    std::map<std::filesystem::path::string_type, std::string> m_unstored;
};

} // namespace velmora
