#include "platform/thread.h"

#include "platform/win32_text.h"

#include <windows.h>

#include <memory>

namespace velmora::platform {
namespace {

// Thread descriptions came with Windows 10 1607; looked up at run time, so that older systems only lose the names.
using SetDescription = HRESULT(WINAPI*)(HANDLE, PCWSTR);
using GetDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);

template <typename Function> Function kernel_function(const char* name) {
    const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    if (kernel == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(kernel, name)));
}

DWORD WINAPI run_work(void* argument) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return 0;
}

} // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    // The size is the reservation of the thread's stack, not only its first commit.
    HANDLE thread =
        CreateThread(nullptr, stack_bytes, &run_work, owned.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (thread == nullptr) {
        return std::unexpected(last_error_text());
    }
    owned.release(); // the thread owns the work now
    const DWORD waited = WaitForSingleObject(thread, INFINITE);
    const std::string failure = waited == WAIT_OBJECT_0 ? std::string() : last_error_text();
    CloseHandle(thread);
    if (!failure.empty()) {
        return std::unexpected(failure);
    }
    return {};
}

void set_current_thread_name(std::string_view name) {
    if (const auto set = kernel_function<SetDescription>("SetThreadDescription")) {
        set(GetCurrentThread(), widen(name).c_str());
    }
}

std::string current_thread_name() {
    const auto get = kernel_function<GetDescription>("GetThreadDescription");
    wchar_t* description = nullptr;
    if (get == nullptr || FAILED(get(GetCurrentThread(), &description)) || description == nullptr) {
        return {};
    }
    std::string name = narrow(description);
    LocalFree(description);
    return name;
}

} // namespace velmora::platform
