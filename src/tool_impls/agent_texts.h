// The fixed texts of the outside-agent tools, byte for byte; their "{}"
// slots are filled in order.
#pragma once

#include <string_view>

namespace kelo::agent_texts {

// agent_discover
extern const std::string_view discover_name_empty;
extern const std::string_view discovery_schema;
extern const std::string_view next_launch;
extern const std::string_view next_confirm;
extern const std::string_view next_register;

// agent_launch
extern const std::string_view launch_name_empty;
extern const std::string_view command_started;
extern const std::string_view command_start_failed;
extern const std::string_view app_opened;
extern const std::string_view app_open_failed;
extern const std::string_view agent_not_installed;

// open_program (OpenClaw, the one registered program)
extern const std::string_view program_name_empty;
extern const std::string_view unknown_program;
extern const std::string_view openclaw_running;
extern const std::string_view openclaw_app_opened;
extern const std::string_view openclaw_app_open_failed;
extern const std::string_view openclaw_cli_started;
extern const std::string_view openclaw_cli_start_failed;
extern const std::string_view openclaw_missing;
extern const std::string_view openclaw_source_invalid;
extern const std::string_view openclaw_dependencies_missing;
extern const std::string_view openclaw_launch_disabled;
extern const std::string_view openclaw_pnpm_started;
extern const std::string_view openclaw_corepack_started;
extern const std::string_view openclaw_source_start_failed;
extern const std::string_view openclaw_pnpm_missing;
extern const std::string_view openclaw_setup_hint;

// Detached start errors, each followed by the system's text.
extern const std::string_view log_folder_failed;
extern const std::string_view log_open_failed;
extern const std::string_view log_duplicate_failed;
extern const std::string_view start_failed;

// Why a start that ended within its first moments counts as failed.
extern const std::string_view exited_at_once;
extern const std::string_view signalled_at_once;

} // namespace kelo::agent_texts
