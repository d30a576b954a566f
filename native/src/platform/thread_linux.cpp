/*
 * Runs a callable on a new POSIX thread with a chosen stack size and blocks until it ends, and
 * sets or reads the calling thread's name. The callable is moved to the heap and passed to the
 * thread as its start argument. `run_work` takes ownership of it there and destroys it once it
 * returns. Each pthread failure comes back as the `strerror` text of its return code.
 */
#include "platform/thread.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace velmora::platform {
namespace {

struct AttributesDeleter {
    void operator()(pthread_attr_t* attributes) const { pthread_attr_destroy(attributes); }
};

// Adopts the heap callable created by `run_on_thread_with_stack`, so it is freed when the work
// returns.
void* run_work(void* argument) {
    std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
    (*work)();
    return nullptr;
}

} // namespace

std::expected<void, std::string> run_on_thread_with_stack(std::size_t stack_bytes, std::function<void()> work) {
    pthread_attr_t attributes;
    if (const int error = pthread_attr_init(&attributes); error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    // Destroys the attributes on every return after a successful init, the error returns below
    // included.
    std::unique_ptr<pthread_attr_t, AttributesDeleter> guard(&attributes);
    if (const int error = pthread_attr_setstacksize(&attributes, stack_bytes); error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    auto owned = std::make_unique<std::function<void()>>(std::move(work));
    pthread_t thread{};
    if (const int error = pthread_create(&thread, &attributes, &run_work, owned.get()); error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    // Released only once `pthread_create` has succeeded. If creation fails, `owned` still frees
    // the callable. After success, `run_work` frees it, so keeping ownership here would delete it
    // twice.
    owned.release(); // the thread owns the work now
    if (const int error = pthread_join(thread, nullptr); error != 0) {
        return std::unexpected(std::string(std::strerror(error)));
    }
    return {};
}

void set_current_thread_name(std::string_view name) {
    constexpr std::size_t limit = 15;
    // Example: 14 ASCII bytes followed by a two-byte "é" make 16 bytes. `length` starts at 15,
    // where the byte is a continuation byte (10xxxxxx), so it steps back to 14 and keeps only the
    // ASCII part.
    std::size_t length = std::min(name.size(), limit);
    // Not inside a UTF-8 sequence: back to the start of the character that would be cut.
    while (length < name.size() && length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
        --length;
    }
    const std::string kept(name.substr(0, length));
    pthread_setname_np(pthread_self(), kept.c_str());
}

std::string current_thread_name() {
    char name[64] = {};
    // The 64-byte buffer is larger than the kernel's 16-byte name, terminator included.
    if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) {
        return {};
    }
    return name;
}

} // namespace velmora::platform
