// A stand-in for wsl.exe in the tests of the child process: a console program whose answer depends on its first
// argument.
//   -l -q           the distribution names, in UTF-16LE with CRLF line ends, as wsl.exe prints them
//   --args ...      each further argument as the C runtime of a Windows program reads it, in brackets (UTF-8)
//   --console       "no console" when the process has no console window, else "console"
//   --stdin         what reading the standard input gave: "empty" or the bytes read
//   --where         the full path of this program (UTF-8)
//   --flood N       N blocks of 64 KiB of 'x' on standard output, each after one of 64 KiB on standard error
//   --exit N        "partial", then exit status N
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

void write(HANDLE stream, const void* data, std::size_t size) {
    DWORD written = 0;
    WriteFile(stream, data, static_cast<DWORD>(size), &written, nullptr);
}

void write_text(const std::string& text) {
    write(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size());
}

std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

} // namespace

int main() {
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> args(argv + 1, argv + count);
    LocalFree(argv);
    if (args.empty()) {
        return 2;
    }
    const std::wstring& mode = args[0];
    if (mode == L"-l" && args.size() == 2 && args[1] == L"-q") {
        const std::wstring names = L"Ubuntu-22.04\r\nDebian\r\n\u00c9t\u00e9\r\n";
        write(GetStdHandle(STD_OUTPUT_HANDLE), names.data(), names.size() * sizeof(wchar_t));
    } else if (mode == L"--args") {
        for (std::size_t i = 1; i < args.size(); ++i) {
            write_text("[" + utf8(args[i]) + "]");
        }
    } else if (mode == L"--console") {
        write_text(GetConsoleWindow() == nullptr ? "no console" : "console");
    } else if (mode == L"--stdin") {
        char buffer[256];
        DWORD got = 0;
        const BOOL read = ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr);
        write_text(read && got == 0 ? "empty" : std::string(buffer, got));
    } else if (mode == L"--where") {
        std::wstring path(32768, L'\0');
        path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
        write_text(utf8(path));
    } else if (mode == L"--flood" && args.size() == 2) {
        const std::string block(65536, 'x');
        const std::string noise(65536, 'e');
        for (int i = 0; i < _wtoi(args[1].c_str()); ++i) {
            write(GetStdHandle(STD_ERROR_HANDLE), noise.data(), noise.size());
            write(GetStdHandle(STD_OUTPUT_HANDLE), block.data(), block.size());
        }
    } else if (mode == L"--exit" && args.size() == 2) {
        write_text("partial");
        return _wtoi(args[1].c_str());
    } else {
        return 2;
    }
    return 0;
}
