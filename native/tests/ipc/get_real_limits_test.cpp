#include "ipc/get_real_limits.h"

#include "web_service/usage_client.h"

#include "support/db_faults.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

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

TEST_F(GetRealLimits, AKeyThatCannotBeReadNowIsNotAMissingKey) {
    LoopbackHttpServer server({ok("{}")});
    set_key("sk-1");
    const auto key_file = dir.path() / "config" / "com.quimbel.velmora" / "secret.key";
    std::filesystem::rename(key_file, dir.path() / "aside");
    std::filesystem::create_directory(key_file);
    const auto limits = fetch_real_limits(*db, candidates, https_usage_request(server.origin(), quick()));
    ASSERT_TRUE(limits);
    EXPECT_FALSE(limits->available);
    EXPECT_THAT(limits->error, testing::StartsWith("sessionKey illisible: the session key cannot be read now: "));
    EXPECT_TRUE(server.requests().empty());
    std::filesystem::remove(key_file);
    std::filesystem::rename(dir.path() / "aside", key_file);
    EXPECT_TRUE(fetch_real_limits(*db, candidates, https_usage_request(server.origin(), quick()))->available);
}

/// The answers of calls made through a runner, as the page receives them.
class Answers {
public:
    RealLimitsReply reply() {
        return [this](std::expected<std::string, std::string> answer) {
            std::lock_guard lock(m_mutex);
            m_answers.push_back(std::move(answer));
            m_changed.notify_all();
        };
    }
    /// Waits until `count` answers came; false after 20 s.
    bool wait_for(std::size_t count) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, 20s, [&] { return m_answers.size() >= count; });
    }
    std::vector<std::expected<std::string, std::string>> all() {
        std::lock_guard lock(m_mutex);
        return m_answers;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::expected<std::string, std::string>> m_answers;
};

/// A steady clock that tests move by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<std::int64_t>> seconds = std::make_shared<std::atomic<std::int64_t>>(1000);
    RealLimitsRunner::Clock clock() const {
        return [seconds = seconds] { return std::chrono::steady_clock::time_point{std::chrono::seconds{*seconds}}; };
    }
    void advance(std::chrono::seconds by) const { *seconds += by.count(); }
};

class RealLimitsRunnerTest : public GetRealLimits {
protected:
    ManualClock time;
    std::shared_ptr<RealLimitsRunner> runner = std::make_shared<RealLimitsRunner>(time.clock());
    Answers answers;

    /// One call, as one refresh of the page makes it, waited for.
    std::expected<std::string, std::string> refresh(const web_service::UsageRequest& request) {
        const std::size_t before = answers.all().size();
        runner->call(detached_threads, answers.reply(), db, candidates, request);
        EXPECT_TRUE(answers.wait_for(before + 1));
        return answers.all().at(before);
    }
};

TEST_F(RealLimitsRunnerTest, FiveRefreshesWithinAMinuteAskTheServiceOnce) {
    LoopbackHttpServer server({ok(R"({"five_hour":{"utilization":5}})"), ok(R"({"five_hour":{"utilization":6}})")});
    set_key("sk-1");
    const auto request = https_usage_request(server.origin(), quick());
    const auto first = refresh(request);
    ASSERT_TRUE(first);
    EXPECT_THAT(*first, testing::StartsWith(R"({"available":true,"error":"","session":{"percent":5.0,)"));
    for (int i = 1; i < 5; ++i) {
        time.advance(14s);
        EXPECT_EQ(refresh(request), first) << "refresh " << i;
    }
    EXPECT_EQ(server.requests().size(), 1U);
    // A minute after the answer, the service is asked again.
    time.advance(5s);
    const auto later = refresh(request);
    ASSERT_TRUE(later);
    EXPECT_THAT(*later, testing::StartsWith(R"({"available":true,"error":"","session":{"percent":6.0,)"));
    EXPECT_EQ(server.requests().size(), 2U);
}

TEST_F(RealLimitsRunnerTest, AFailedAnswerIsKeptForTheMinuteToo) {
    ScriptedResponse busy;
    busy.status = 429;
    LoopbackHttpServer server({busy, ok("{}")});
    set_key("sk-1");
    const auto request = https_usage_request(server.origin(), quick());
    const auto expected =
        real_limits_json(real_limits_error("HTTP 429 — trop de requêtes, réessaie dans quelques minutes"));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(refresh(request), expected) << i;
        time.advance(10s);
    }
    EXPECT_EQ(server.requests().size(), 1U);
}

