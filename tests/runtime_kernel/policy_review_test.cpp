// The policy review: the three record forms with their exact key sets, the
// guardian's verdict mapping, its time limit and its failures.
#include "runtime_kernel/policy_review.h"

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "support/cancel_later.h"
#include "support/provider_environment.h"
#include "support/slow_guardian.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using Keys = std::set<std::string>;

const Keys k_rule_keys = {"approved_prefix", "canonical_command", "context", "decision", "llm_reviewer",
                          "output_contract", "policy_decision", "prefix", "reason", "schema", "source"};

Keys keys_of(const Json& record) {
    Keys keys;
    for (const auto& [key, value] : record.items()) keys.insert(key);
    return keys;
}

Keys with(Keys keys, std::initializer_list<std::string> more) {
    keys.insert(more.begin(), more.end());
    return keys;
}

// No mock hook and no provider unless a test sets one.
class PolicyReview : public ::testing::Test {
protected:
    PolicyReview() {
        for (const char* name : {"KELO_GUARDIAN_MOCK_PROVIDER_ORDER", "KELO_GUARDIAN_MOCK_JSON",
                                 "KELO_GUARDIAN_MOCK_FAIL_PROVIDER_IDS", "KELO_GUARDIAN_MOCK_SLEEP_MS",
                                 "KELO_GUARDIAN_TIMEOUT_MS"})
            m_variables.push_back(std::make_unique<testing::ScopedEnv>(name, std::nullopt));
    }

    testing::TempHome m_home;
    testing::ProviderEnvironment m_providers;
    testing::ScopedEnv m_workspace{"KELO_WORKSPACE", m_home.path()};
    std::vector<std::unique_ptr<testing::ScopedEnv>> m_variables;
};

TEST(ClipContext, TrimsAndCutsAt220Characters) {
    const std::string fits(220, 'x');
    EXPECT_EQ(clip_context("  " + fits + "\n"), fits);
    EXPECT_EQ(clip_context(fits + "y"), fits + "...");
    std::string chinese;
    for (int index = 0; index < 221; ++index) chinese += "令";
    std::string first;
    for (int index = 0; index < 220; ++index) first += "令";
    EXPECT_EQ(clip_context(chinese), first + "...");
    EXPECT_EQ(clip_context(" run_shell "), "run_shell");
}

TEST_F(PolicyReview, RuleFormForAllowAndDeny) {
    const Json allowed = review_command("git status", "run_shell");
    EXPECT_EQ(keys_of(allowed), k_rule_keys);
    EXPECT_EQ(allowed, Json({{"approved_prefix", false},
                             {"canonical_command", "git status"},
                             {"context", "run_shell"},
                             {"decision", "approve"},
                             {"llm_reviewer", "not_needed"},
                             {"output_contract", "strict_json_only"},
                             {"policy_decision", "allow"},
                             {"prefix", "git status"},
                             {"reason", "bounded command matches allow policy or approved prefix cache"},
                             {"schema", "kelo.policy_review.v1"},
                             {"source", "rule_policy_review"}}));

    const Json denied = review_command("  rm   -rf / ", "run_shell");
    EXPECT_EQ(keys_of(denied), k_rule_keys);
    EXPECT_EQ(denied["decision"], "deny");
    EXPECT_EQ(denied["policy_decision"], "deny");
    EXPECT_EQ(denied["reason"], "hard-deny destructive command");
    EXPECT_EQ(denied["canonical_command"], "rm -rf /");
    EXPECT_EQ(denied["prefix"], "rm -rf /");
    EXPECT_EQ(review_command("   ", "run_shell")["decision"], "deny");
}

TEST_F(PolicyReview, AnApprovedPrefixApproves) {
    m_home.write(".kelo/exec-approved-prefixes.json", "[\"docker compose up\"]");
    const Json record = review_command("docker compose up --build", "external MCP tool call");
    EXPECT_EQ(record["decision"], "approve");
    EXPECT_EQ(record["approved_prefix"], true);
    EXPECT_EQ(record["context"], "external MCP tool call");
    EXPECT_EQ(record["prefix"], "docker compose up");
}

