// The word lists, fixed rule texts and messages of the deliverables: what the
// document engine is told and what the user is shown. Data only; the
// deliver_*.cpp modules hold the rules. Lists keep their stated order, since
// the first word that occurs decides.
#pragma once

#include <span>
#include <string_view>

namespace kelo::deliver_texts {

using Words = std::span<const std::string_view>;

// Format detection: the gate, then one list per format.
extern const Words office_words;
extern const Words pptx_words;
extern const Words xlsx_words;
extern const Words docx_words;
// Counts for docx only when no docx word and no xlsx word occurs.
extern const std::string_view docx_contract_word;
// "pdf" itself; then the words that ask for a PDF when no xlsx word occurs.
extern const std::string_view pdf_word;
extern const Words pdf_words;
extern const Words brief_words;

// kelo.office_deliverable_profile.v1
extern const std::string_view office_profile_schema;
extern const std::string_view office_quality_bar;
extern const std::string_view office_target_customer;
extern const Words office_agentic_standard;
extern const Words office_must;
extern const Words office_acceptance;

// kelo.brief_delivery_profile.v1
extern const std::string_view brief_profile_schema;
extern const std::string_view brief_default_timezone;
extern const std::string_view brief_event_model;
extern const std::string_view brief_source;
extern const Words brief_must;
extern const Words brief_acceptance;
struct TimeWindow {
    std::string_view word;
    std::string_view window;
};
// The first row whose word occurs gives the window, else the open window.
extern const std::span<const TimeWindow> brief_time_windows;
extern const std::string_view brief_open_time_window;

// The office quality contract.
extern const std::string_view contract_heading_profile;
extern const std::string_view contract_heading_freshness;
extern const std::string_view contract_heading_customer_memory;
extern const std::string_view contract_heading_revision;
extern const std::string_view contract_heading_failed_delivery;
extern const std::string_view contract_absent_record;
extern const std::string_view contract_execution_rule;

// kelo.delivery_revision_context.v1
extern const std::string_view revision_schema;
extern const std::string_view revision_rule;

// kelo.delivery_freshness_contract.v1 and the word tests that decide it.
extern const std::string_view freshness_schema;
extern const std::string_view freshness_reason_stale;
extern const std::string_view freshness_reason_time_sensitive;
extern const Words freshness_must;
extern const Words freshness_stop_conditions;
extern const Words freshness_required_outputs;
extern const std::string_view price_word;
extern const Words price_report_words;
extern const Words time_words;
extern const Words data_words;
extern const Words stale_words;

// kelo.failed_delivery_context.v1
extern const std::string_view failed_schema;
extern const std::string_view failed_status;
extern const std::string_view failed_failure_class;
extern const std::string_view failed_repair_rule;

// kelo.office_customer_memory.v1
extern const std::string_view customer_memory_schema;
extern const std::string_view customer_memory_rule;
extern const std::string_view customer_memory_source;
extern const Words customer_memory_keywords;

// The correction profile (schema: office_profile_schema).
extern const std::string_view correction_quality_bar;
extern const std::string_view correction_target_customer;
extern const Words correction_acceptance;
extern const Words correction_agentic_standard;
extern const Words correction_formats;
extern const Words correction_must;

// Intent words.
extern const Words deliverable_words;
extern const Words revision_words;

// Verification: statuses, reasons, path notes and the user's messages
// ({0} and {1} are filled in).
extern const std::string_view status_completed;
extern const std::string_view status_needs_repair;
extern const std::string_view reason_missing_freshness;
extern const std::string_view reason_missing_format;
extern const std::string_view reason_missing_artifact;
extern const std::string_view note_no_path;
extern const std::string_view note_unverified_prefix;
extern const std::string_view message_stale_without_path;
extern const std::string_view message_stale_with_path;
extern const std::string_view message_wrong_format;
extern const std::string_view message_missing_artifact;
extern const std::string_view message_done_folder;
extern const std::string_view message_done_file;
extern const std::string_view message_done_inline;

// What an opened file may be: documents, never programs or launchers.
extern const Words openable_extensions;

// The job: its page events, the progress of its three phases, the engine's
// job path and the user's messages when no verdict is reached ({} is filled
// in with the restart's error).
struct Progress {
    std::string_view phase;
    std::string_view label;
    std::string_view detail;
};
extern const std::string_view job_progress_event;
extern const std::string_view job_done_event;
extern const std::string_view job_progress_kind;
extern const Progress job_progress_plan;
extern const Progress job_progress_produce;
extern const Progress job_progress_verify;
extern const std::string_view job_produce_path;
extern const std::string_view job_restart_failed;
extern const std::string_view job_no_answer;
extern const std::string_view job_unreadable_reply;

} // namespace kelo::deliver_texts
