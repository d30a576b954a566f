/*
 * Tests the call plumbing between the webview and native handlers: a Call hands out Reply copies
 * sharing one answer slot, the recorder logs answers and counts calls whose last handle dies
 * unanswered, invoke rejects names the handler declines, and StateRegistry serves values by name
 * and type.
 */
#include "shell/ipc_call.h"

#include "support/call_recorder.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace velmora::shell {
namespace {

// An autostart stub that always succeeds, since AppHandle needs one.
class NoAutostart final : public platform::Autostart {
public:
    std::expected<void, std::string> enable() override { return {}; }
    std::expected<void, std::string> disable() override { return {}; }
};

AppHandle bare_app(std::shared_ptr<StateRegistry> states = std::make_shared<StateRegistry>()) {
    return AppHandle(std::move(states), std::make_shared<NoAutostart>());
}

TEST(Reply, TakesOneAnswerAndRefusesTheSecond) {
    test::CallRecorder recorder;
    Call call = recorder.make("c", "{}", bare_app());
    // The copy shares the call's answer slot, so the first answer wins and every later one reports
    // false.
    Reply copy = call.reply();
    EXPECT_TRUE(call.reply().resolve("1"));
    EXPECT_FALSE(copy.reject("late"));
    EXPECT_FALSE(copy.resolve("2"));
    EXPECT_TRUE(copy.answered());
    ASSERT_EQ(recorder.answers().size(), 1u);
    EXPECT_EQ(recorder.answers()[0], Answer("1"));
}

TEST(Reply, ReportsACallDestroyedUnanswered) {
    test::CallRecorder recorder;
    {
        Call call = recorder.make("c", "{}", bare_app());
        Reply kept = call.reply();
        { Call gone = std::move(call); }
        EXPECT_EQ(recorder.dropped(), 0) << "a handle is still alive";
    }
    // Only when the last handle goes, here the kept Reply at the block's end, is the unanswered
    // call counted.
    EXPECT_EQ(recorder.dropped(), 1);
    {
        Call answered = recorder.make("c", "{}", bare_app());
        answered.reply().reject("no");
    }
    EXPECT_EQ(recorder.dropped(), 1);
}

TEST(Reply, AnswersFromAnotherThread) {
    test::CallRecorder recorder;
    Call call = recorder.make("c", "{}", bare_app());
    // The Reply is moved into the thread and answered there; joining before the checks makes that
    // answer visible to the recorder's reads.
    std::thread([reply = call.reply()]() mutable { reply.resolve("\"late\""); }).join();
    ASSERT_EQ(recorder.answers().size(), 1u);
    EXPECT_EQ(recorder.answers()[0], Answer("\"late\""));
}

TEST(Invoke, RejectsANameTheHandlerDoesNotKnow) {
    test::CallRecorder recorder;
    // A handler returning false has declined the name, so invoke rejects the call itself and
    // nothing is dropped.
    invoke([](Call) { return false; }, recorder.make("get_nothing", "{}", bare_app()));
    ASSERT_EQ(recorder.answers().size(), 1u);
    EXPECT_EQ(recorder.answers()[0], Answer(std::unexpected(std::string("Command get_nothing not found"))));
    EXPECT_EQ(recorder.dropped(), 0);
}

TEST(Invoke, LeavesAHandledCallToItsHandler) {
    test::CallRecorder recorder;
    invoke(
        [](Call call) {
            call.reply().resolve("null");
            return true;
        },
        recorder.make("known", "{}", bare_app()));
    ASSERT_EQ(recorder.answers().size(), 1u);
    EXPECT_EQ(recorder.answers()[0], Answer("null"));
}

TEST(Invoke, AHandledCallLeftUnansweredShowsAsDropped) {
    test::CallRecorder recorder;
    // Returning true hands the call over; this handler neither answers nor keeps it, so it is
    // dropped.
    invoke([](Call) { return true; }, recorder.make("known", "{}", bare_app()));
    EXPECT_TRUE(recorder.answers().empty());
    EXPECT_EQ(recorder.dropped(), 1);
}

TEST(ManagedState, LooksUpByNameAndType) {
    auto states = std::make_shared<StateRegistry>();
    auto value = std::make_shared<int>(7);
    states->manage<int>("db", value);
    EXPECT_EQ(states->state<int>("db"), value);
    // Both name and type must match: an int stored under "db" is not found as long.
    EXPECT_EQ(states->state<long>("db"), nullptr);
    EXPECT_EQ(states->state<int>("other"), nullptr);
}

TEST(ManagedState, CallNamesTheFieldAndTheCommandWhenStateIsMissing) {
    test::CallRecorder recorder;
    Call call = recorder.make("get_settings", "{}", bare_app());
    auto missing = call.state<int>("db");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "state not managed for field `db` on command `get_settings`. You must call "
                               "`.manage()` before using this command");
}

TEST(AppHandle, DefaultSpawnRunsTheTaskOnAnotherThread) {
    const AppHandle app = bare_app();
    std::promise<std::thread::id> ran_on;
    auto ran = ran_on.get_future();
    app.spawn([&ran_on] { ran_on.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_NE(ran.get(), std::this_thread::get_id());
}

} // namespace
} // namespace velmora::shell