TEST_F(RealLimitsRunnerTest, AnotherKeyIsNeverAnsweredFromTheKeptAnswer) {
    // Kept: the key's hash, never the key. A new key within the minute is asked for at once.
    LoopbackHttpServer server({ok(R"({"five_hour":{"utilization":5}})"), ok(R"({"five_hour":{"utilization":7}})")});
    const auto request = https_usage_request(server.origin(), quick());
    set_key("sk-1");
    const auto first = refresh(request);
    set_key("sk-2");
    time.advance(1s);
    const auto second = refresh(request);
    ASSERT_TRUE(first && second);
    EXPECT_NE(*first, *second);
    EXPECT_THAT(*second, testing::HasSubstr(R"("percent":7.0)"));
    ASSERT_EQ(server.requests().size(), 2U);
    EXPECT_EQ(server.requests()[1].header("Cookie"), "sessionKey=sk-2");
    // Clearing the key is answered at once, without asking.
    set_key("");
    EXPECT_EQ(refresh(request), real_limits_json(real_limits_error("Aucun sessionKey configuré")));
    EXPECT_EQ(server.requests().size(), 2U);
}

TEST_F(RealLimitsRunnerTest, CallsDuringARequestWaitForItsAnswer) {
    set_key("sk-1");
    std::atomic<int> asked{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    const web_service::UsageRequest held = [&](std::string_view, std::string_view) {
        ++asked;
        released.wait();
        web_service::RealLimits limits;
        limits.available = true;
        limits.session.percent = 12.0;
        return std::expected<web_service::RealLimits, std::string>(limits);
    };
    runner->call(detached_threads, answers.reply(), db, candidates, held);
    while (asked == 0) {
        std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < 4; ++i) {
        runner->call(detached_threads, answers.reply(), db, candidates, held);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(answers.all().empty()) << "answered before the request ended";
    release.set_value();
    ASSERT_TRUE(answers.wait_for(5));
    std::this_thread::sleep_for(50ms);
    const auto all = answers.all();
    ASSERT_EQ(all.size(), 5U);
    for (const auto& answer : all) {
        EXPECT_EQ(answer, all.front());
    }
    EXPECT_THAT(all.front().value(), testing::HasSubstr(R"("percent":12.0)"));
    EXPECT_EQ(asked, 1);
}

TEST_F(RealLimitsRunnerTest, TenThousandCallsAtOnceRunOneTaskAtATime) {
    set_key("sk-1");
    std::atomic<int> asked{0};
    const web_service::UsageRequest slow = [&](std::string_view, std::string_view) {
        ++asked;
        std::this_thread::sleep_for(20ms);
        return std::expected<web_service::RealLimits, std::string>(real_limits_error("HTTP 503 — x"));
    };
    std::atomic<int> running{0};
    std::atomic<int> most_running{0};
    std::atomic<int> started{0};
    const TaskSpawner counted = [&](std::function<void()> task) {
        ++started;
        std::thread([&, task = std::move(task)] {
            const int now = ++running;
            int seen = most_running;
            while (now > seen && !most_running.compare_exchange_weak(seen, now)) {
            }
            task();
            --running;
        }).detach();
    };
    constexpr int callers = 8;
    constexpr int calls_each = 1250;
    std::vector<std::thread> threads;
    for (int t = 0; t < callers; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < calls_each; ++i) {
                runner->call(counted, answers.reply(), db, candidates, slow);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    ASSERT_TRUE(answers.wait_for(callers * calls_each));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(answers.all().size(), std::size_t{callers * calls_each});
    EXPECT_EQ(most_running, 1);
    EXPECT_LT(started, 1000) << "a task per call";
    EXPECT_EQ(asked, 1);
    while (running != 0) {
        std::this_thread::sleep_for(1ms);
    }
}

TEST_F(RealLimitsRunnerTest, APoisonedLockIsTheCallsErrorAndIsNotKept) {
    LoopbackHttpServer server({ok("{}")});
    test::poison(*db);
    const auto answer = refresh(https_usage_request(server.origin(), quick()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), "poisoned lock: another task failed inside");
    EXPECT_EQ(refresh(https_usage_request(server.origin(), quick())), answer);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(RealLimitsRunnerTest, ATaskThatCannotStartIsAnsweredWithTheFailure) {
    const TaskSpawner exhausted = [](std::function<void()>) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    set_key("");
    runner->call(exhausted, answers.reply(), db, candidates, https_usage_request("http://127.0.0.1:9", quick()));
    const auto all = answers.all();
    ASSERT_EQ(all.size(), 1U);
    ASSERT_FALSE(all[0]);
    EXPECT_EQ(all[0].error(), std::make_error_code(std::errc::resource_unavailable_try_again).message());
    // The runner is not left waiting for a task that never started.
    EXPECT_EQ(refresh(https_usage_request("http://127.0.0.1:9", quick())),
              real_limits_json(real_limits_error("Aucun sessionKey configuré")));
}

} // namespace
} // namespace velmora
