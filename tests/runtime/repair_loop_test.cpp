/*
 * Checks the loop that asks the model to repair failed tool calls and stops it when the same
 * failure keeps coming back. Each tool result becomes a record with its analysis, and the records
 * of one round form a batch. track_repair_attempts compares the batch with a tracker that lives
 * across rounds and returns a state or nothing; attach_repair_state copies that state into the
 * records, and build_repair_prompt turns batch and state into the instruction text. Prompts are
 * compared character by character, so any change of wording has to be made here as well.
 */
#include "runtime/repair_loop.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/analysis.h"
#include "runtime/turn_evidence.h"

namespace kelo {
namespace {

// These texts go through the real analysis, which judges by wording, so changing one can change
// its class. They give, in order, the class timeout, the class shell_error, a verified result
// without a class, and a result that only makes the batch a warning.
constexpr const char* timeout_text = "命令超时: sleep 600";
constexpr const char* shell_text = "sh: -c: line 1: syntax error";
constexpr const char* verified_text = "write /a: 已验证";
constexpr const char* unverified_text = "open /a: 未验证";
// This one has the class test_timeout, yet a batch of it alone counts as ok. That separates having
// a class from needing a repair.
constexpr const char* test_timeout_text = "测试超时";

Json batch_of(const std::vector<const char*>& texts) {
    Json batch = Json::array();
    for (const char* text : texts) batch.push_back(tool_step_record("tool", text));
    return batch;
}

// A record whose analysis is written by hand, for states real texts never give.
Json hand_record(const char* analysis) {
    // Tool and result are fillers; nothing is analyzed from them, so only the given analysis can
    // decide the outcome.
    return Json{{"tool", "tool"}, {"result", "x"}, {"analysis", must(parse_json(analysis))}};
}

TEST(ToolStepRecord, HoldsTheToolTheRawResultAndItsAnalysis) {
    const Json record = tool_step_record("run_tests", timeout_text);
    EXPECT_EQ(record.at("tool"), "run_tests");
    EXPECT_EQ(record.at("result"), timeout_text);
    EXPECT_EQ(record.at("analysis"), analyze_tool_result(timeout_text));
    // Exactly three members: the repair member appears only once attach_repair_state adds it.
    EXPECT_EQ(record.size(), 3u);
}

// The count rises only while consecutive batches have the same priority, and the third one sets
// blocked, which then stays set at 4. Another priority starts again at 1, even out of the blocked
// state. A batch that needs no repair clears the tracker, so timeout, timeout, verified, timeout
// counts 1, 2, nothing, 1.
TEST(TrackRepairAttempts, CountsBatchesInARowWithTheSamePriority) {
    struct Step {
        std::vector<const char*> batch;
        const char* priority;  // nullptr: no state, tracker back to idle
        uint64_t attempts;
        bool blocked;
    };
    // The priority is the first class found in a batch that failed, even if the record holding it
    // is not the one that failed. With test_timeout_text before timeout_text the batch fails
    // because of the second record, but its priority is test_timeout. Records without a class are
    // passed over, so a verified record in front changes nothing and the next count is 2.
    struct Case {
        const char* desc;
        std::vector<Step> steps;
    } cases[] = {
        {"the same failure three times and on",
         {{{timeout_text}, "timeout", 1, false},
          {{timeout_text}, "timeout", 2, false},
          {{timeout_text}, "timeout", 3, true},
          {{timeout_text}, "timeout", 4, true}}},
        {"another priority starts at one",
         {{{timeout_text}, "timeout", 1, false},
          {{shell_text}, "shell_error", 1, false},
          {{timeout_text}, "timeout", 1, false}}},
        {"a clean batch resets",
         {{{timeout_text}, "timeout", 1, false},
          {{timeout_text}, "timeout", 2, false},
          {{verified_text}, nullptr, 0, false},
          {{timeout_text}, "timeout", 1, false}}},
        {"blocked goes back to one on another priority",
         {{{shell_text}, "shell_error", 1, false},
          {{shell_text}, "shell_error", 2, false},
          {{shell_text}, "shell_error", 3, true},
          {{timeout_text}, "timeout", 1, false}}},
        {"a warning batch is repaired as unverified",
         {{{unverified_text}, "unverified", 1, false},
          {{unverified_text, verified_text}, "unverified", 2, false}}},
        {"an ok batch with a class needs no repair",
         {{{timeout_text}, "timeout", 1, false},
          {{test_timeout_text}, nullptr, 0, false}}},
        {"the first class of a failed batch is its priority",
         {{{test_timeout_text, timeout_text}, "test_timeout", 1, false},
          {{verified_text, test_timeout_text, shell_text}, "test_timeout", 2, false}}},
        {"an empty batch resets",
         {{{shell_text}, "shell_error", 1, false},
          {{}, nullptr, 0, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        // One tracker serves all steps of a case, because the count depends on the batches before.
        // A new one for each case keeps the rows independent.
        RepairTracker tracker;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            SCOPED_TRACE("batch " + std::to_string(i + 1));
            const Step& step = c.steps[i];
            const std::optional<Json> state = track_repair_attempts(batch_of(step.batch), tracker);
            // Returning no state is not enough: the tracker must be cleared too, or the next
            // failure would continue the old count.
            if (!step.priority) {
                EXPECT_FALSE(state.has_value());
                EXPECT_EQ(tracker.last_priority, "");
                EXPECT_EQ(tracker.attempts, 0u);
                continue;
            }
            // The state is dereferenced next, so a missing one has to end the test here.
            ASSERT_TRUE(state.has_value());
            EXPECT_EQ(*state, (Json{{"priority", step.priority}, {"attempts", step.attempts}, {"blocked", step.blocked}}));
            EXPECT_EQ(tracker.last_priority, step.priority);
            EXPECT_EQ(tracker.attempts, step.attempts);
        }
    }
}

TEST(TrackRepairAttempts, FailureWithoutClassNeedsNoRepair) {
    // Starts in the middle of a run, with two timeouts counted, so that the reset can be seen.
    RepairTracker tracker{"timeout", 2};
    // The record says it failed, but the class "none" names nothing to repair. The tracker and the
    // prompt both have to treat that as no repair.
    Json batch = Json::array({hand_record(R"({"ok":false,"failure_class":"none"})")});
    EXPECT_FALSE(track_repair_attempts(batch, tracker).has_value());
    EXPECT_EQ(tracker.last_priority, "");
    EXPECT_EQ(tracker.attempts, 0u);
    EXPECT_FALSE(build_repair_prompt(batch, std::nullopt).has_value());
}

TEST(AttachRepairState, CopiesTheStateIntoEveryRecord) {
    Json batch = batch_of({timeout_text, verified_text});
    // A leftover state on one record shows that attaching replaces an existing repair member, not
    // just fills in a missing one.
    batch[1]["repair"] = Json{{"priority", "old"}, {"attempts", 7}, {"blocked", true}};
    const Json before = batch;

    // Without a state the batch stays exactly as it is, and even the leftover from above is not
    // removed.
    attach_repair_state(batch, std::nullopt);
    EXPECT_EQ(batch, before);

    RepairTracker tracker;
    std::optional<Json> state;
    // The same batch three times gives priority timeout, 3 attempts and blocked. The leftover
    // count of 7 has no influence, since counting relies on the tracker.
    for (int i = 0; i < 3; ++i) state = track_repair_attempts(batch, tracker);
    attach_repair_state(batch, state);
    for (const Json& record : batch) EXPECT_EQ(record.at("repair"), *state);
    EXPECT_EQ(batch[0].at("result"), timeout_text);

    // The turn evidence takes its attempts and its blocked flag from the attached member, so
    // attaching has to come before this analysis.
    const Json evidence = analyze_turn_evidence(batch);
    EXPECT_EQ(evidence.at("repair_attempts"), 3);
    EXPECT_EQ(evidence.at("repair_blocked"), true);
}

TEST(BuildRepairPrompt, WritesTheInstruction) {
    // Two hints more than the prompt may list. The first four are kept in record order, and h5 and
    // h6 are left out.
    const Json six_hints = Json::array({
        hand_record(R"({"ok":false,"failure_class":"c1","repair_hint":"h1"})"),
        hand_record(R"({"ok":false,"failure_class":"c2","repair_hint":"h2"})"),
        hand_record(R"({"ok":false,"failure_class":"c3","repair_hint":"h3"})"),
        hand_record(R"({"ok":false,"failure_class":"c4","repair_hint":"h4"})"),
        hand_record(R"({"ok":false,"failure_class":"c5","repair_hint":"h5"})"),
        hand_record(R"({"ok":false,"failure_class":"c6","repair_hint":"h6"})"),
    });
    // With no repair_hint in the analysis, the closing text follows the status line directly,
    // without an empty list item.
    const Json no_hint = Json::array({hand_record(R"({"ok":false,"failure_class":"c1"})")});
    // The prompt is a heading, a line with status, priority and attempts, the hints, and a closing
    // text chosen by the blocked flag: carry on with another approach, or stop and explain to the
    // user. Without a state, the priority comes from the batch and the attempts are 1. A given
    // state decides the priority named, so shell_error appears although timeout is first in the
    // batch, while the hints still follow the order of the records.
    struct Case {
        const char* desc;
        Json batch;
        std::optional<Json> state;
        const char* expected;
    } cases[] = {
        {"first failure", batch_of({timeout_text}),
         Json{{"priority", "timeout"}, {"attempts", 1}, {"blocked", false}},
         "# 自动修复提示\n上一轮工具状态:failed,优先修复:timeout,连续尝试:1\n- 缩小命令范围或增加超时后重试\n请不要直接结束。按提示换策略继续修复;修复后再用工具验证。若是权限问题,明确告诉用户需要授权。"},
        {"brake", batch_of({timeout_text}), Json{{"priority", "timeout"}, {"attempts", 3}, {"blocked", true}},
         "# 自动修复提示\n上一轮工具状态:failed,优先修复:timeout,连续尝试:3\n- 缩小命令范围或增加超时后重试\n同一问题已连续自动修复 3 次。停止继续调用工具,请向用户说明具体阻塞点和下一步需要什么。"},
        {"warning without a state", batch_of({unverified_text, verified_text}), std::nullopt,
         "# 自动修复提示\n上一轮工具状态:warning,优先修复:unverified,连续尝试:1\n- 补一次独立 verify:读取文件信息、前台 URL、进程状态或产物 manifest\n请不要直接结束。按提示换策略继续修复;修复后再用工具验证。若是权限问题,明确告诉用户需要授权。"},
        {"the state's priority is named", batch_of({timeout_text, shell_text}),
         Json{{"priority", "shell_error"}, {"attempts", 2}, {"blocked", false}},
         "# 自动修复提示\n上一轮工具状态:failed,优先修复:shell_error,连续尝试:2\n- 缩小命令范围或增加超时后重试\n- 不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察\n请不要直接结束。按提示换策略继续修复;修复后再用工具验证。若是权限问题,明确告诉用户需要授权。"},
        {"at most four hints", six_hints, std::nullopt,
         "# 自动修复提示\n上一轮工具状态:failed,优先修复:c1,连续尝试:1\n- h1\n- h2\n- h3\n- h4\n请不要直接结束。按提示换策略继续修复;修复后再用工具验证。若是权限问题,明确告诉用户需要授权。"},
        {"no hint lines", no_hint, std::nullopt, "# 自动修复提示\n上一轮工具状态:failed,优先修复:c1,连续尝试:1\n请不要直接结束。按提示换策略继续修复;修复后再用工具验证。若是权限问题,明确告诉用户需要授权。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const std::optional<std::string> prompt = build_repair_prompt(c.batch, c.state);
        // Guards the dereference in the next check.
        ASSERT_TRUE(prompt.has_value());
        EXPECT_EQ(*prompt, c.expected);
    }
}

// The batch alone decides whether there is a prompt. A state only supplies the numbers, so passing
// one with a batch that needs no repair must not produce a text. A record that has a tool but no
// analysis yet counts as nothing to repair.
TEST(BuildRepairPrompt, StaysSilentWhenNothingNeedsRepair) {
    struct Case {
        const char* desc;
        Json batch;
    } cases[] = {
        {"verified batch", batch_of({verified_text})},
        {"ok batch with a class", batch_of({test_timeout_text})},
        {"empty batch", Json::array()},
        {"calls without results", Json::array({Json{{"tool", "a"}}})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        EXPECT_FALSE(build_repair_prompt(c.batch, std::nullopt).has_value());
        EXPECT_FALSE(build_repair_prompt(c.batch, Json{{"priority", "timeout"}, {"attempts", 2}, {"blocked", false}})
                         .has_value());
    }
}

// Runs the steps in the order they depend on each other: counting gives the state, the state goes
// into the records, and the prompt is built from both.
TEST(RepairLoop, ThirdSameFailureInARunSendsTheBrake) {
    RepairTracker tracker;
    std::vector<std::string> prompts;
    for (int i = 0; i < 3; ++i) {
        // The batch is new in each round while the tracker stays outside the loop, which is what
        // lets the count reach 3.
        Json batch = batch_of({shell_text});
        const std::optional<Json> repair = track_repair_attempts(batch, tracker);
        attach_repair_state(batch, repair);
        const std::optional<std::string> note = build_repair_prompt(batch, repair);
        ASSERT_TRUE(note.has_value());
        prompts.push_back(*note);
    }
    // The first two prompts differ only in the attempt number. The third keeps the hint but swaps
    // the closing text for the order to stop calling tools, because the state is blocked at 3.
    EXPECT_EQ(prompts[0], "# 自动修复提示\n上一轮工具状态:failed,优先修复:shell_error,连续尝试:1\n- 不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察\n请不要直接结束。按提示换策略继续修复;修复后再用工具验证。若是权限问题,明确告诉用户需要授权。");
    EXPECT_EQ(prompts[1], "# 自动修复提示\n上一轮工具状态:failed,优先修复:shell_error,连续尝试:2\n- 不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察\n请不要直接结束。按提示换策略继续修复;修复后再用工具验证。若是权限问题,明确告诉用户需要授权。");
    EXPECT_EQ(prompts[2], "# 自动修复提示\n上一轮工具状态:failed,优先修复:shell_error,连续尝试:3\n- 不要继续使用这条 shell;换成内置工具或更简单的只读命令重新观察\n同一问题已连续自动修复 3 次。停止继续调用工具,请向用户说明具体阻塞点和下一步需要什么。");
}

} // namespace
} // namespace kelo
