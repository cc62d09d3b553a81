// The deliverable job against a local fake engine: its events, the request it
// posts, and the order of its closing steps. The restart is a fake here; the
// real one is exercised in the engine-port group.
#include "agent/deliver.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "agent/deliver_contract.h"
#include "agent/deliver_profile.h"
#include "agent/deliver_words.h"
#include "common/files.h"
#include "common/text.h"
#include "support/date_window.h"
#include "support/fake_http_server.h"
#include "support/fake_path.h"
#include "support/hung_program.h"
#include "support/process_watch.h"
#include "support/recording_app_handle.h"
#include "support/refusing_port.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Events = std::vector<std::pair<std::string, Json>>;

constexpr std::string_view k_produce = "/api/produce";

// The page's texts, as the user sees them.
const Json k_plan = {{"detail", "识别输出格式、质量契约和证据要求"},
                     {"kind", "deliver"},
                     {"label", "Planning deliverable"},
                     {"phase", "plan"}};
// The job sends this only after the restart has succeeded. When the restart fails, the closing
// text follows the plan step directly.
const Json k_producing = {{"detail", "Kelo 引擎正在生成可交付文件"},
                          {"kind", "deliver"},
                          {"label", "Generating files"},
                          {"phase", "produce"}};
// Sent once the reply has been read as JSON, whatever its status: a 500 with a JSON body gets this
// far, an HTML body does not.
const Json k_verifying = {{"detail", "校验文件格式、证据和可打开路径"},
                          {"kind", "deliver"},
                          {"label", "Verifying artifact"},
                          {"phase", "verify"}};
// The restart's error text sits inside a fixed sentence: the error "还没启用可用 API 接入" gives this
// line, and "Kelo 引擎 runtime 不存在" gives the next one.
const std::string k_no_provider = "还没法生成文件:还没启用可用 API 接入。先在设置里接入并启用一个 API Key。";
const std::string k_no_engine_folder = "还没法生成文件:Kelo 引擎 runtime 不存在。先在设置里接入并启用一个 API Key。";
// Covers both a refused connection and a reply head that does not come within the limit.
const std::string k_no_answer = "没做成,Kelo 引擎没响应(可能还在启动,稍等再试)";
// Covers a reply that began but gave no complete JSON, such as an HTML page or a body that stops
// halfway.
const std::string k_unreadable = "刚那个大任务处理出错了,再试一次?";

// Builds the same pair that the recording handle stores for an event, so a whole run can be
// compared as one vector, order included.
std::pair<std::string, Json> progress(const Json& payload) { return {"kelo-progress", payload}; }
// The closing event carries a bare text as its payload, while progress events carry an object.
std::pair<std::string, Json> done(const std::string& text) { return {"kelo-done", Json(text)}; }

testing::FakeResponse json_reply(const Json& body, int status = 200) {
    testing::FakeResponse response;
    response.status = status;
    response.body = to_compact(body);
    return response;
}

// Stands in for the engine restart: counts its calls, notes when they came,
// and fails with a given text or succeeds.
class FakeRestart {
public:
    explicit FakeRestart(std::optional<std::string> error = std::nullopt) : m_error(std::move(error)) {}

    // The returned function keeps a pointer to this object, so the FakeRestart must outlive every
    // job that was given it. A call is recorded before its outcome is decided, so failing restarts
    // are counted too.
    std::function<Result<void>(AppHandle&)> function() {
        return [this](AppHandle&) -> Result<void> {
            {
                std::lock_guard lock(m_mutex);
                m_calls.push_back(Clock::now());
            }
            // Notified after the lock is released, so a woken waiter can take the mutex at once.
            m_called.notify_all();
            if (m_error) return make_error(*m_error);
            return Result<void>::success();
        };
    }
    // Returns a copy made under the lock, so a test may read it while a job on another thread adds
    // a call.
    std::vector<Clock::time_point> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    bool wait_for_calls(size_t count, std::chrono::milliseconds limit) {
        std::unique_lock lock(m_mutex);
        // The predicate is also checked before the first wait, so a call that came earlier is not
        // missed.
        return m_called.wait_for(lock, limit, [&] { return m_calls.size() >= count; });
    }

private:
    std::optional<std::string> m_error;
    mutable std::mutex m_mutex;
    std::condition_variable m_called;
    std::vector<Clock::time_point> m_calls;
};

class DeliverJob : public ::testing::Test {
protected:
    // Every test starts with a recorder under the opener's name. Tests that need the opener to
    // behave otherwise put their own program in its place afterwards.
    void SetUp() override { m_fakes.add_recorder("xdg-open"); }

