#include "ipc/get_real_limits.h"

#include "web_service/usage_client.h"

#include "support/db_faults.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace velmora {
namespace {

using web_service::https_usage_request;
using web_service::real_limits_error;
using web_service::real_limits_json;
using web_service::UsageRequestOptions;

using namespace std::chrono_literals;
using test::LoopbackHttpServer;
using test::ScopedEnv;
using test::ScriptedResponse;
using test::TempDir;

/// Each task on a detached thread of its own, as the application's task runtime runs them.
const TaskSpawner detached_threads = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };

ScriptedResponse ok(std::string body) {
    ScriptedResponse response;
    response.body = std::move(body);
    return response;
}

/// A store in a fresh folder, with one account file holding `org-7` and a counter of candidate look-ups.
class GetRealLimits : public testing::Test {
protected:
    GetRealLimits() {
        auto state = open_db_state((dir / "velmora.db").string());
        EXPECT_TRUE(state) << (state ? "" : state.error().message);
        db = std::move(*state);
        test::write_file(dir / "home" / ".claude.json", R"({"oauthAccount":{"organizationUuid":"org-7"}})");
        candidates = [this] {
            ++candidate_lookups;
            return std::vector<std::filesystem::path>{dir / "missing.json", dir / "home" / ".claude.json"};
        };
    }

    void set_key(const std::string& key) {
        auto guard = db->lock();
        ASSERT_TRUE(guard);
        auto settings = load_settings(guard->connection());
        ASSERT_TRUE(settings);
        settings->session_key = key;
        ASSERT_TRUE(save_settings_row(guard->connection(), *settings));
    }

    static UsageRequestOptions quick() {
        UsageRequestOptions options;
        options.connect_timeout = 2s;
        options.total_timeout = 5s;
        return options;
    }

    TempDir dir;
    ScopedEnv config{"XDG_CONFIG_HOME", (dir.path() / "config").c_str()};
    SharedDbState db;
    std::atomic<int> candidate_lookups{0};
    account::AccountFileCandidates candidates;

private:
    test::ClearedProxyVariables m_cleared;
};

