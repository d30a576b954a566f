#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace velmora::platform {

/// The grammar a path text follows: POSIX (`/` separates, one root) or Windows (drive letters, network roots,
/// long `\\?\` and device `\\.\` forms, `\` and `/` both separate).
enum class PathSyntax { posix, windows };

#ifdef _WIN32
inline constexpr PathSyntax native_path_syntax = PathSyntax::windows;
#else
inline constexpr PathSyntax native_path_syntax = PathSyntax::posix;
#endif

/// The path's text as UTF-8 (here the bytes the path is stored as), unchanged otherwise.
[[nodiscard]] std::string path_text(const std::filesystem::path& path);

/// The path spelled by the UTF-8 `text`, unchanged.
[[nodiscard]] std::filesystem::path path_from_text(std::string_view text);

/// `base` and the relative `name` with one separator of `syntax` between them; no separator is added when `base`
/// is empty or already ends with one. Nothing else of either text is changed.
[[nodiscard]] std::filesystem::path join_path(const std::filesystem::path& base, std::string_view name,
                                              PathSyntax syntax = native_path_syntax);

/// True only when `path` exists and is a folder once links are followed; every error counts as false.
[[nodiscard]] bool is_folder(const std::filesystem::path& path) noexcept;

/// True only when `path` exists and is a regular file once links are followed; every error counts as false.
[[nodiscard]] bool is_file(const std::filesystem::path& path) noexcept;

/// Which file a path names and the state it is in: equal stamps of one path mean the same file, unchanged, as far as
/// the file system tells (its times have the file system's resolution).
struct FileStamp {
    std::uint64_t device = 0;     ///< the file system holding the file
    std::uint64_t file = 0;       ///< the file's number on that file system (inode)
    std::int64_t size = 0;        ///< bytes
    std::int64_t modified_ns = 0; ///< last change of the content, nanoseconds since the epoch
    std::int64_t changed_ns = 0;  ///< last change of the content or the attributes, nanoseconds since the epoch

    bool operator==(const FileStamp&) const = default;
};

/// Opens the file `path` names for reading its bytes (the C library's mode "rb"), at any length of the path; null
/// when it cannot be opened. The caller closes it with `std::fclose`.
[[nodiscard]] std::FILE* open_for_reading(const std::filesystem::path& path) noexcept;

/// The stamp of the file `path` names, links followed; none when it cannot be read.
[[nodiscard]] std::optional<FileStamp> file_stamp(const std::filesystem::path& path) noexcept;

/// One entry of a folder listing, as the listing reports it (the entry itself, links not followed).
struct FolderEntry {
    std::filesystem::path path; ///< the folder's path joined with the entry's name
    bool is_symlink = false;    ///< the entry itself is a symbolic link
    bool is_folder = false;     ///< the entry itself is a folder (so not a link to one)
};

/// A listed entry, or the error that kept it from being read.
using ListedEntry = std::expected<FolderEntry, std::error_code>;

/// The entries of `folder` in the platform's order, without `.` and `..`. Fails when the folder cannot be opened;
/// an entry that cannot be read is reported in its place (a failure while reading on ends the listing with it).
[[nodiscard]] std::expected<std::vector<ListedEntry>, std::error_code> list_folder(const std::filesystem::path& folder);

} // namespace velmora::platform