TEST_F(PolicyReview, GuardianVerdictsMapToThreeDecisions) {
    testing::ScopedEnv order("KELO_GUARDIAN_MOCK_PROVIDER_ORDER", "a");
    struct Case {
        const char* desc;
        std::string verdict;
        std::string decision;
        std::string reason;
    };
    const Case cases[] = {
        {"approve without a reason", R"({"decision":"approve"})", "approve", "LLM reviewer returned no reason"},
        {"deny with a reason", R"({"decision":"deny","reason":"writes outside"})", "deny", "writes outside"},
        {"ask_user with an empty reason", R"({"decision":"ask_user","reason":""})", "ask_user", ""},
        {"another letter case", R"({"decision":"Approve","reason":"ok"})", "ask_user", "ok"},
        {"another word", R"({"decision":"allow"})", "ask_user", "LLM reviewer returned no reason"},
        {"a number", R"({"decision":1,"reason":2})", "ask_user", "LLM reviewer returned no reason"},
        {"a verdict that is no object", R"("approve")", "ask_user", "LLM reviewer returned no reason"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        testing::ScopedEnv verdict("KELO_GUARDIAN_MOCK_JSON", c.verdict);
        const Json record = review_command("make build", "run_shell");
        EXPECT_EQ(keys_of(record),
                  with(k_rule_keys, {"attempts", "elapsed_ms", "model", "provider", "provider_id"}));
        EXPECT_EQ(record["decision"], c.decision);
        EXPECT_EQ(record["reason"], c.reason);
        EXPECT_EQ(record["source"], "llm_guardian");
        EXPECT_EQ(record["llm_reviewer"], "used");
        EXPECT_EQ(record["policy_decision"], "ask");
        EXPECT_EQ(record["approved_prefix"], false);
        EXPECT_EQ(record["provider_id"], "a");
        EXPECT_EQ(record["provider"], "a");
        EXPECT_EQ(record["model"], "mock-model");
        EXPECT_EQ(record["attempts"].size(), 1u);
    }
}

TEST_F(PolicyReview, FailuresFallBackToAskingTheUser) {
    const Keys fallback_keys = with(k_rule_keys, {"attempts", "elapsed_ms"});

    const Json no_provider = review_command("make build", "run_shell");
    EXPECT_EQ(keys_of(no_provider), fallback_keys);
    EXPECT_EQ(no_provider["decision"], "ask_user");
    EXPECT_EQ(no_provider["source"], "llm_guardian_error");
    EXPECT_EQ(no_provider["llm_reviewer"], "fallback_ask_user");
    EXPECT_EQ(no_provider["reason"], "还没启用可用 API 接入");
    EXPECT_EQ(no_provider["attempts"], Json::array());
    EXPECT_EQ(no_provider["elapsed_ms"], nullptr);

    testing::ScopedEnv order("KELO_GUARDIAN_MOCK_PROVIDER_ORDER", "a");
    testing::ScopedEnv verdict("KELO_GUARDIAN_MOCK_JSON", R"({"decision":"approve"})");
    testing::ScopedEnv failing("KELO_GUARDIAN_MOCK_FAIL_PROVIDER_IDS", "a");
    const Json chain_failed = review_command("make build", "run_shell");
    EXPECT_EQ(keys_of(chain_failed), fallback_keys);
    EXPECT_EQ(chain_failed["decision"], "ask_user");
    EXPECT_EQ(chain_failed["source"], "llm_guardian_error");
    EXPECT_EQ(chain_failed["reason"], "guardian provider chain failed: a:mock provider failure:a");
    EXPECT_EQ(chain_failed["attempts"].size(), 1u);
    EXPECT_TRUE(chain_failed["elapsed_ms"].is_number_unsigned());
}

// A guardian still thinking at the review's limit, or when the calling
// turn is cancelled, is not waited for: the user is asked.
TEST_F(PolicyReview, AGuardianSlowerThanTheLimitOrItsTurnTimesOut) {
    struct Case {
        const char* desc;
        std::optional<std::string> limit;  // KELO_GUARDIAN_TIMEOUT_MS
        std::optional<std::chrono::milliseconds> cancel_after;
    } cases[] = {
        {"past the limit", "+300", std::nullopt},
        {"the turn cancelled, the shipped limit", std::nullopt, std::chrono::milliseconds(300)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.desc);
        const testing::SlowGuardian guardian;
        testing::ScopedEnv limit("KELO_GUARDIAN_TIMEOUT_MS", c.limit);

        CancelToken turn;
        std::optional<testing::CancelLater> later;
        if (c.cancel_after) later.emplace(turn, *c.cancel_after);
        const auto started = std::chrono::steady_clock::now();
        const Json record = review_command("make build", "run_shell", &turn);
        const auto waited = std::chrono::steady_clock::now() - started;

        EXPECT_EQ(keys_of(record), with(k_rule_keys, {"attempts", "elapsed_ms"}));
        EXPECT_EQ(record["decision"], "ask_user");
        EXPECT_EQ(record["source"], "llm_guardian_timeout");
        EXPECT_EQ(record["reason"], "LLM reviewer timed out");
        EXPECT_EQ(record["attempts"], nullptr);
        EXPECT_GE(record["elapsed_ms"].get<uint64_t>(), 300u);
        // The guardian's verdict comes at 20 s.
        EXPECT_LT(waited, std::chrono::seconds(10));
        // The guardian did ask; its late verdict is dropped.
        EXPECT_TRUE(guardian.was_asked(std::chrono::seconds(10)));
    }
}

// Bytes mapped by this process now.
size_t mapped_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(PolicyReviewDeathTest, AWorkerThatCannotStartNeverApproves) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            int code = 1;
            {
                testing::TempHome home;
                testing::ProviderEnvironment providers;
                testing::ScopedEnv order("KELO_GUARDIAN_MOCK_PROVIDER_ORDER", "a");
                testing::ScopedEnv verdict("KELO_GUARDIAN_MOCK_JSON", R"({"decision":"approve"})");
                // Too little address space left for a thread's stack.
                rlimit limit{};
                ::getrlimit(RLIMIT_AS, &limit);
                limit.rlim_cur = mapped_bytes() + (1u << 20);
                ::setrlimit(RLIMIT_AS, &limit);
                const Json record = review_command("make build", "run_shell");
                if (record["decision"] == "ask_user" && record["source"] == "llm_guardian_error" &&
                    record["reason"] == "failed to spawn thread" && record["attempts"] == nullptr)
                    code = 0;
            }
            std::_Exit(code);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace kelo