    // An empty url stands for the fixture's own server. The settle wait is zero here, so only the
    // test that measures it spends time on it.
    DeliverJobOptions options(FakeRestart& restart, std::string url = "") {
        return {.engine_url = url.empty() ? m_engine.url(k_produce) : std::move(url),
                .restart = restart.function(),
                .settle_wait = 0ms};
    }
    std::optional<std::string> log() const { return m_home.read(".kelo/deliveries.jsonl"); }
    std::vector<Json> log_lines() const {
        std::vector<Json> lines;
        // A log that was never written counts as no lines. The empty piece after the last line
        // feed is skipped, and each remaining line must parse by itself.
        for (const std::string& line : split(log().value_or(""), '\n'))
            if (!line.empty()) lines.push_back(must(parse_json(line)));
        return lines;
    }

    testing::TempHome m_home;
    testing::FakePath m_fakes;
    // Unset for the length of each test, so a value in the surrounding environment cannot reach
    // the job.
    testing::ScopedEnv m_auto_open{"KELO_DISABLE_AUTO_OPEN", std::nullopt};
    testing::FakeHttpServer m_engine;
    testing::RecordingAppHandle m_app;
};

TEST_F(DeliverJob, AnEmptyGoalDoesNothing) {
    FakeRestart restart;
    run_deliver_job(m_app, "", options(restart));
    EXPECT_TRUE(m_app.events().empty());
    EXPECT_TRUE(restart.calls().empty());
    EXPECT_TRUE(m_engine.requests().empty());
    // No value means that the file was not created, which is more than finding it empty.
    EXPECT_FALSE(log());
}

