// agent_launch and open_program with fakes first on PATH (which, pgrep,
// pnpm, corepack, xdg-open and the agents themselves), a temporary HOME and a
// temporary bundle folder. The started programs are real detached children.
#include "tool_impls/agent_launch.h"

#include <signal.h>

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/gates.h"
#include "common/files.h"
#include "common/text.h"
#include "support/endless_writer.h"
#include "support/fake_path.h"
#include "support/process_watch.h"
#include "support/temp_home.h"
#include "tool_impls/builtin_tools.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

// These tests check which way agent_launch and open_program choose to start something, and the
// exact text they answer. The LaunchTools fixture supplies fake commands, a bundle folder and a
// HOME; a test adds the pieces it wants found, calls a tool, then compares the answer, the
// recorded calls and the log file. Started programs run on after the tool returns, so their logs
// are polled and not read once. The two environment switches named here stop real starts and
// process scans, and tests set them for a scope to reach one branch at a time.
constexpr const char* k_real_launch = "KELO_TEST_DISABLE_AGENT_REAL_LAUNCH";
constexpr const char* k_process_scan = "KELO_TEST_DISABLE_AGENT_PROCESS_SCAN";

// The pid in a success text ("pid:123,").
pid_t pid_in(const std::string& answer) {
    // stol stops at the first character that is no digit, so "pid:123,log:" gives 123. Without
    // "pid:" the result is -1, which is no valid process id and must not reach kill().
    const size_t at = answer.find("pid:");
    if (at == std::string::npos) return -1;
    return static_cast<pid_t>(std::stol(answer.substr(at + 4)));
}

// Waits until the file holds `expected` (a detached child writes it later).
std::string wait_for_content(const std::string& path, const std::string& expected) {
    std::string content;
    // Up to 500 reads 10 ms apart, so about five seconds at least before giving up. A missing file
    // reads as empty, and the last content is returned so that the caller's comparison shows what
    // was there instead.
    for (int i = 0; i < 500; ++i) {
        content = read_file(path).value_or("");
        if (content == expected) break;
        std::this_thread::sleep_for(10ms);
    }
    return content;
}

// By default nothing is installed and nothing runs: `which` knows just the fakes, pgrep finds no
// process, and xdg-open succeeds. Adding a fake named pnpm or openclaw is therefore all it takes
// to have it "installed".
class LaunchTools : public ::testing::Test {
protected:
    LaunchTools() {
        // `which` sees only the fakes, so the machine's own pnpm or corepack
        // never count.
        m_fakes.add_recorder("which", "[ -x '" + m_fakes.folder() + "'/\"$1\" ] || exit 1\necho '" + m_fakes.folder() +
                                          "'/\"$1\"");
        m_fakes.add_recorder("pgrep", "exit 1");
        m_fakes.add_recorder("xdg-open", "exit 0");
    }
    ~LaunchTools() override { testing::remove_tree(m_apps); }

    std::string launch(const Json& args) const { return agent_launch(args, m_options).text; }
    std::string open(const Json& args) const { return open_program(args, m_options).text; }
    std::string bundle(std::string_view name) const {
        const std::string path = m_apps + "/" + std::string(name);
        EXPECT_TRUE(create_directories(path, 0755).ok());
        return path;
    }
    std::string log(std::string_view name) const { return m_home.path() + "/.kelo/open-programs/" + std::string(name) + ".log"; }
    // HOME/openclaw with both marker files and its dependencies.
    std::string checkout() const {
        // Writes the pieces one by one because the source check asks for them separately: both
        // marker files make it a checkout, and node_modules makes it ready to start.
        m_home.write("openclaw/openclaw.mjs", "");
        m_home.write("openclaw/package.json", "{}");
        m_home.write("openclaw/node_modules/.keep", "");
        return m_home.path() + "/openclaw";
    }
    // The setup hint that answers about a checkout end with. It uses corepack whether or not pnpm
    // is there.
    std::string next(const std::string& folder) const {
        return "cd " + folder +
               " && corepack pnpm install && corepack pnpm openclaw setup && corepack pnpm gateway:watch";
    }

    testing::TempHome m_home;
    testing::FakePath m_fakes;
    // m_options copies this path in its own initialiser, so it must stay declared before it.
    std::string m_apps = testing::make_temp_dir("applications");
    // Every fake ends at once, so a long window costs nothing and a loaded
    // machine cannot make a failed start look like a running one.
    LaunchOptions m_options{.lookup = {.applications_root = m_apps}, .early_exit_window = 10s};
};

