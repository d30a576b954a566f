/*
 * Keeps, in memory and keyed by each path's native text, what the importer has learned of the log
 * tree: for each fully imported file the stamp and read position of that import, for each folder a
 * listing with the stamp it was read under, and for each refused file the database's reason. A
 * file's record and its refusal are tied, since `remember` records the one and clears the other.
 * Folder listings are kept only once the folder has been still for longer than `settled_after`,
 * judged against the injected clock, so tests can pin the time.
 */
#include "store/stored_log_files.h"

#include <algorithm>

namespace velmora {
namespace {

/// Longer than the coarsest resolution of file times in use (two seconds).
constexpr std::chrono::seconds settled_after{3};

} // namespace

bool StoredLogFiles::holds(const std::filesystem::path& file, const platform::FileStamp& stamp) const {
    const auto found = m_files.find(file.native());
    // Every field of the stamp must match, times and size included, so any append or touch makes
    // the file count as not held.
    return found != m_files.end() && found->second.stamp == stamp;
}

void StoredLogFiles::remember(const std::filesystem::path& file, const platform::FileStamp& stamp,
                              LogReadPosition read) {
    m_files.insert_or_assign(file.native(), ImportedFile{stamp, read});
    // The file is now stored completely, so an older refusal no longer describes it.
    m_unstored.erase(file.native());
}

void StoredLogFiles::note_unstored(const std::filesystem::path& file, std::string reason) {
    m_unstored.insert_or_assign(file.native(), std::move(reason));
}

// Rebuilds the refusals from the listed files alone and swaps them in; a path listed twice keeps
// its first copy.
void StoredLogFiles::keep_unstored_among(const std::vector<std::filesystem::path>& files) {
    std::map<std::filesystem::path::string_type, std::string> kept;
    for (const auto& file : files) {
        if (auto found = m_unstored.find(file.native()); found != m_unstored.end()) {
            kept.insert(std::move(*found));
        }
    }
    m_unstored = std::move(kept);
}

std::optional<std::string> StoredLogFiles::unstored_reason() const {
    // The map is ordered by path text, so the reason given is the one of the path that sorts
    // first, the same on each call until the map changes.
    return m_unstored.empty() ? std::nullopt : std::optional<std::string>(m_unstored.begin()->second);
}

std::optional<LogReadPosition> StoredLogFiles::read_position(const std::filesystem::path& file,
                                                             const platform::FileStamp& stamp) const {
    const auto found = m_files.find(file.native());
    if (found == m_files.end()) {
        return std::nullopt;
    }
    const ImportedFile& imported = found->second;
    // Times are left out on purpose: appending changes a file's modification time and size but not
    // its device and number.
    const bool same_file = imported.stamp.device == stamp.device && imported.stamp.file == stamp.file;
    // Example: remembered size 1000 with offset 960; a file now at 1500 bytes resumes at 960,
    // while one now at 900 bytes was cut short or rewritten and is read from the start.
    const bool not_smaller =
        stamp.size >= imported.stamp.size && static_cast<std::uint64_t>(stamp.size) >= imported.read.offset;
    if (!same_file || !not_smaller) {
        return std::nullopt;
    }
    return imported.read;
}

void StoredLogFiles::forget(const std::filesystem::path& file) {
    m_files.erase(file.native());
}

const std::vector<platform::FolderEntry>* StoredLogFiles::folder_listing(const std::filesystem::path& folder,
                                                                         const platform::FileStamp& stamp) const {
    const auto found = m_folders.find(folder.native());
    return found != m_folders.end() && found->second.stamp == stamp ? &found->second.entries : nullptr;
}

void StoredLogFiles::remember_folder_listing(const std::filesystem::path& folder, const platform::FileStamp& stamp,
                                             std::vector<platform::FolderEntry> entries) {
    // The later of the two times, in nanoseconds since the epoch; example: last change at t and
    // now t+2s gives 2s, under 3s, so the listing is dropped, while at t+5s it is kept.
    const std::chrono::nanoseconds last_change{std::max(stamp.modified_ns, stamp.changed_ns)};
    if (m_now().time_since_epoch() - last_change < settled_after) {
        forget_folder_listing(folder);
        return;
    }
    m_folders.insert_or_assign(folder.native(), Listing{stamp, std::move(entries)});
}

void StoredLogFiles::forget_folder_listing(const std::filesystem::path& folder) {
    m_folders.erase(folder.native());
}

} // namespace velmora
