#include "claude_api/get_real_limits.h"

#include "claude_api/organization.h"
#include "text/unicode.h"

#include <exception>
#include <thread>

namespace velmora::claude_api {
namespace {

/// The stored session key, or nothing when no settings can be read. The lock covers this read alone.
std::expected<std::string, std::string> read_session_key(DbState& db) {
    auto guard = db.lock();
    if (!guard) {
        return std::unexpected(std::string(guard.error().message()));
    }
    auto settings = load_settings(guard->connection());
    if (!settings) {
        return std::string();
    }
    return std::move(settings->session_key);
}

} // namespace

std::expected<RealLimits, std::string> fetch_real_limits(DbState& db, const AccountFileCandidates& candidates,
                                                         const UsageRequest& request) {
    const auto stored_key = read_session_key(db);
    if (!stored_key) {
        return std::unexpected(stored_key.error());
    }
    // Trimming needs UTF-8; a key that is not cannot be sent as typed anyway.
    const std::string key_text = text::is_valid_utf8(*stored_key) ? *stored_key : text::utf8_lossy(*stored_key);
    const std::string_view key = text::trim_whitespace(key_text);
    if (key.empty()) {
        return real_limits_error("Aucun sessionKey configuré");
    }

    const auto organization_id = find_organization_uuid(candidates());
    if (!organization_id) {
        return real_limits_error("UUID d'organisation introuvable (~/.claude.json)");
    }

    auto usage = request(key, *organization_id);
    if (!usage) {
        return real_limits_error(usage.error());
    }
    return std::move(*usage);
}

void spawn_get_real_limits(RealLimitsReply reply, SharedDbState db, AccountFileCandidates candidates,
                           UsageRequest request) {
    std::thread([reply = std::move(reply), db = std::move(db), candidates = std::move(candidates),
                 request = std::move(request)] {
        std::expected<std::string, std::string> answer;
        // The call must be answered even when the task fails unexpectedly, so nothing escapes the thread.
        try {
            auto limits = fetch_real_limits(*db, candidates, request);
            if (limits) {
                answer = real_limits_json(*limits);
            } else {
                answer = std::unexpected(std::move(limits.error()));
            }
        } catch (const std::exception& failure) {
            answer = std::unexpected(std::string(failure.what()));
        } catch (...) {
            answer = std::unexpected(std::string("get_real_limits failed"));
        }
        reply(std::move(answer));
    }).detach();
}

} // namespace velmora::claude_api