TEST_F(DeliverJob, FailuresEndWithTheirTextAndLeaveNoRecord) {
    testing::RefusingPort refusing;
    testing::FakeResponse html = json_reply(Json::object());
    // The status stays 200, although the page's text speaks of 502, so it is the unreadable body
    // that makes this row fail.
    html.content_type = "text/html";
    html.body = "<html><body>502 Bad Gateway</body></html>";
    testing::FakeResponse silent;
    silent.hang = true;
    testing::FakeResponse broken_off = json_reply(Json::object());
    // The head and the start of an object arrive, then nothing more, so the failure falls in the
    // body and not in the wait for the head.
    broken_off.chunks = {{"{\"dir\":"}};
    broken_off.silent_after_chunks = true;
    struct Case {
        const char* desc;
        std::optional<std::string> restart_error;
        std::optional<testing::FakeResponse> reply;  // none: nothing listens
        Events expected;
    };
    const Case cases[] = {
        {"no usable provider", "还没启用可用 API 接入", std::nullopt, {progress(k_plan), done(k_no_provider)}},
        {"no engine folder", "Kelo 引擎 runtime 不存在", std::nullopt, {progress(k_plan), done(k_no_engine_folder)}},
        {"nothing listening", std::nullopt, std::nullopt, {progress(k_plan), progress(k_producing), done(k_no_answer)}},
        {"no reply head within the limit", std::nullopt, silent,
         {progress(k_plan), progress(k_producing), done(k_no_answer)}},
        {"an HTML body", std::nullopt, html, {progress(k_plan), progress(k_producing), done(k_unreadable)}},
        {"a body that stops within the limit", std::nullopt, broken_off,
         {progress(k_plan), progress(k_producing), done(k_unreadable)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Home, handle and server are new for each row, so events, requests and records cannot
        // carry over from the row before.
        testing::TempHome home;
        testing::RecordingAppHandle app;
        testing::FakeHttpServer engine;
        if (c.reply) engine.enqueue("POST", std::string(k_produce), *c.reply);
        FakeRestart restart(c.restart_error);
        // A row without a reply is sent to the refusing port. The rows with a failing restart also
        // take this path, but end before any request.
        DeliverJobOptions job = options(restart, c.reply ? engine.url(k_produce) : refusing.url(k_produce));
        // The silent reply and the broken-off body end only when this limit runs out, so it is
        // kept short.
        job.exchange_limit = 300ms;

        run_deliver_job(app, "帮我做一份周报 PPT", job);
        EXPECT_EQ(app.events(), c.expected);
        // One restart for each job: a request that fails does not lead to a second restart.
        EXPECT_EQ(restart.calls().size(), 1u);
        EXPECT_EQ(engine.requests().size(), c.reply ? 1u : 0u);
        EXPECT_FALSE(home.read(".kelo/deliveries.jsonl"));
    }
    // The opener's recorder belongs to the fixture and is shared by the rows, so one look after
    // the loop covers them all.
    EXPECT_TRUE(m_fakes.calls("xdg-open").empty());
}

TEST_F(DeliverJob, AnErrorStatusWithAJsonBodyIsVerifiedAndLogged) {
    FakeRestart restart;
    // The body decides, not the status: markdown in a 500 reply is delivered as inline text and
    // logged as completed.
    m_engine.enqueue("POST", std::string(k_produce), json_reply({{"markdown", "三行诗"}}, 500));
    run_deliver_job(m_app, "写一首诗", options(restart));
    EXPECT_EQ(m_app.events(), (Events{progress(k_plan), progress(k_producing), progress(k_verifying),
                                      done("✓ 做好了:\n\n三行诗")}));
    const std::vector<Json> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["goal"], "写一首诗");
    EXPECT_EQ(lines[0]["status"], "completed");
    // The record keeps all three keys and writes null for a context that does not apply, so
    // readers can rely on finding them.
    EXPECT_EQ(lines[0]["profile"],
              (Json{{"failed_delivery_context", nullptr}, {"freshness_contract", nullptr}, {"office_profile", nullptr}}));
}

// Each row prepares a home, runs one job and takes apart the single request it posted. The flags
// say which contexts must be objects; the others must be present as null.
TEST_F(DeliverJob, TheRequestCarriesAllSevenKeysCompact) {
    // The line feed is a separate ordinary literal, because \n inside the raw string would stay a
    // backslash and an n.
    const std::string earlier_delivery = R"({"artifact":"/srv/v1/周报.docx","goal":"做周报"})"
                                         "\n";
    struct Case {
        const char* desc;
        std::string goal;
        std::string memory;
        std::string log;
        // Which contexts are present; the office profile and the goal text
        // are compared with their builders.
        bool office;
        // Needs both a revision word in the goal and an earlier delivery in the log. The rows also
        // try each of the two without the other.
        bool revision;
        bool freshness;
        bool failed;
        bool customer_memory;
    };
    const Case cases[] = {
        {"an office goal with office lines in memory.md", "帮我做一份周报 PPT", "- 周报用公司模板\n- 爱喝茶\n", "", true,
         false, false, false, true},
        {"a goal without office words", "写一首诗", "", "", false, false, false, false, false},
        {"a revision word with an empty log", "把那首诗修改一下", "", "", false, false, false, false, false},
        {"a revision word after a delivery", "把周报修改一下", "", earlier_delivery, true, true, false, false, false},
        {"an earlier delivery without a revision word", "写一首诗", "", earlier_delivery, false, false, false, false,
         false},
        // The repair profile shapes the contract text but never stands in
        // for the office profile.
        {"a complaint about stale data", "上次的数字不对", "", earlier_delivery, false, false, true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::TempHome home;
        // Both files are written even when the row's text is empty, so those rows cover empty
        // files and not absent ones.
        home.write(".kelo/memory.md", c.memory);
        home.write(".kelo/deliveries.jsonl", c.log);
        testing::FakeHttpServer engine;
        engine.enqueue("POST", std::string(k_produce), json_reply(Json::object()));
        testing::RecordingAppHandle app;
        FakeRestart restart;
        // Must be created before the job runs, because the time that the job puts into its
        // contract is checked against it below.
        const testing::DateWindow window;

        run_deliver_job(app, c.goal, options(restart, engine.url(k_produce)));
        const std::vector<testing::RecordedRequest> requests = engine.requests();
        ASSERT_EQ(requests.size(), 1u);
        const testing::RecordedRequest& request = requests[0];
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.header("content-type"), "application/json");
        EXPECT_FALSE(request.has_header("authorization"));

        const Json body = must(parse_json(request.body));
        // Parsing the body and writing it out again must give the same bytes, which rules out
        // extra blanks between the members.
        EXPECT_EQ(request.body, to_compact(body));
        std::vector<std::string> keys;
        for (const auto& [key, value] : body.items()) keys.push_back(key);
        // The full list is compared, so a context that does not apply may not be left out, and a
        // new key makes this fail until it is added here.
        EXPECT_EQ(keys, (std::vector<std::string>{"customer_memory", "failed_delivery_context", "freshness_contract",
                                                  "goal", "office_profile", "original_goal", "revision_context"}));
        EXPECT_EQ(body["original_goal"], c.goal);
        // The contract's text states the time of the request's own record.
        const Json* freshness = find_member(body, "freshness_contract");
        // A null contract leaves this text empty, and the same empty text then goes to the
        // contract builder below.
        const std::string time = freshness && freshness->is_object() ? text_or(*freshness, "current_time") : "";
        if (c.freshness) {
            EXPECT_TRUE(window.holds(time));
        }
        // The contract text can contain the current time. Giving the builder the time found in the
        // request keeps the comparison exact even when the clock has moved on.
        EXPECT_EQ(body["goal"], build_office_quality_contract(c.goal, [&time] { return time; }));
        // The goal goes out unchanged only without office work and without a failed delivery.
        // "写一首诗" stays as it is, while "上次的数字不对" has no office profile and still gets contract
        // text.
        EXPECT_EQ(body["goal"] == c.goal, !c.office && !c.failed);
        EXPECT_EQ(body["office_profile"], c.office ? *build_office_deliverable_profile(c.goal) : Json(nullptr));
        EXPECT_EQ(body["revision_context"].is_object(), c.revision);
        EXPECT_EQ(body["freshness_contract"].is_object(), c.freshness);
        EXPECT_EQ(body["failed_delivery_context"].is_object(), c.failed);
        EXPECT_EQ(body["customer_memory"].is_object(), c.customer_memory);
        if (c.revision) {
            EXPECT_EQ(body["revision_context"]["artifact"], "/srv/v1/周报.docx");
        }
        if (c.customer_memory) {
            // Of the two lines in memory.md only the one about office work is carried, and its
            // leading "- " is gone. The line about tea stays behind.
            EXPECT_EQ(body["customer_memory"]["items"], Json::array({"周报用公司模板"}));
        }
    }
}

// Notes, for every event, what the desktop had opened and whether the
// delivery record was written; every send is reported as failed.
class SnapshotAppHandle : public testing::RecordingAppHandle {
public:
    // Keeps references to both helpers, so they must outlive the handle.
    SnapshotAppHandle(const testing::FakePath& fakes, const testing::TempHome& home) : m_fakes(fakes), m_home(home) {}
    // The looks are taken while the job is inside its send, so entry i of each vector describes
    // the moment of event i. Returning false shows that the job carries on to its end although no
    // send is reported as delivered.
    bool emit(std::string_view event, const Json& payload) override {
        (void)RecordingAppHandle::emit(event, payload);
        m_opened.push_back(m_fakes.calls("xdg-open").size());
        m_logged.push_back(m_home.read(".kelo/deliveries.jsonl").has_value());
        return false;
    }
    std::vector<size_t> m_opened;
    std::vector<bool> m_logged;

private:
    const testing::FakePath& m_fakes;
    const testing::TempHome& m_home;
};

TEST_F(DeliverJob, AReplyIsVerifiedThenOpenedThenLoggedThenTold) {
    const std::string deck = m_home.write("out/周报.pptx", "deck");
    // Whether the record existed when the desktop opened the file.
    m_fakes.add_recorder("xdg-open", "[ -e \"$HOME/.kelo/deliveries.jsonl\" ] && echo logged > \"$HOME/open-saw-log\"");
    m_engine.enqueue("POST", std::string(k_produce), json_reply({{"artifactPath", deck}}));
    FakeRestart restart;
    DeliverJobOptions job = options(restart);
    // Not zero as in the other tests, so the pause between restart and request can be measured at
    // the end.
    job.settle_wait = 150ms;
    SnapshotAppHandle app(m_fakes, m_home);
    const std::string goal = "帮我做一份周报 PPT";

    run_deliver_job(app, goal, job);
    const Events events = app.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2], progress(k_verifying));
    EXPECT_EQ(events[3].first, "kelo-done");
    // The file holds "deck", four bytes, hence 4B. Only the start of the text is compared; a
    // failure prints the whole of it.
    EXPECT_TRUE(events[3].second.get<std::string>().starts_with("✓ 做好了,文件已生成(已验证存在:文件,大小 4B"))
        << events[3].second;
    // The entries stand for plan, producing, verifying and done. The step from 0 to 1 at the
    // fourth places the opening after the verifying notice and before the closing text.
    EXPECT_EQ(app.m_opened, (std::vector<size_t>{0, 0, 0, 1}));
    EXPECT_EQ(app.m_logged, (std::vector<bool>{false, false, false, true}));
    // Opening and logging both fall between the third and fourth events, so the snapshots cannot
    // order them. The opener's script leaves this marker only if the record was already there.
    EXPECT_FALSE(m_home.read("open-saw-log")) << "the record was written before the file was opened";
    EXPECT_EQ(m_fakes.calls("xdg-open"), (std::vector<std::vector<std::string>>{{deck}}));

    const std::vector<Json> lines = log_lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["goal"], goal);
    EXPECT_EQ(lines[0]["artifact"], deck);
    EXPECT_EQ(lines[0]["status"], "completed");
    EXPECT_EQ(lines[0]["reason"], "");
    EXPECT_EQ(lines[0]["profile"], (Json{{"failed_delivery_context", nullptr},
                                         {"freshness_contract", nullptr},
                                         {"office_profile", *build_office_deliverable_profile(goal)}}));

    const std::vector<Clock::time_point> restarts = restart.calls();
    ASSERT_EQ(restarts.size(), 1u);
    // A lower bound only: the span runs from the restart call to the request's arrival at the
    // server and so includes the time to connect.
    EXPECT_GE(m_engine.requests().at(0).arrived_at - restarts[0], 150ms);
}

