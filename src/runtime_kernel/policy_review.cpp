/*
 * Builds one JSON record per command in two steps: base_record fills the shared fields, then
 * exactly one of the three form functions adds the decision and its source. A verdict other than
 * Ask from classify_command ends in rule_form without starting a worker. Otherwise guardian_review
 * runs on a worker, and its outcome goes to guardian_form when it holds a review, or to
 * fallback_form when it does not or when the worker gave no outcome. The record is moved from step
 * to step, so it has one owner at a time.
 */
#include "runtime_kernel/policy_review.h"

#include <chrono>

#include "common/text.h"
#include "platform/worker.h"
#include "runtime_kernel/approved_prefixes.h"
#include "runtime_kernel/env_millis.h"
#include "runtime_kernel/exec_policy.h"
#include "runtime_kernel/guardian.h"
#include "runtime_kernel/policy_review_texts.h"

namespace kelo {

namespace {

namespace review_texts = policy_review_texts;
using Clock = std::chrono::steady_clock;

constexpr uint64_t k_guardian_limit_ms = 25000;
constexpr size_t k_context_chars = 220;

// What every form of the record holds.
Json base_record(std::string_view command, std::string_view context) {
    const std::string canonical = canonical_command(command);
    return {{"approved_prefix", false},
            {"canonical_command", canonical},
            {"context", clip_context(context)},
            {"output_contract", "strict_json_only"},
            {"prefix", command_prefix(canonical)},
            {"schema", "kelo.policy_review.v1"}};
}

// Must not be given Ask: whatever is not Allow is written as "deny".
Json rule_form(Json record, Verdict verdict, std::string_view command) {
    const bool allowed = verdict == Verdict::Allow;
    record["approved_prefix"] = is_command_approved(command);
    record["decision"] = allowed ? "approve" : "deny";
    record["llm_reviewer"] = "not_needed";
    record["policy_decision"] = std::string(verdict_word(verdict));
    record["reason"] = std::string(allowed ? review_texts::allow_reason : review_texts::deny_reason);
    record["source"] = "rule_policy_review";
    return record;
}

Json guardian_form(Json record, const Json& success) {
    const Json* review = find_member(success, "review");
    const std::string decision = review ? text_or(*review, "decision") : std::string();
    // Only the exact words "approve" and "deny" pass; a missing review, an empty text or "Approve"
    // with a capital becomes "ask_user", so an unclear answer never decides.
    record["decision"] = decision == "approve" || decision == "deny" ? decision : "ask_user";
    record["reason"] = review ? text_or(*review, "reason", review_texts::no_reason) : std::string(review_texts::no_reason);
    record["llm_reviewer"] = "used";
    record["policy_decision"] = "ask";
    record["source"] = "llm_guardian";
    for (std::string_view key : {"attempts", "elapsed_ms", "model", "provider", "provider_id"})
        record[std::string(key)] = member_or_null(success, key);
    return record;
}

// Keys absent from `failure` are written as null: a spawn failure passes only a reason, so its
// attempts and elapsed_ms are null.
Json fallback_form(Json record, const Json& failure, std::string_view source) {
    record["attempts"] = member_or_null(failure, "attempts");
    record["decision"] = "ask_user";
    record["elapsed_ms"] = member_or_null(failure, "elapsed_ms");
    record["llm_reviewer"] = "fallback_ask_user";
    record["policy_decision"] = "ask";
    record["reason"] = text_or(failure, "reason", review_texts::failed_reason);
    record["source"] = std::string(source);
    return record;
}

uint64_t elapsed_ms(Clock::time_point since) {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

} // namespace

// Trimming comes first, so surrounding blanks do not use up the 220 characters.
std::string clip_context(std::string_view context) { return clip_chars(trim(context), k_context_chars, "..."); }

Json review_command(std::string_view command, std::string_view context, const CancelToken* cancel) {
    Json record = base_record(command, context);
    const Verdict verdict = classify_command(command);
    if (verdict != Verdict::Ask) return rule_form(std::move(record), verdict, command);

    const std::chrono::milliseconds limit(env_millis("KELO_GUARDIAN_TIMEOUT_MS", k_guardian_limit_ms));
    const Clock::time_point started = Clock::now();
    // The lambda owns copies of both strings because the worker may still be running after this
    // function has returned and `record` is gone.
    Result<Json> outcome = run_on_worker<Json>(
        [canonical = record["canonical_command"].get<std::string>(), clipped = record["context"].get<std::string>()] {
            return guardian_review(canonical, clipped);
        },
        limit, cancel);
    if (!outcome) {
        if (outcome.error().text == k_worker_spawn_error) {
            return fallback_form(std::move(record), {{"reason", std::string(review_texts::spawn_failed)}}, "llm_guardian_error");
        }
        // Every worker error other than the spawn error lands here, a raised `cancel` included;
        // elapsed_ms then tells how long the wait really was.
        return fallback_form(std::move(record), {{"elapsed_ms", elapsed_ms(started)}, {"reason", std::string(review_texts::timed_out_reason)}},
                             "llm_guardian_timeout");
    }
    if (find_member(*outcome, "review")) return guardian_form(std::move(record), *outcome);
    // The worker finished but its answer has no "review", so the answer itself serves as the
    // failure and supplies reason, attempts and elapsed_ms.
    return fallback_form(std::move(record), *outcome, "llm_guardian_error");
}

} // namespace kelo
