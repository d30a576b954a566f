/*
 * Keeps the start-at-log-on registration as the Velmora value under the current user's Run key,
 * which holds the quoted executable followed by the quoted launch arguments. Enabling writes that
 * value and, when the StartupApproved key exists, an approval beside it. Disabling deletes only
 * the Run value. The state is true when the Run value exists, unless its approval is a binary
 * value whose first byte is odd. RegistryKey holds every handle, so each early return closes it.
 */
#include "platform/autostart.h"

#include "platform/command_line.h"
#include "platform/current_process.h"
#include "platform/fs.h"
#include "platform/win32_text.h"

#include <windows.h>

#include <array>

namespace velmora::platform {
namespace {

constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* approved_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const wchar_t* value_name = L"Velmora";

// The approval the shell writes for an entry switched on: first byte 2, the rest 0. The Task Manager marks an entry
// switched off with an odd first byte (3, followed by the time of the change).
constexpr std::array<BYTE, 12> approved_value = {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

/// An open registry key, closed on destruction.
class RegistryKey {
public:
    RegistryKey() = default;
    ~RegistryKey() {
        if (m_key != nullptr) {
            RegCloseKey(m_key);
        }
    }
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // Gives the API the slot to fill; use it only on a key not yet opened, since a handle already
    // held there would be overwritten without being closed.
    HKEY* out() { return &m_key; }
    [[nodiscard]] HKEY get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

std::string registry_error(const std::string& what, LSTATUS status) {
    return what + ": " + error_text(static_cast<std::uint32_t>(status));
}

class RegistryAutostart final : public Autostart {
public:
    RegistryAutostart(std::optional<std::filesystem::path> executable, std::vector<std::string> arguments)
        : m_executable(std::move(executable)), m_arguments(std::move(arguments)) {}

    std::expected<void, std::string> enable() override {
        // The given executable wins; otherwise the running one is resolved at this call, so the
        // value names wherever the program runs from now.
        auto executable =
            m_executable ? std::expected<std::filesystem::path, std::string>(*m_executable) : running_executable();
        if (!executable) {
            return std::unexpected(executable.error());
        }
        RegistryKey key;
        // Creates the Run key when it is missing, and opens it with only the right to set values.
        LSTATUS status =
            RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.out(), nullptr);
        if (status != ERROR_SUCCESS) {
            return std::unexpected(registry_error("cannot open the Run key", status));
        }
        // The path always in quotes (a path cannot hold one): read unquoted, a path with blanks would start
        // another program (C:\Program.exe).
        std::string line = "\"" + path_text(*executable) + "\"";
        // With the default arguments and the executable C:\Program Files\Velmora\velmora.exe, the
        // value reads "C:\Program Files\Velmora\velmora.exe" --autostarted.
        for (const std::string& argument : m_arguments) {
            line += ' ';
            line += quote_command_line_argument(argument);
        }
        const std::wstring command = widen(line);
        // REG_SZ takes its size in bytes with the terminating null: 40 wide characters give (40 +
        // 1) * 2 = 82 bytes.
        status = RegSetValueExW(key.get(), value_name, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
        if (status != ERROR_SUCCESS) {
            return std::unexpected(registry_error("cannot write the Run value", status));
        }
        // Approved as the shell approves a new entry, when the shell keeps approvals; else the Run value is enough.
        RegistryKey approved;
        // The result of the approval write is not checked, so enable succeeds once the Run value
        // is written.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, approved_key, 0, KEY_SET_VALUE, approved.out()) == ERROR_SUCCESS) {
            RegSetValueExW(approved.get(), value_name, 0, REG_BINARY, approved_value.data(),
                           static_cast<DWORD>(approved_value.size()));
        }
        return {};
    }

    std::expected<void, std::string> disable() override {
        RegistryKey key;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_SET_VALUE, key.out());
        // A missing Run key, like a value already gone, means nothing to remove and counts as
        // success; a StartupApproved entry is left as it is.
        if (status == ERROR_FILE_NOT_FOUND) {
            return {};
        }
        if (status != ERROR_SUCCESS) {
            return std::unexpected(registry_error("cannot open the Run key", status));
        }
        status = RegDeleteValueW(key.get(), value_name);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return std::unexpected(registry_error("cannot delete the Run value", status));
        }
        return {};
    }

    std::expected<bool, std::string> is_enabled() override {
        RegistryKey key;
        LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, run_key, 0, KEY_QUERY_VALUE, key.out());
        if (status == ERROR_FILE_NOT_FOUND) {
            return false;
        }
        if (status != ERROR_SUCCESS) {
            return std::unexpected(registry_error("cannot open the Run key", status));
        }
        DWORD type = 0;
        // With no data buffer, the query only tells whether the value exists; its content is not
        // read.
        status = RegQueryValueExW(key.get(), value_name, nullptr, &type, nullptr, nullptr);
        if (status == ERROR_FILE_NOT_FOUND) {
            return false;
        }
        if (status != ERROR_SUCCESS) {
            return std::unexpected(registry_error("cannot read the Run value", status));
        }
        // Switched off in the Task Manager or the settings: the value stays, its approval says no.
        RegistryKey approved;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, approved_key, 0, KEY_QUERY_VALUE, approved.out()) == ERROR_SUCCESS) {
            std::array<BYTE, 64> approval{};
            // An approval longer than 64 bytes gives ERROR_MORE_DATA and leaves the entry counted
            // as enabled, as does a missing approval or one of another type.
            DWORD approval_size = approval.size();
            status = RegQueryValueExW(approved.get(), value_name, nullptr, &type, approval.data(), &approval_size);
            // Only the low bit of the first byte decides: 2 has it clear and reads as enabled,
            // while 3 has it set and reads as not enabled.
            if (status == ERROR_SUCCESS && type == REG_BINARY && approval_size > 0 && (approval[0] & 1) != 0) {
                return false;
            }
        }
        return true;
    }

private:
    std::optional<std::filesystem::path> m_executable;
    std::vector<std::string> m_arguments;
};

} // namespace

std::unique_ptr<Autostart> user_autostart(std::optional<std::filesystem::path> executable,
                                          std::vector<std::string> launch_arguments) {
    return std::make_unique<RegistryAutostart>(std::move(executable), std::move(launch_arguments));
}

} // namespace velmora::platform
