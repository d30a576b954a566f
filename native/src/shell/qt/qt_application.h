#pragma once

// The application on Qt, seen without Qt headers, so that the program's entry does not include them.

#include "shell/app_context.h"
#include "shell/builder.h"

#include <expected>
#include <memory>
#include <string>

namespace velmora::shell {

/// Why the application could not be built.
struct BuildFailure {
    /// `handed_over`: another copy of the application runs and took this start over; nothing failed.
    enum class Kind { no_display, handed_over, other };
    Kind kind = Kind::other;
    std::string text;
};

/// The built application: its windows exist (hidden when so configured), its facilities are initialised.
class Application {
public:
    virtual ~Application() = default;

    /// Runs the event loop on the calling thread (the main thread), first running the start-up hook once. Never
    /// returns: the process ends with the loop's exit code, 1 when the start-up hook fails (its text on standard
    /// error).
    [[noreturn]] virtual void run() = 0;
};

/// Builds the application from `builder` and `context` on the calling thread, which becomes the event loop's.
[[nodiscard]] std::expected<std::unique_ptr<Application>, BuildFailure> build_application(Builder builder,
                                                                                          AppContext context);

} // namespace velmora::shell
