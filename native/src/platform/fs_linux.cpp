/*
 * POSIX versions of the path and file helpers. Path text is the path's own bytes. The folder and
 * file checks and the stamps come from stat, with links followed. Listings walk opendir and
 * readdir, and fall back to lstat for an entry whose type the listing does not give. Errors come
 * from errno, so last_error must run straight after the failing call.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace velmora::platform {
namespace {

bool is_separator(char c, PathSyntax syntax) {
    return c == '/' || (syntax == PathSyntax::windows && c == '\\');
}

/// Closes the listing handle when the listing ends, however it ends.
class FolderHandle {
public:
    explicit FolderHandle(DIR* handle) : m_handle(handle) {}
    ~FolderHandle() {
        if (m_handle != nullptr) {
            closedir(m_handle);
        }
    }
    FolderHandle(const FolderHandle&) = delete;
    FolderHandle& operator=(const FolderHandle&) = delete;

    [[nodiscard]] DIR* get() const { return m_handle; }

private:
    DIR* m_handle;
};

std::error_code last_error() {
    return {errno, std::generic_category()};
}

} // namespace

std::string path_text(const std::filesystem::path& path) {
    return path.native();
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(std::string(text));
}

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view name, PathSyntax syntax) {
    // For example, base "/a" and name "b" give "/a/b", base "/a/" gives the same, and an empty
    // base gives just "b"; with Windows syntax a trailing backslash also counts as a separator.
    std::string text = path_text(base);
    if (!text.empty() && !is_separator(text.back(), syntax)) {
        text.push_back(syntax == PathSyntax::windows ? '\\' : '/');
    }
    text.append(name);
    return path_from_text(text);
}

bool is_folder(const std::filesystem::path& path) noexcept {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool is_file(const std::filesystem::path& path) noexcept {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* open_for_reading(const std::filesystem::path& path) noexcept {
    return std::fopen(path.c_str(), "rb");
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) noexcept {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    const auto nanoseconds = [](const timespec& t) {
        // For example, 2 seconds and 500 nanoseconds give 2000000500.
        return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + static_cast<std::int64_t>(t.tv_nsec);
    };
    return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                     static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim)};
}

std::expected<std::vector<ListedEntry>, std::error_code> list_folder(const std::filesystem::path& folder) {
    // The handle closes the listing on every return path; when opendir fails it holds null and
    // closes nothing.
    FolderHandle handle(::opendir(folder.c_str()));
    if (handle.get() == nullptr) {
        return std::unexpected(last_error());
    }
    std::vector<ListedEntry> entries;
    for (;;) {
        // readdir returns null both at the end and on failure, so errno is cleared first and only
        // a nonzero errno afterwards marks a failure.
        errno = 0;
        const dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) {
            if (errno != 0) {
                entries.emplace_back(std::unexpected(last_error()));
            }
            break;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        // The listing's own type tells a link apart from what it points to, since readdir does not
        // follow links.
        FolderEntry listed{join_path(folder, name), entry->d_type == DT_LNK, entry->d_type == DT_DIR};
        if (entry->d_type == DT_UNKNOWN) {
            // Some file systems do not report the type in the listing; ask for the entry itself then.
            struct stat info {};
            if (::lstat(listed.path.c_str(), &info) != 0) {
                entries.emplace_back(std::unexpected(last_error()));
                // A failed lstat is reported in the entry's place and the listing goes on with the
                // next name.
                continue;
            }
            listed.is_symlink = S_ISLNK(info.st_mode);
            listed.is_folder = S_ISDIR(info.st_mode);
        }
        entries.emplace_back(std::move(listed));
    }
    return entries;
}

} // namespace velmora::platform
