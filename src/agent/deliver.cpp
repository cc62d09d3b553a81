#include "agent/deliver.h"

#include <mutex>
#include <optional>
#include <thread>

#include "agent/deliver_contract.h"
#include "agent/deliver_freshness.h"
#include "agent/deliver_memory.h"
#include "agent/deliver_open.h"
#include "agent/deliver_profile.h"
#include "agent/deliver_revision.h"
#include "agent/deliver_texts.h"
#include "agent/deliver_verify.h"
#include "agent/deliver_words.h"
#include "config/delivery_log.h"
#include "common/text.h"
#include "platform/http_client.h"
#include "runtime/engine_process.h"

namespace kelo {

namespace texts = deliver_texts;

namespace {

// Every job restarts the engine, so a job restarting it while another one's
// request is in flight would kill the engine under that request. Held from
// the restart until the reply is read.
std::mutex& engine_mutex() {
    static std::mutex mutex;
    return mutex;
}

Json or_null(const std::optional<Json>& record) { return record ? *record : Json(nullptr); }

void send_progress(AppHandle& app, const texts::Progress& step) {
    (void)app.emit(texts::job_progress_event, Json{{"detail", step.detail},
                                                   {"kind", texts::job_progress_kind},
                                                   {"label", step.label},
                                                   {"phase", step.phase}});
}

void send_done(AppHandle& app, std::string_view text) { (void)app.emit(texts::job_done_event, Json(text)); }

std::string restart_failed_text(std::string_view error) {
    return fill_slots(texts::job_restart_failed, {std::string(error)});
}

// The request body; the builders run in this order, each at most once, and
// the contract prints the same records. The office profile never comes from
// the correction profile: that one only shapes the contract text.
std::string produce_request(std::string_view goal) {
    const std::optional<Json> office_profile = build_office_deliverable_profile(goal);
    std::optional<Json> revision_context;
    if (wants_revision(goal)) revision_context = build_revision_context();
    const std::optional<Json> freshness = build_freshness_contract(goal);
    const std::optional<Json> failed_delivery = build_failed_delivery_context(goal);
    const std::optional<Json> customer_memory = build_office_customer_memory();
    const std::string contract = office_quality_contract_text(
        goal, {.profile = office_profile ? office_profile : build_correction_profile(goal),
               .freshness = freshness,
               .customer_memory = customer_memory,
               .revision = revision_context,
               .failed_delivery = failed_delivery});
    return to_compact(Json{
        {"customer_memory", or_null(customer_memory)},
        {"failed_delivery_context", or_null(failed_delivery)},
        {"freshness_contract", or_null(freshness)},
        {"goal", contract},
        {"office_profile", or_null(office_profile)},
        {"original_goal", goal},
        {"revision_context", or_null(revision_context)},
    });
}

// Built anew after verification: the log records the profile as it stands
// then, not the request's contexts.
Json delivery_profile(std::string_view goal) {
    return Json{
        {"failed_delivery_context", or_null(build_failed_delivery_context(goal))},
        {"freshness_contract", or_null(build_freshness_contract(goal))},
        {"office_profile", or_null(build_office_deliverable_profile(goal))},
    };
}

// The reply parsed, or the text the job ends with as the error.
Result<Json> post_job(AppHandle& app, const std::string& body, const DeliverJobOptions& options) {
    std::lock_guard engine_lock(engine_mutex());
    if (Result<void> restarted = options.restart(app); !restarted)
        return make_error(restart_failed_text(restarted.error().text));
    std::this_thread::sleep_for(options.settle_wait);
    send_progress(app, texts::job_progress_produce);

    const HttpRequest request{
        .method = "POST",
        .url = options.engine_url,
        .headers = {{"Content-Type", "application/json"}},
        .body = body,
        // One limit for the whole exchange, the connection included.
        .connect_timeout = options.exchange_limit,
        .total_timeout = options.exchange_limit,
        .cancel = options.cancel,
    };
    const Result<HttpResponse, HttpFailure> sent = http_send(request);
    if (!sent) {
        // A reply head that came before the failure means the engine answered
        // and its body broke off: that is an unreadable reply, not silence.
        const bool answered = sent.error().status != 0;
        return make_error(std::string(answered ? texts::job_unreadable_reply : texts::job_no_answer));
    }
    // The status is not looked at: any JSON body is judged by verification.
    Result<Json> reply = parse_json(sent.value().body);
    if (!reply) return make_error(std::string(texts::job_unreadable_reply));
    return reply;
}

} // namespace

void run_deliver_job(AppHandle& app, std::string_view goal, const DeliverJobOptions& options) {
    if (goal.empty()) return;
    send_progress(app, texts::job_progress_plan);
    const std::string body = produce_request(goal);
    const Result<Json> reply = post_job(app, body, options);
    if (!reply) {
        send_done(app, reply.error().text);
        return;
    }
    send_progress(app, texts::job_progress_verify);
    const DeliveryVerdict verdict = verify_delivery(goal, reply.value());
    // The opener hears the job's token as well as its own limit.
    auto_open_artifact(reply.value(), verdict.status, {.cancel = options.cancel});
    append_delivery_log(goal, reply.value(), verdict.status, verdict.reason, delivery_profile(goal));
    send_done(app, verdict.message);
}

void deliver_pipeline(SharedAppHandle app, std::string goal, const CancelToken* cancel) {
    if (!app) return;
    run_deliver_job(*app, goal,
                    {
                        .engine_url = "http://127.0.0.1:" + std::to_string(k_engine_port) +
                                      std::string(texts::job_produce_path),
                        .restart = restart_engine,
                        .cancel = cancel,
                    });
}

void start_deliver_pipeline(WorkerOwner* workers, SharedAppHandle app, std::string goal) {
    auto cancel = std::make_shared<CancelToken>();
    auto job = [app, goal, cancel]() mutable { deliver_pipeline(std::move(app), std::move(goal), cancel.get()); };
    // No thread to be had: run it here rather than lose it.
    if (!start_worker(workers, cancel, job)) job();
}

} // namespace kelo
