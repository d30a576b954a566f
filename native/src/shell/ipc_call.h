#pragma once

#include "shell/app_handle.h"

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmora::shell {

/// One answer to a call: the JSON text on success, the error text on failure (the page's promise rejects with it).
using Answer = std::expected<std::string, std::string>;

/// Where a call's answer goes. `deliver` receives the one answer; `dropped`, when set, runs instead if the call's
/// last reply handle goes away unanswered (the page's promise would then never settle).
struct ReplySink {
    std::function<void(Answer)> deliver;
    std::function<void()> dropped;
};

/// The reply channel of a call. Copies are handles on one channel, so a copy can travel into a background task;
/// the channel takes exactly one answer, from any thread.
class Reply {
public:
    explicit Reply(ReplySink sink);

    /// Answers with a JSON text. False, and nothing sent, when the call was already answered.
    bool resolve(std::string json_text);
    /// Answers with an error text. False, and nothing sent, when the call was already answered.
    bool reject(std::string error_text);
    /// Answers with `answer`. False, and nothing sent, when the call was already answered.
    bool send(Answer answer);
    [[nodiscard]] bool answered() const;

private:
    class Channel;
    std::shared_ptr<Channel> m_channel;
};

/// The arguments of a call: a JSON text (the page always sends an object), or raw bytes sent instead of JSON.
struct CallArguments {
    std::string text = "{}";
    bool bytes_payload = false;
};

/// One IPC call from the page: the command name, its arguments, its reply channel and the application.
/// Move-only; whoever holds it owns the duty to answer it.
class Call {
public:
    Call(std::string command, CallArguments arguments, Reply reply, AppHandle app)
        : m_command(std::move(command)), m_arguments(std::move(arguments)), m_reply(std::move(reply)),
          m_app(std::move(app)) {}
    Call(Call&&) noexcept = default;
    Call& operator=(Call&&) noexcept = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    /// UTF-8 text chosen by the page, compared byte for byte.
    [[nodiscard]] const std::string& command() const { return m_command; }
    [[nodiscard]] const CallArguments& arguments() const { return m_arguments; }
    [[nodiscard]] Reply& reply() { return m_reply; }
    [[nodiscard]] const AppHandle& app() const { return m_app; }

    /// The managed state registered under `field`, or the framework's "state not managed" text for this command.
    template <typename T>
    [[nodiscard]] std::expected<std::shared_ptr<T>, std::string> state(std::string_view field) const {
        if (auto value = m_app.states().state<T>(field)) {
            return value;
        }
        return std::unexpected(state_not_managed_text(field, m_command));
    }

private:
    std::string m_command;
    CallArguments m_arguments;
    Reply m_reply;
    AppHandle m_app;
};

/// Handles one call; returns false when the command name is not one it knows (the call then stays unanswered).
using InvokeHandler = std::function<bool(Call)>;

/// Hands `call` to `handler`, and rejects it with "Command {} not found" when the handler does not know its name.
void invoke(const InvokeHandler& handler, Call call);

} // namespace velmora::shell
