/*
 * Windows versions of the path and file helpers. Paths are held as wide text and converted to and
 * from UTF-8 at the edges. Every path handed to the file API first goes through long_path_form.
 * The kind checks and the stamp both read attributes through one handle opened by
 * open_for_attributes. Small owning classes close file and search handles, so early returns leave
 * nothing open.
 */
#include "platform/fs.h"

#include "platform/long_path.h"
#include "platform/win32_text.h"

#include <windows.h>

#include <winioctl.h>

namespace velmora::platform {
namespace {

bool is_separator(wchar_t c, PathSyntax syntax) {
    return c == L'/' || (syntax == PathSyntax::windows && c == L'\\');
}

std::error_code last_error() {
    // GetLastError is read here, so this must run right after the failing call, before any other
    // API call can overwrite it.
    return {static_cast<int>(GetLastError()), std::system_category()};
}

/// A handle of the file API, closed on destruction.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : m_handle(handle) {}
    ~FileHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            CloseHandle(m_handle);
        }
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;

    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] bool is_open() const { return m_handle != INVALID_HANDLE_VALUE; }

private:
    HANDLE m_handle;
};

/// A search handle of a folder listing, closed on destruction.
class FindHandle {
public:
    explicit FindHandle(HANDLE handle) : m_handle(handle) {}
    ~FindHandle() {
        if (m_handle != INVALID_HANDLE_VALUE) {
            FindClose(m_handle);
        }
    }
    FindHandle(const FindHandle&) = delete;
    FindHandle& operator=(const FindHandle&) = delete;

    [[nodiscard]] HANDLE get() const { return m_handle; }

private:
    HANDLE m_handle;
};

/// Opens `path` for reading its attributes, links followed (a folder too: backup semantics).
FileHandle open_for_attributes(const std::filesystem::path& path) {
    const std::wstring name = long_path_form(path.native());
    // Only attribute access is asked for, and all sharing modes are granted, so this open does not
    // deny other processes reading, writing or deleting the file.
    return FileHandle(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

enum class Kind { none, folder, file, other };

Kind kind_of(const std::filesystem::path& path) {
    const FileHandle handle = open_for_attributes(path);
    // A path that does not exist or cannot be opened counts as neither folder nor file.
    if (!handle.is_open()) {
        return Kind::none;
    }
    // A device (NUL, CON, a pipe) opens too, but is neither a folder nor a file.
    if (GetFileType(handle.get()) != FILE_TYPE_DISK) {
        return Kind::other;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(handle.get(), &info)) {
        return Kind::none;
    }
    return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Kind::folder : Kind::file;
}

/// 100-nanosecond ticks since 1601-01-01 as nanoseconds since the Unix epoch.
std::int64_t unix_nanoseconds(std::int64_t ticks) {
    constexpr std::int64_t epoch_difference = 116444736000000000; // ticks from 1601 to 1970
    // For example, 116444736010000000 ticks, one second past the difference, give 1000000000
    // nanoseconds, one second after 1970.
    return (ticks - epoch_difference) * 100;
}

} // namespace

std::string path_text(const std::filesystem::path& path) {
    return narrow(path.native());
}

std::filesystem::path path_from_text(std::string_view text) {
    return std::filesystem::path(widen(text));
}

std::filesystem::path join_path(const std::filesystem::path& base, std::string_view name, PathSyntax syntax) {
    std::wstring text = base.native();
    if (!text.empty() && !is_separator(text.back(), syntax)) {
        text.push_back(syntax == PathSyntax::windows ? L'\\' : L'/');
    }
    text.append(widen(name));
    return std::filesystem::path(std::move(text));
}

bool is_folder(const std::filesystem::path& path) noexcept {
    return kind_of(path) == Kind::folder;
}

bool is_file(const std::filesystem::path& path) noexcept {
    return kind_of(path) == Kind::file;
}

std::FILE* open_for_reading(const std::filesystem::path& path) noexcept {
    // The long form lets a path past the classic length limit open too.
    return _wfopen(long_path_form(path.native()).c_str(), L"rb");
}

std::optional<FileStamp> file_stamp(const std::filesystem::path& path) noexcept {
    const FileHandle handle = open_for_attributes(path);
    if (!handle.is_open()) {
        return std::nullopt;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    FILE_BASIC_INFO times{};
    // The first call gives the volume, the file index and the size; the second gives the write and
    // change times, and the change time is not in the first.
    if (!GetFileInformationByHandle(handle.get(), &info) ||
        !GetFileInformationByHandleEx(handle.get(), FileBasicInfo, &times, sizeof times)) {
        return std::nullopt;
    }
    // For example, high 1 and low 5 give 4294967301.
    const auto join = [](DWORD high, DWORD low) { return (static_cast<std::uint64_t>(high) << 32) | low; };
    return FileStamp{info.dwVolumeSerialNumber, join(info.nFileIndexHigh, info.nFileIndexLow),
                     static_cast<std::int64_t>(join(info.nFileSizeHigh, info.nFileSizeLow)),
                     unix_nanoseconds(times.LastWriteTime.QuadPart), unix_nanoseconds(times.ChangeTime.QuadPart)};
}

std::expected<std::vector<ListedEntry>, std::error_code> list_folder(const std::filesystem::path& folder) {
    // The folder joined with "*" matches every entry in it.
    const std::wstring pattern = long_path_form(join_path(folder, "*").native());
    WIN32_FIND_DATAW found{};
    // The basic level leaves the short 8.3 names unfilled, and the large fetch asks for entries in
    // bigger batches.
    FindHandle handle(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                       FIND_FIRST_EX_LARGE_FETCH));
    std::vector<ListedEntry> entries;
    if (handle.get() == INVALID_HANDLE_VALUE) {
        // The root of an empty drive has no entry at all, not even "." and "..".
        if (GetLastError() == ERROR_FILE_NOT_FOUND) {
            return entries;
        }
        return std::unexpected(last_error());
    }
    // This is a do-while because FindFirstFileExW already put the first entry in found; a continue
    // below still runs FindNextFileW, so skipping "." and ".." moves on.
    do {
        const std::wstring_view name = found.cFileName;
        if (name == L"." || name == L"..") {
            continue;
        }
        const bool reparse = (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        // A symbolic link or a junction is a reparse point whose tag is a name surrogate; other reparse points (a
        // file kept in the cloud, a deduplicated file) are the files and folders they stand for.
        const bool link = reparse && IsReparseTagNameSurrogate(found.dwReserved0);
        // A link to a folder is reported as a link only, not as a folder.
        const bool directory = !link && (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // The wide name is appended to the folder as it is, with a backslash only when the folder
        // does not already end in a separator.
        std::wstring path = folder.native();
        if (!path.empty() && path.back() != L'\\' && path.back() != L'/') {
            path.push_back(L'\\');
        }
        path.append(name);
        entries.emplace_back(FolderEntry{std::filesystem::path(std::move(path)), link, directory});
    } while (FindNextFileW(handle.get(), &found));
    // FindNextFileW fails both at the end and on an error; only ERROR_NO_MORE_FILES means the end,
    // and anything else is added as a failed entry.
    if (GetLastError() != ERROR_NO_MORE_FILES) {
        entries.emplace_back(std::unexpected(last_error()));
    }
    return entries;
}

} // namespace velmora::platform