// Stopping the job stops the desktop's opener that hangs over its file,
// long before the opener's own limit; the job still records and tells.
TEST_F(DeliverJob, StoppingTheJobStopsAnOpenerThatHangs) {
    const std::string deck = m_home.write("out/周报.pptx", "deck");
    const testing::HungProgram hung(m_fakes, "xdg-open");
    m_engine.enqueue("POST", std::string(k_produce), json_reply({{"artifactPath", deck}}));
    FakeRestart restart;
    CancelToken stopped;
    DeliverJobOptions job = options(restart);
    // The job gets a pointer, so the token must live until the job has returned.
    job.cancel = &stopped;
    // Written by the stopper thread and read here only after join(), which orders the two accesses
    // without a lock.
    Clock::time_point raised{};
    std::thread stopper([&] {
        // Once the opener runs, so its children are there to be stopped.
        (void)hung.pids();
        // Taken before the cancel, so the measured span includes the whole of the stopping.
        raised = Clock::now();
        stopped.cancel();
    });
    run_deliver_job(m_app, "帮我做一份周报 PPT", job);
    // Taken before join(), so that waiting for the stopper thread does not count as the job's
    // time.
    const Clock::time_point ended = Clock::now();
    stopper.join();
    // Half the opener's own 10 s limit.
    EXPECT_LT(ended - raised, 5s);
    const std::vector<pid_t> pids = hung.pids(0ms);
    // Without this check an empty list would let the loop below pass with nothing tested.
    ASSERT_EQ(pids.size(), 2u) << "the opener did not start";
    for (pid_t pid : pids) EXPECT_TRUE(testing::becomes_gone(pid, 10s)) << pid;
    // Stopping the opener does not drop the delivery: the record is still written, and the closing
    // text still comes last.
    EXPECT_EQ(log_lines().size(), 1u);
    ASSERT_FALSE(m_app.events().empty());
    EXPECT_EQ(m_app.events().back().first, "kelo-done");
}