// The raw name " Demo_Agent " is looked up and logged as "demo-agent", while the answer shows it
// trimmed but otherwise as typed. The fake ends at once with status 0, and that still counts as a
// start: within the window only a failure turns it into an error.
TEST_F(LaunchTools, ACommandOnPathStartsDetachedAndAppendsToItsLog) {
    const std::string command = m_fakes.add("demo-agent", "echo out; echo err >&2");
    const std::string path = log("agent-demo-agent");
    // Two rounds with the same log: the second expects the output twice, which proves that the
    // file is appended to and not emptied.
    for (const std::string& expected : {std::string("out\nerr\n"), std::string("out\nerr\nout\nerr\n")}) {
        const std::string answer = launch(Json{{"name", " Demo_Agent "}});
        const pid_t pid = pid_in(answer);
        EXPECT_EQ(answer, "打开了 Demo_Agent(已启动命令:" + command + ",pid:" + std::to_string(pid) + ",log:" + path +
                              ";verified.ok=true)");
        EXPECT_EQ(wait_for_content(path, expected), expected);
        // A child that has ended stays a zombie until its parent collects it, so the tool must
        // still wait for the process after it has answered.
        EXPECT_TRUE(testing::becomes_gone(pid, 10s)) << "the started agent was left a zombie";
    }
}

// The log limit applies to the file and not to the program. After 4096 bytes the rest of the
// output must still be taken from the program, or it would block on writing and the mark would not
// appear.
TEST_F(LaunchTools, AProgramThatNeverStopsWritingFillsItsLogOnlyToTheLimit) {
    const std::string mark = m_home.path() + "/drained";
    m_fakes.add("flood-agent", testing::endless_writer_script(256 * 1024, mark));
    LaunchOptions options = m_options;
    // It never ends: the window waits out a failure that does not come.
    options.early_exit_window = 100ms;
    options.log_limit = 4096;
    const std::string answer = agent_launch(Json{{"name", "flood-agent"}}, options).text;
    const pid_t pid = pid_in(answer);
    // This has to stop the test when the start failed: pid would then be -1, and the kill(-pid)
    // further down would be aimed at process 1.
    ASSERT_TRUE(answer.starts_with("打开了 flood-agent(已启动命令:")) << answer;
    EXPECT_TRUE(testing::mark_appears(mark));
    EXPECT_FALSE(testing::is_gone(pid)) << "the program was stopped at the limit";
    // Exactly the first 4096 bytes: the log is neither longer nor rotated to later output.
    EXPECT_EQ(read_file(log("agent-flood-agent")).value_or(""), testing::endless_writer_output(4096));
    ::kill(-pid, SIGKILL);
    // The signal went to -pid, which is the whole process group, so the detached child has to lead
    // a group of its own. The wait then makes sure that it is also collected.
    EXPECT_TRUE(testing::becomes_gone(pid, 10s));
}

