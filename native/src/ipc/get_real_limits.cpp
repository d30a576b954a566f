#include "ipc/get_real_limits.h"

#include "account/organization.h"
#include "text/unicode.h"

#include <exception>
#include <memory>
#include <optional>
#include <string_view>

namespace velmora {
namespace {

/// The stored session key, trimmed; or the answer that stands for it when it cannot be read.
struct StoredKey {
    std::string key;
    /// Set when the key could not be read for a passing reason: the call's answer, which is not kept.
    std::optional<web_service::RealLimits> unreadable;
};

/// The stored session key. The lock covers this read alone. Settings that cannot be read count as no key, but a
/// key whose protection could not be read just now is an error of this call: it is not "no key".
std::expected<StoredKey, std::string> read_session_key(DbState& db) {
    auto guard = db.lock();
    if (!guard) {
        return std::unexpected(std::string(guard.error().message()));
    }
    auto settings = load_settings(guard->connection());
    if (!settings) {
        if (is_session_key_unavailable(settings.error())) {
            return StoredKey{{}, web_service::real_limits_error("sessionKey illisible: " + settings.error().message)};
        }
        return StoredKey{};
    }
    // Trimming needs UTF-8; a key that is not cannot be sent as typed anyway.
    const std::string& stored = settings->session_key;
    const std::string key_text = text::is_valid_utf8(stored) ? stored : text::utf8_lossy(stored);
    return StoredKey{std::string(text::trim_whitespace(key_text)), std::nullopt};
}

/// The answer for a stored key (already trimmed).
web_service::RealLimits fetch_for_key(std::string_view key, const account::AccountFileCandidates& candidates,
                                      const web_service::UsageRequest& request) {
    if (key.empty()) {
        return web_service::real_limits_error("Aucun sessionKey configuré");
    }
    const auto organization_id = account::find_organization_uuid(candidates());
    if (!organization_id) {
        return web_service::real_limits_error("UUID d'organisation introuvable (~/.claude.json)");
    }
    auto usage = request(key, *organization_id);
    if (!usage) {
        return web_service::real_limits_error(usage.error());
    }
    return std::move(*usage);
}

} // namespace

std::expected<web_service::RealLimits, std::string> fetch_real_limits(DbState& db,
                                                                      const account::AccountFileCandidates& candidates,
                                                                      const web_service::UsageRequest& request) {
    auto stored = read_session_key(db);
    if (!stored) {
        return std::unexpected(std::move(stored.error()));
    }
    if (stored->unreadable) {
        return std::move(*stored->unreadable);
    }
    return fetch_for_key(stored->key, candidates, request);
}

RealLimitsRunner::RealLimitsRunner(Clock clock) : m_clock(std::move(clock)) {}

void RealLimitsRunner::call(const TaskSpawner& spawn, RealLimitsReply reply, SharedDbState db,
                            account::AccountFileCandidates candidates, web_service::UsageRequest request) {
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(reply));
        m_inputs = Inputs{std::move(db), std::move(candidates), std::move(request)};
        if (m_running) {
            return;
        }
        m_running = true;
    }
    std::string failure;
    try {
        spawn([self = shared_from_this()] { self->run_task(); });
        return;
    } catch (const std::exception& error) {
        failure = error.what();
    } catch (...) {
        failure = "the task of get_real_limits could not be started";
    }
    // No task runs: the calls queued since the last one ended are this one's, and are answered here.
    std::vector<RealLimitsReply> unanswered;
    {
        std::lock_guard lock(m_mutex);
        m_running = false;
        unanswered.swap(m_waiting);
    }
    for (auto& waiting : unanswered) {
        waiting(std::unexpected(failure));
    }
}

void RealLimitsRunner::run_task() {
    for (;;) {
        std::vector<RealLimitsReply> batch;
        Inputs inputs;
        {
            std::lock_guard lock(m_mutex);
            if (m_waiting.empty()) {
                m_running = false;
                return;
            }
            batch.swap(m_waiting);
            inputs = *m_inputs;
        }
        // Answered outside the lock: a reply may queue a new call.
        const auto answer = answer_now(inputs);
        for (auto& waiting : batch) {
            waiting(answer);
        }
    }
}

std::expected<std::string, std::string> RealLimitsRunner::answer_now(const Inputs& inputs) {
    try {
        auto stored = read_session_key(*inputs.db);
        if (!stored) {
            return std::unexpected(std::move(stored.error()));
        }
        if (stored->unreadable) {
            return web_service::real_limits_json(*stored->unreadable);
        }
        // The key itself is not kept: its hash tells whether the kept answer was made for it.
        const std::size_t key_hash = std::hash<std::string_view>{}(stored->key);
        if (m_kept && m_kept->key_hash == key_hash && m_clock() - m_kept->at < answer_lifetime) {
            return m_kept->json;
        }
        std::string json = web_service::real_limits_json(fetch_for_key(stored->key, inputs.candidates, inputs.request));
        m_kept = KeptAnswer{key_hash, m_clock(), json};
        return json;
    } catch (const std::exception& failure) {
        return std::unexpected(std::string(failure.what()));
    } catch (...) {
        return std::unexpected(std::string("get_real_limits failed"));
    }
}

} // namespace velmora