TEST_F(DeliverJob, OverlappingJobsTalkToTheEngineOneAtATime) {
    testing::FakeResponse slow = json_reply({{"markdown", "第一份"}});
    // Holds the first job inside its exchange long enough for the second to start and run into it.
    slow.head_delay = 300ms;
    m_engine.enqueue("POST", std::string(k_produce), slow);
    m_engine.enqueue("POST", std::string(k_produce), json_reply({{"markdown", "第二份"}}));
    FakeRestart restart;
    testing::RecordingAppHandle second_app;

    std::thread first([&] { run_deliver_job(m_app, "写第一首诗", options(restart)); });
    // The second job starts only after the first has reached its restart. That settles which job
    // gets the first queued reply.
    ASSERT_TRUE(restart.wait_for_calls(1, 5s));
    std::thread second([&] { run_deliver_job(second_app, "写第二首诗", options(restart)); });
    first.join();
    second.join();

    const std::vector<Clock::time_point> restarts = restart.calls();
    const std::vector<testing::RecordedRequest> requests = m_engine.requests();
    ASSERT_EQ(restarts.size(), 2u);
    ASSERT_EQ(requests.size(), 2u);
    // The second restart waited for the first reply, head delay included.
    EXPECT_GE(restarts[1] - requests[0].arrived_at, 300ms);
    // Each handle sees only its own job's text, so the replies were not swapped between the jobs.
    EXPECT_EQ(m_app.payloads("kelo-done"), (std::vector<Json>{"✓ 做好了:\n\n第一份"}));
    EXPECT_EQ(second_app.payloads("kelo-done"), (std::vector<Json>{"✓ 做好了:\n\n第二份"}));
    EXPECT_EQ(log_lines().size(), 2u);
}

} // namespace
} // namespace kelo
