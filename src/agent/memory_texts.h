// The fixed texts of the memory run: the two prompts the model is shown, the
// error texts of each stage and the members of its result records. Data
// only; the memory_*.cpp modules hold the rules.
#pragma once

#include <string_view>

namespace kelo::memory_texts {

// The extraction request: system text, and the instruction of the user payload.
extern const std::string_view extraction_system;
extern const std::string_view extraction_instruction;
// The consolidation turn: system text, and the user text whose first "{}" is
// the old memory text and whose second is the candidates JSON.
extern const std::string_view consolidation_system;
extern const std::string_view consolidation_user_format;

// Extraction errors; the prefixes are followed directly by the details.
extern const std::string_view no_key;
extern const std::string_view request_failed;
// "{}" the code with its reason phrase, then the start of the body.
extern const std::string_view status_format;
extern const std::string_view response_json_invalid;
extern const std::string_view response_missing_content;
extern const std::string_view default_model;

// Finding the JSON value in a model's reply.
extern const std::string_view json_object_not_found;
extern const std::string_view json_object_end_not_found;
extern const std::string_view json_parse_failed;

// kelo.memory_candidate.v1 and its file under HOME.
extern const std::string_view missing_candidates;
extern const std::string_view candidate_schema;
extern const std::string_view candidate_id_prefix;
extern const std::string_view default_type;
extern const std::string_view candidates_file;

// kelo.memory_consolidate.v1
extern const std::string_view result_schema;
extern const std::string_view no_sessions;
extern const std::string_view stage_extract;
extern const std::string_view stage_consolidate;
extern const std::string_view stage_write;
extern const std::string_view rollback_copy;
extern const std::string_view rollback_dry_run;
// The consolidation turn's objective, for the gates and the turn records.
extern const std::string_view objective;
extern const std::string_view missing_memory_markdown;
extern const std::string_view no_diff;

// Write-stage prefixes, followed by the file system's text.
extern const std::string_view make_folder_failed;
extern const std::string_view backup_failed;
extern const std::string_view write_failed;
// After write_failed: memory.md is not the text the run read.
extern const std::string_view changed_during_run;

// The time-limited run.
extern const std::string_view runtime_failed;
extern const std::string_view timed_out;

} // namespace kelo::memory_texts