TEST_F(GetRealLimits, ABlankOrUnreadableKeyAsksNobody) {
    LoopbackHttpServer server({ok("{}")});
    for (const std::string key : {"", "  \t\n", "\u3000\u00a0 "}) {
        set_key(key);
        const auto limits = fetch_real_limits(*db, candidates, https_usage_request(server.origin(), quick()));
        ASSERT_TRUE(limits);
        EXPECT_EQ(real_limits_json(*limits), real_limits_json(real_limits_error("Aucun sessionKey configuré")));
    }
    {
        auto guard = db->lock();
        ASSERT_TRUE(guard->connection().execute_batch("DROP TABLE settings"));
    }
    const auto unreadable = fetch_real_limits(*db, candidates, https_usage_request(server.origin(), quick()));
    ASSERT_TRUE(unreadable);
    EXPECT_FALSE(unreadable->available);
    EXPECT_EQ(unreadable->error, "Aucun sessionKey configuré");

    EXPECT_EQ(candidate_lookups, 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GetRealLimits, NoOrganizationIdAsksNobody) {
    LoopbackHttpServer server({ok("{}")});
    set_key("sk-1");
    test::write_file(dir / "home" / ".claude.json", R"({"oauthAccount":{"organizationUuid":null}})");
    const auto limits = fetch_real_limits(*db, candidates, https_usage_request(server.origin(), quick()));
    ASSERT_TRUE(limits);
    EXPECT_FALSE(limits->available);
    EXPECT_EQ(limits->error, "UUID d'organisation introuvable (~/.claude.json)");
    EXPECT_EQ(candidate_lookups, 1);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GetRealLimits, SendsTheTrimmedKeyAndReturnsTheAnswer) {
    LoopbackHttpServer server({ok(R"({"seven_day":{"utilization":61.5}})")});
    set_key(" \t sk-ant-sid01-abc\u2003\n");
    const auto limits = fetch_real_limits(*db, candidates, https_usage_request(server.origin(), quick()));
    ASSERT_TRUE(limits);
    EXPECT_TRUE(limits->available);
    EXPECT_EQ(limits->error, "");
    EXPECT_EQ(limits->week_all.percent, 61.5);
    ASSERT_EQ(server.requests().size(), 1U);
    EXPECT_EQ(server.requests()[0].request_line, "GET /api/organizations/org-7/usage HTTP/1.1");
    EXPECT_EQ(server.requests()[0].header("Cookie"), "sessionKey=sk-ant-sid01-abc");
}

TEST_F(GetRealLimits, ARequestFailureIsAnUnavailableAnswer) {
    ScriptedResponse refused;
    refused.status = 401;
    refused.body = "nope";
    LoopbackHttpServer server({refused});
    set_key("sk-1");
    const auto limits = fetch_real_limits(*db, candidates, https_usage_request(server.origin(), quick()));
    ASSERT_TRUE(limits);
    EXPECT_EQ(real_limits_json(*limits),
              real_limits_json(real_limits_error("HTTP 401 — sessionKey invalide/expiré ?")));
}

TEST_F(GetRealLimits, APoisonedLockIsTheCallsError) {
    LoopbackHttpServer server({ok("{}")});
    set_key("sk-1");
    test::poison(*db);
    const auto limits = fetch_real_limits(*db, candidates, https_usage_request(server.origin(), quick()));
    ASSERT_FALSE(limits);
    EXPECT_EQ(limits.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(candidate_lookups, 0);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(GetRealLimits, TheLockIsFreeWhileTheRequestWaits) {
    ScriptedResponse silent;
    silent.never_answer = true;
    LoopbackHttpServer server({silent});
    set_key("sk-1");
    UsageRequestOptions options = quick();
    options.total_timeout = 1s;
    std::atomic<bool> returned{false};
    std::thread call([&] {
        static_cast<void>(fetch_real_limits(*db, candidates, https_usage_request(server.origin(), options)));
        returned = true;
    });
    while (server.requests().empty() && !returned) {
        std::this_thread::sleep_for(5ms);
    }
    {
        auto guard = db->lock();
        EXPECT_TRUE(guard);
        EXPECT_FALSE(returned) << "the lock was held until the request ended";
    }
    call.join();
}

TEST_F(GetRealLimits, OverlappingCallsAnswerEachOnceAndIndependently) {
    ScriptedResponse silent;
    silent.never_answer = true;
    LoopbackHttpServer slow_server({silent});
    LoopbackHttpServer quick_server({ok(R"({"five_hour":{"utilization":5}})")});
    set_key("sk-1");

    struct Answers {
        std::atomic<int> count{0};
        std::promise<std::expected<std::string, std::string>> first;
    };
    auto slow = std::make_shared<Answers>();
    auto fast = std::make_shared<Answers>();
    auto recorder = [](std::shared_ptr<Answers> answers) {
        return [answers](std::expected<std::string, std::string> answer) {
            if (answers->count++ == 0) {
                answers->first.set_value(std::move(answer));
            }
        };
    };
    UsageRequestOptions slow_options = quick();
    slow_options.total_timeout = 1500ms;
    auto slow_answer = slow->first.get_future();
    auto fast_answer = fast->first.get_future();
    spawn_get_real_limits(detached_threads, recorder(slow), db, candidates,
                          https_usage_request(slow_server.origin(), slow_options));
    spawn_get_real_limits(detached_threads, recorder(fast), db, candidates,
                          https_usage_request(quick_server.origin(), quick()));

    ASSERT_EQ(fast_answer.wait_for(10s), std::future_status::ready);
    EXPECT_NE(slow_answer.wait_for(0s), std::future_status::ready);
    const auto fast_json = fast_answer.get();
    ASSERT_TRUE(fast_json);
    EXPECT_THAT(*fast_json, testing::StartsWith(R"({"available":true,"error":"","session":{"percent":5.0,)"));

    ASSERT_EQ(slow_answer.wait_for(10s), std::future_status::ready);
    const auto slow_json = slow_answer.get();
    ASSERT_TRUE(slow_json);
    EXPECT_THAT(*slow_json, testing::StartsWith(R"({"available":false,"error":"réseau: )"));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(slow->count, 1);
    EXPECT_EQ(fast->count, 1);
}

TEST_F(GetRealLimits, ASpawnedCallReportsAPoisonedLock) {
    test::poison(*db);
    auto answer = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
    auto future = answer->get_future();
    spawn_get_real_limits(
        detached_threads, [answer](auto result) { answer->set_value(std::move(result)); }, db, candidates,
        https_usage_request("http://127.0.0.1:9", quick()));
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    const auto result = future.get();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "poisoned lock: another task failed inside");
}

TEST_F(GetRealLimits, ATaskThatCannotStartIsAnsweredWithTheFailure) {
    const TaskSpawner exhausted = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    int answers = 0;
    std::expected<std::string, std::string> answer;
    spawn_get_real_limits(
        exhausted,
        [&](std::expected<std::string, std::string> result) {
            ++answers;
            answer = std::move(result);
        },
        db, candidates, https_usage_request("http://127.0.0.1:9", quick()));
    EXPECT_EQ(answers, 1);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), std::make_error_code(std::errc::resource_unavailable_try_again).message());
}

} // namespace
} // namespace velmora