// An end within the window by a nonzero status or by a signal is a failed start, and the reason
// tells the two apart. The shell kills itself through $$ to give the signal case.
TEST_F(LaunchTools, ACommandThatEndsAtOnceWithAFailureIsNoStart) {
    struct Case {
        const char* body;
        const char* reason;
    };
    const Case cases[] = {
        {"echo broken; exit 3", "启动后立即退出:exit 3"},
        {"kill -KILL $$", "启动后立即退出:signal 9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        m_fakes.add("fragile", c.body);
        EXPECT_EQ(launch(Json{{"name", "fragile"}}), std::string("agent_launch_failed:command_start_failed;name:fragile;reason:") +
                                                         c.reason + ";next:agent_discover");
    }
    // What it printed stays in the log.
    EXPECT_EQ(read_file(log("agent-fragile")).value_or(""), "broken\n");
}

// Goes backwards through the steps of a start: running the program, opening its log, making the
// log's folder. Each failure carries its own prefix and the system's error text. The order shows
// in the first case, where the log already exists although the program could not be run.
TEST_F(LaunchTools, StartErrorsNameTheirStep) {
    // `which` names something that cannot be run.
    m_fakes.add("which", "echo /no/such/agent");
    EXPECT_EQ(launch(Json{{"name", "ghost"}}),
              "agent_launch_failed:command_start_failed;name:ghost;reason:启动失败:No such file or directory;"
              "next:agent_discover");
    // The failed start left an empty log; a folder takes its place.
    EXPECT_EQ(read_file(log("agent-ghost")).value_or("missing"), "");
    testing::remove_tree(log("agent-ghost"));
    ASSERT_TRUE(create_directories(log("agent-ghost"), 0755).ok());
    EXPECT_EQ(launch(Json{{"name", "ghost"}}),
              "agent_launch_failed:command_start_failed;name:ghost;reason:打开日志失败:Is a directory;"
              "next:agent_discover");
    testing::remove_tree(m_home.data_dir());
    // With a plain file in the place of .kelo, no folder can be made below it, which gives "Not a
    // directory".
    m_home.write(".kelo", "a file where the data folder belongs");
    const std::string answer = launch(Json{{"name", "ghost"}});
    // The start and the end are checked separately because the text between them is left open.
    EXPECT_TRUE(answer.starts_with("agent_launch_failed:command_start_failed;name:ghost;reason:建日志目录失败:")) << answer;
    EXPECT_TRUE(answer.ends_with("Not a directory;next:agent_discover")) << answer;
}

// A name with a slash, a leading dash or dot, or a control character (U+0085 included) is turned
// away before `which` sees it. "-v" could otherwise be read as an option and "/bin/sh" would name
// a real program. The answer is the ordinary "not installed", with the name as given.
TEST_F(LaunchTools, OnlyPlainNamesAreLookedUp) {
    // "a\x01" "b" is split in two because \x takes as many hex digits as follow: joined, "\x01b"
    // would be the single character 0x1b.
    for (const char* name : {"../bin/sh", "/bin/sh", "-v", ".hidden", "a\x01" "b", "a\u0085b"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(launch(Json{{"name", name}}),
                  "agent_launch_failed:agent_not_installed;name:" + std::string(name) +
                      ";next:先调用 agent_discover 查找本地/官方安装渠道,确认后再安装部署");
    }
    EXPECT_EQ(m_fakes.calls("which"), Calls{});
    // A refused name leaves no trace on disk, not even the data folder that holds the logs.
    EXPECT_FALSE(path_exists(m_home.data_dir()));
    EXPECT_EQ(launch(Json{{"name", " \t"}}), "agent_launch_failed:agent_name_empty");
    EXPECT_EQ(launch(Json{{"name", 3}}), "agent_launch_failed:agent_name_empty");
}

TEST_F(LaunchTools, WithoutACommandTheFirstBundleIsOpened) {
    EXPECT_EQ(launch(Json{{"name", "Claude Code"}}),
              "agent_launch_failed:agent_not_installed;name:Claude Code;"
              "next:先调用 agent_discover 查找本地/官方安装渠道,确认后再安装部署");
    // The normalised spelling comes before the one with a space, so this bundle wins although both
    // exist.
    const std::string second = bundle("claude-code.app");
    bundle("claude code.app");
    EXPECT_EQ(launch(Json{{"name", "Claude Code"}}),
              "打开了 Claude Code(已验证打开 app:" + second + ";verified.ok=true)");
    // The exit status of xdg-open decides: nonzero turns the same bundle into app_open_failed,
    // with its path in the answer.
    m_fakes.add_recorder("xdg-open", "exit 4");
    EXPECT_EQ(launch(Json{{"name", "Claude Code"}}),
              "agent_launch_failed:app_open_failed;name:Claude Code;program_path:" + second + ";next:agent_discover");
    // Later candidates are not tried.
    EXPECT_EQ(m_fakes.calls("xdg-open"), (Calls{{second}, {second}}));
    // One lookup for each of the three launches, with the normalised name, and before any bundle
    // was opened.
    EXPECT_EQ(m_fakes.calls("which"), (Calls{{"claude-code"}, {"claude-code"}, {"claude-code"}}));
}

// agent_launch hands these spellings over to open_program, so both give the same answer, and the
// mode makes no difference to it here.
TEST_F(LaunchTools, OpenClawNamesGoToOpenProgram) {
    // Set for the whole test, and yet the answer is "missing": the switch matters only once there
    // is something to start.
    testing::ScopedEnv disabled(k_real_launch, "1");
    const std::string missing = open(Json{{"name", "openclaw"}});
    EXPECT_EQ(missing, "open_program_failed:openclaw_missing;reason:没有找到 OpenClaw app/CLI/源码;next:npm install -g "
                       "openclaw@latest 或 git clone OpenClaw 到 " +
                           m_home.path() + "/openclaw");
    for (const Json& args : {Json{{"name", "Open_Claw"}}, Json{{"name", "open claw"}, {"mode", "tui"}},
                             Json{{"name", "OPENCLAW"}, {"mode", "gateway"}}}) {
        SCOPED_TRACE(to_compact(args));
        EXPECT_EQ(launch(args), missing);
    }
    EXPECT_EQ(open(Json{{"name", " Open Claw "}}), missing);
    // open_program trims and lowers the name but keeps the dash, so this spelling is looked up as
    // "open-claw", for which it has no recipe.
    EXPECT_EQ(open(Json{{"name", "Open-Claw"}}), "open_program_failed:unknown_program:open-claw;next:请先登记这个程序的启动配方");
    EXPECT_EQ(open(Json{{"name", "  "}}), "open_program_failed:program_name_empty");
}

// A switch works for the exact value "1" and for no other text. pgrep reports a running gateway
// here, so the answer shows which branch ran: with real launches off there is no scan and the
// checkout is reported as not ready, otherwise the process line is enough.
TEST_F(LaunchTools, TheSwitchesAreOnOnlyForOne) {
    const std::string folder = checkout();
    m_fakes.add_recorder("pnpm", "echo \"pnpm $* in $(pwd)\"");
    m_fakes.add_recorder("pgrep", "echo '4242 node /srv/openclaw/openclaw.mjs gateway'");
    const std::string running = "打开了 OpenClaw(已验证进程运行:4242 node /srv/openclaw/openclaw.mjs gateway;verified.ok=true)";
    const std::string disabled =
        "open_program_failed:openclaw_not_ready;reason:test_real_launch_disabled;program_path:" + folder +
        ";next:" + next(folder);
    struct Case {
        const char* desc;
        std::optional<std::string> real_launch;
        std::optional<std::string> process_scan;
        std::string answer;
        size_t scans;
    };
    const Case cases[] = {
        {"real launch off", "1", std::nullopt, disabled, 0},
        {"both off", "1", "1", disabled, 0},
        {"true is not 1", "true", std::nullopt, running, 1},
        {"yes is not 1", "yes", "0", running, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // Recorded calls add up over the cases, so the count from before is subtracted to get the
        // scans of this case alone.
        const size_t before = m_fakes.calls("pgrep").size();
        testing::ScopedEnv real_launch(k_real_launch, c.real_launch);
        testing::ScopedEnv process_scan(k_process_scan, c.process_scan);
        EXPECT_EQ(open(Json{{"name", "openclaw"}}), c.answer);
        EXPECT_EQ(m_fakes.calls("pgrep").size() - before, c.scans);
    }
    // -f matches against the full command line and -a prints it, which the marker check on each
    // line needs.
    EXPECT_EQ(m_fakes.calls("pgrep")[0], (std::vector<std::string>{"-fa", "openclaw"}));
    EXPECT_EQ(m_fakes.calls("pnpm"), Calls{});
    // Neither the disabled answer nor the "already running" answer may create a log folder.
    EXPECT_FALSE(path_exists(m_home.data_dir()));

    // Without the scan the source is started for real.
    testing::ScopedEnv process_scan(k_process_scan, "1");
    // pgrep would still report a running gateway, but with the scan switched off nobody asks it,
    // so the start goes ahead.
    const std::string started = open(Json{{"name", "openclaw"}});
    const std::string path = log("openclaw-gateway");
    EXPECT_EQ(started, "打开了 OpenClaw(已启动 pnpm gateway:watch,pid:" + std::to_string(pid_in(started)) + ",log:" + path +
                           ";verified.ok=true)");
    // The fake prints its arguments and working folder, which proves that pnpm was run inside the
    // checkout.
    const std::string line = "pnpm gateway:watch in " + folder + "\n";
    EXPECT_EQ(wait_for_content(path, line), line);
}

TEST_F(LaunchTools, AProcessLineCountsOnlyWithAMarker) {
    // The first line has "openclaw" in it but is just an editor with a notes file, so it is passed
    // over for the second, which runs run-node.mjs. The \r of each line end must not reach the
    // answer.
    m_fakes.add("pgrep", "printf '10 vim openclaw-notes.txt\\r\\n11 node scripts/run-node.mjs --openclaw\\r\\n'");
    EXPECT_EQ(open(Json{{"name", "openclaw"}}),
              "打开了 OpenClaw(已验证进程运行:11 node scripts/run-node.mjs --openclaw;verified.ok=true)");
    m_fakes.add("pgrep", "echo '10 vim openclaw-notes.txt'");
    EXPECT_TRUE(open(Json{{"name", "openclaw"}}).starts_with("open_program_failed:openclaw_missing;"));
    // A scan that fails finds nothing either.
    m_fakes.add("pgrep", "echo '12 openclaw gateway:watch'; exit 2");
    // The printed line would count by its text, but the exit status 2 makes the scan void.
    EXPECT_TRUE(open(Json{{"name", "openclaw"}}).starts_with("open_program_failed:openclaw_missing;"));
}

// The order is app, command, source, and the first one found is final: when it fails, its error is
// the answer and the next kind is not tried. The checkout and the pnpm fake are there throughout
// to show that they stay unused.
TEST_F(LaunchTools, TheAppComesBeforeTheCommandAndTheSource) {
    checkout();
    m_fakes.add_recorder("openclaw", "echo \"cli $*\"");
    m_fakes.add_recorder("pnpm");
    const std::string onboard = bundle("OpenClaw Onboard.app");
    EXPECT_EQ(open(Json{{"name", "openclaw"}}), "打开了 OpenClaw(已验证打开 app:" + onboard + ";verified.ok=true)");
    // With both bundles present, "OpenClaw.app" goes before "OpenClaw Onboard.app".
    const std::string app = bundle("OpenClaw.app");
    m_fakes.add_recorder("xdg-open", "exit 1");
    EXPECT_EQ(open(Json{{"name", "openclaw"}}), "open_program_failed:openclaw_app_open_failed;program_path:" + app);
    EXPECT_EQ(m_fakes.calls("xdg-open"), (Calls{{onboard}, {app}}));
    // The command was installed all along, so this shows that a failed app does not fall back to
    // it.
    EXPECT_EQ(m_fakes.calls("openclaw"), Calls{});

    // With the bundle folder gone the command is next in line, and it is started with the single
    // argument "gateway".
    testing::remove_tree(m_apps);
    const std::string started = open(Json{{"name", "openclaw"}});
    const std::string path = log("openclaw-gateway");
    EXPECT_EQ(started, "打开了 OpenClaw(已启动 openclaw gateway,pid:" + std::to_string(pid_in(started)) + ",log:" + path +
                           ";verified.ok=true)");
    EXPECT_EQ(wait_for_content(path, "cli gateway\n"), "cli gateway\n");
    EXPECT_EQ(m_fakes.calls("pnpm"), Calls{});

    // Fails at once, and pnpm with a ready checkout does not take over.
    m_fakes.add("openclaw", "exit 5");
    EXPECT_EQ(open(Json{{"name", "openclaw"}}),
              "open_program_failed:openclaw_cli_start_failed;reason:启动后立即退出:exit 5;log:" + path);
}

// Adds one missing piece at a time and expects the next complaint: marker files, then
// dependencies, then a way to run pnpm, then the start itself. Changing the order of these checks
// changes the answers.
TEST_F(LaunchTools, TheSourceCheckoutIsCheckedStepByStep) {
    const std::string folder = m_home.path() + "/openclaw";
    const std::string hint = next(folder);
    const std::string path = log("openclaw-gateway");
    // One marker file is not enough for open_program, which wants package.json and openclaw.mjs
    // together.
    m_home.write("openclaw/package.json", "{}");
    EXPECT_EQ(open(Json{{"name", "openclaw"}}), "open_program_failed:openclaw_source_invalid;program_path:" + folder +
                                                    ";next:确认这是 OpenClaw 程序源码,不是普通文件夹");
    m_home.write("openclaw/openclaw.mjs", "");
    EXPECT_EQ(open(Json{{"name", "openclaw"}}), "open_program_failed:openclaw_not_ready;reason:dependencies_missing;"
                                                "program_path:" + folder + ";next:" + hint);
    m_home.write("openclaw/node_modules/.keep", "");
    EXPECT_EQ(open(Json{{"name", "openclaw"}}),
              "open_program_failed:openclaw_not_ready;reason:pnpm_missing;program_path:" + folder + ";next:" + hint);
    {
        // Even with real launches off the answer is still pnpm_missing, so the search for pnpm
        // comes before the switch is looked at.
        testing::ScopedEnv disabled(k_real_launch, "1");
        EXPECT_EQ(open(Json{{"name", "openclaw"}}),
                  "open_program_failed:openclaw_not_ready;reason:pnpm_missing;program_path:" + folder + ";next:" + hint);
    }

    // corepack alone will do: it is then run as "corepack pnpm gateway:watch".
    m_fakes.add_recorder("corepack", "echo \"corepack $* in $(pwd)\"");
    const std::string started = open(Json{{"name", "openclaw"}});
    EXPECT_EQ(started, "打开了 OpenClaw(已启动 corepack pnpm gateway:watch,pid:" + std::to_string(pid_in(started)) +
                           ",log:" + path + ";verified.ok=true)");
    const std::string line = "corepack pnpm gateway:watch in " + folder + "\n";
    EXPECT_EQ(wait_for_content(path, line), line);

    // Once pnpm itself exists it is preferred to corepack, so its failure is the one reported.
    m_fakes.add("pnpm", "echo 'missing script' >&2; exit 1");
    EXPECT_EQ(open(Json{{"name", "openclaw"}}),
              "open_program_failed:openclaw_source_start_failed;reason:启动后立即退出:exit 1;log:" + path);
    // Both ways of starting write to the same gateway log, so the line from corepack is still in
    // front.
    EXPECT_EQ(wait_for_content(path, line + "missing script\n"), line + "missing script\n");
}

// Works without the fixture, so there is no temporary HOME and there are no fakes. An empty home
// puts the log and the suggested clone folder directly under "/".
TEST(OpenProgramLog, WithoutHomePathsBeginAtTheRoot) {
    testing::ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(open_program_log_path("openclaw-gateway"), "/.kelo/open-programs/openclaw-gateway.log");
    EXPECT_EQ(open_program_log_path("agent-aider"), "/.kelo/open-programs/agent-aider.log");
    if (path_exists("/openclaw")) GTEST_SKIP() << "this machine has /openclaw";
    // The machine's own programs are on PATH here, so real launches are switched off before
    // open_program is called.
    testing::ScopedEnv disabled(k_real_launch, "1");
    EXPECT_EQ(open_program(Json{{"name", "openclaw"}}).text,
              "open_program_failed:openclaw_missing;reason:没有找到 OpenClaw app/CLI/源码;next:npm install -g "
              "openclaw@latest 或 git clone OpenClaw 到 /openclaw");
}

// "打开 OpenClaw" before the model is asked: the turn gates' launch preflight
// reaches the real tool through the dispatch entry.
TEST_F(LaunchTools, ThePromptSubmitHookLaunchesOpenClaw) {
    // The hook reaches agent_launch by its tool name, so the built-in tools must be registered
    // first.
    install_builtin_tools();
    const std::string folder = checkout();
    m_fakes.add_recorder("pnpm");
    // Keeps the test from starting anything while the whole way through the hook still runs. The
    // checkout is complete and pnpm is present, so the switch is the one reason left for "not
    // ready".
    testing::ScopedEnv disabled(k_real_launch, "1");
    MessageList messages = {Json{{"content", "打开 OpenClaw"}, {"role", "user"}}};
    hook_user_prompt_submit("打开 OpenClaw", messages, ToolCallContext{.session_id = "s", .turn_id = "t"});

    // The user's message stays first, and the hook adds three: an assistant message with the tool
    // call, the tool's answer, and a user message with rules for the reply.
    ASSERT_EQ(messages.size(), 4u);
    // The id is made at run time, so it is taken from the message and only its prefix is checked.
    // The tool answer below must carry the same id to belong to this call.
    const std::string id = messages[1]["tool_calls"][0]["id"].get<std::string>();
    EXPECT_TRUE(id.starts_with("program_launch_")) << id;
    EXPECT_EQ(to_compact(messages[1]),
              R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":)"
              R"("{\"mode\":\"gateway\",\"name\":\"openclaw\"}","name":"agent_launch"},"id":")" +
                  id + R"(","type":"function"}]})");
    EXPECT_EQ(to_compact(messages[2]),
              to_compact(Json{{"content", "open_program_failed:openclaw_not_ready;reason:test_real_launch_disabled;"
                                          "program_path:" + folder + ";next:" + next(folder)},
                              {"role", "tool"},
                              {"tool_call_id", id}}));
    // The rules forbid opening the project folder and passing that off as a launch, which matters
    // here because the program did not start.
    EXPECT_EQ(to_compact(messages[3]),
              R"({"content":"# program launch preflight 已执行\n规则:用户要打开的是程序,不是源码文件夹。若 open_program 成功,)"
              R"(只回答“打开了”。若返回 open_program_failed,说明程序未就绪和下一步 setup/build 命令;禁止再调用 open_path )"
              R"(打开项目文件夹来冒充成功。","role":"user"})");
    EXPECT_EQ(m_fakes.calls("pnpm"), Calls{});
    // With real launches off the process scan is skipped as well.
    EXPECT_EQ(m_fakes.calls("pgrep"), Calls{});
}

} // namespace
} // namespace kelo
