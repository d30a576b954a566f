/*
 * Gives each call a one-shot reply channel that all copies of its Reply share, so any thread
 * holding a copy can answer. The first resolve, reject or send passes the answer to the sink, and
 * every later one returns false. If the last copy goes away unanswered, the sink's dropped
 * callback runs. invoke keeps a copy of its own so it can still reject a command the handler does
 * not know.
 */
#include "shell/ipc_call.h"

#include <atomic>

namespace velmora::shell {

class Reply::Channel {
public:
    explicit Channel(ReplySink sink) : m_sink(std::move(sink)) {}
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    ~Channel() {
        // This runs only when the last Reply sharing this channel is gone, because the channel is
        // held by a shared_ptr.
        if (!m_answered.load() && m_sink.dropped) {
            m_sink.dropped();
        }
    }

    bool send(Answer answer) {
        // exchange tests and sets the flag in one atomic step, so when two threads answer at once
        // only one of them delivers.
        if (m_answered.exchange(true)) {
            return false;
        }
        if (m_sink.deliver) {
            m_sink.deliver(std::move(answer));
        }
        return true;
    }

    [[nodiscard]] bool answered() const { return m_answered.load(); }

private:
    ReplySink m_sink;
    std::atomic<bool> m_answered{false};
};

Reply::Reply(ReplySink sink) : m_channel(std::make_shared<Channel>(std::move(sink))) {}

bool Reply::resolve(std::string json_text) {
    return m_channel->send(Answer(std::move(json_text)));
}

bool Reply::reject(std::string error_text) {
    return m_channel->send(std::unexpected(std::move(error_text)));
}

bool Reply::send(Answer answer) {
    return m_channel->send(std::move(answer));
}

bool Reply::answered() const {
    return m_channel->answered();
}

void invoke(const InvokeHandler& handler, Call call) {
    // A handle of our own keeps the channel open after the handler drops an unknown call.
    Reply reply = call.reply();
    // The name is copied here because the call is moved into the handler on the next line.
    std::string name = call.command();
    if (!handler(std::move(call))) {
        reply.reject("Command " + name + " not found");
    }
}

} // namespace velmora::shell
