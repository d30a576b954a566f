#include "platform/process.h"

#include "platform/command_line.h"
#include "platform/fs.h"
#include "platform/win32_text.h"

#include <windows.h>

#include <array>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace velmora::platform {
namespace {

/// A kernel handle, closed on destruction.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE handle) : m_handle(handle == INVALID_HANDLE_VALUE ? nullptr : handle) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }

    [[nodiscard]] HANDLE get() const { return m_handle; }
    [[nodiscard]] bool is_open() const { return m_handle != nullptr; }
    void reset() {
        if (m_handle != nullptr) {
            CloseHandle(m_handle);
            m_handle = nullptr;
        }
    }

private:
    HANDLE m_handle = nullptr;
};

struct Pipe {
    Handle read_end;  ///< kept by this process
    Handle write_end; ///< inheritable, handed to the child
};

std::expected<Pipe, std::string> make_pipe() {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        return std::unexpected("cannot create a pipe: " + last_error_text());
    }
    Pipe pipe{Handle(read_end), Handle(write_end)};
    if (!SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
        return std::unexpected("cannot create a pipe: " + last_error_text());
    }
    return pipe;
}

/// The attribute list that limits what the child inherits to the given handles, so that children started by other
/// threads at the same moment never hold this child's pipe ends open (nor this child theirs).
class InheritedHandles {
public:
    explicit InheritedHandles(std::array<HANDLE, 3> handles) : m_handles(handles) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        m_storage = std::make_unique<unsigned char[]>(size);
        auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(m_storage.get());
        if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
            return;
        }
        m_list = list;
        m_ok = UpdateProcThreadAttribute(m_list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, m_handles.data(),
                                         sizeof(HANDLE) * m_handles.size(), nullptr, nullptr) != 0;
    }
    ~InheritedHandles() {
        if (m_list != nullptr) {
            DeleteProcThreadAttributeList(m_list);
        }
    }
    InheritedHandles(const InheritedHandles&) = delete;
    InheritedHandles& operator=(const InheritedHandles&) = delete;

    [[nodiscard]] bool ok() const { return m_ok; }
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return m_list; }

private:
    std::array<HANDLE, 3> m_handles;
    std::unique_ptr<unsigned char[]> m_storage;
    LPPROC_THREAD_ATTRIBUTE_LIST m_list = nullptr;
    bool m_ok = false;
};

std::wstring environment_variable(const wchar_t* name) {
    std::wstring value(512, L'\0');
    for (;;) {
        const DWORD length = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
        if (length < value.size()) {
            value.resize(length);
            return value;
        }
        value.resize(length);
    }
}

/// The program file that `program` names: a name with a folder is taken as it is; a bare name is looked up in the
/// folders of `PATH`, in order, with ".exe" added when it has no extension.
std::optional<std::filesystem::path> find_program(const std::string& program) {
    const std::filesystem::path name = path_from_text(program);
    if (program.find_first_of("\\/:") != std::string::npos) {
        if (is_file(name)) {
            return name;
        }
        std::filesystem::path with_extension = name;
        with_extension += L".exe";
        return !name.has_extension() && is_file(with_extension) ? std::optional(with_extension) : std::nullopt;
    }
    std::filesystem::path file_name = name;
    if (!name.has_extension()) {
        file_name += L".exe";
    }
    const std::wstring search_path = environment_variable(L"PATH");
    std::size_t start = 0;
    while (start <= search_path.size()) {
        std::size_t end = search_path.find(L';', start);
        if (end == std::wstring::npos) {
            end = search_path.size();
        }
        std::wstring folder = search_path.substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == L'"' && folder.back() == L'"') {
            folder = folder.substr(1, folder.size() - 2);
        }
        if (folder.empty()) {
            continue;
        }
        std::filesystem::path candidate = join_path(std::filesystem::path(folder), path_text(file_name));
        if (is_file(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

/// Reads `pipe` to its end; appends to `output` when given, else throws the bytes away. The system's text of the
/// failure, if reading fails otherwise than by the writer closing its end.
std::optional<std::string> drain(HANDLE pipe, std::string* output) {
    std::array<char, 65536> buffer{};
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            const DWORD error = GetLastError();
            if (error == ERROR_BROKEN_PIPE) {
                return std::nullopt;
            }
            return error_text(error);
        }
        if (got == 0) {
            return std::nullopt;
        }
        if (output != nullptr) {
            output->append(buffer.data(), got);
        }
    }
}

} // namespace

std::expected<std::string, std::string> run_process(const std::string& program, const std::vector<std::string>& args) {
    const auto executable = find_program(program);
    if (!executable) {
        return std::unexpected("cannot start " + program + ": no such program on PATH");
    }
    auto out = make_pipe();
    if (!out) {
        return std::unexpected(out.error());
    }
    auto err = make_pipe();
    if (!err) {
        return std::unexpected(err.error());
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Handle empty_input(
        CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr));
    if (!empty_input.is_open()) {
        return std::unexpected("cannot open NUL for the standard input: " + last_error_text());
    }
    InheritedHandles inherited({empty_input.get(), out->write_end.get(), err->write_end.get()});
    if (!inherited.ok()) {
        return std::unexpected("cannot prepare the start of " + program + ": " + last_error_text());
    }

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = empty_input.get();
    startup.StartupInfo.hStdOutput = out->write_end.get();
    startup.StartupInfo.hStdError = err->write_end.get();
    startup.lpAttributeList = inherited.get();

    const std::wstring application = executable->native();
    std::wstring line = widen(command_line(path_text(*executable), args));
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &started)) {
        return std::unexpected("cannot start " + program + ": " + last_error_text());
    }
    Handle process(started.hProcess);
    Handle thread(started.hThread);
    // Only the child holds the write ends now, so reading sees the end of output when the child closes them.
    out->write_end.reset();
    err->write_end.reset();
    empty_input.reset();

    std::string output;
    std::optional<std::string> error_failure;
    std::optional<std::string> output_failure;
    {
        // Both streams at once, so that a child filling one of the pipes never blocks on it.
        std::jthread error_reader([&] { error_failure = drain(err->read_end.get(), nullptr); });
        output_failure = drain(out->read_end.get(), &output);
        if (output_failure) {
            out->read_end.reset(); // the child's next write fails instead of blocking on a pipe nobody reads
        }
    }
    const DWORD waited = WaitForSingleObject(process.get(), INFINITE);
    if (output_failure || error_failure) {
        return std::unexpected("cannot read the output of " + program + ": " +
                               (output_failure ? *output_failure : *error_failure));
    }
    if (waited != WAIT_OBJECT_0) {
        return std::unexpected("cannot wait for " + program + ": " + last_error_text());
    }
    return output;
}

} // namespace velmora::platform
