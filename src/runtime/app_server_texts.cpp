/*
 * Defines the strings and the capability list that the header declares extern; including that
 * header is what gives these const objects external linkage, since a namespace-scope const is
 * otherwise local to its file.
 */
#include "runtime/app_server_texts.h"

namespace kelo::headless_texts {

namespace {

// Backing storage for the capabilities span, which only points here; static storage keeps that
// view valid for the whole run.
constexpr std::string_view k_capabilities[] = {"thread.run", "session.list", "session.resume", "session.fork", "tools.list"};

} // namespace

const std::string_view headless_switch = "--headless";
const std::string_view stdio_switch = "--stdio";
const std::string_view jsonrpc_version = "2.0";
const std::string_view runtime_failed = "headless runtime failed:";
const std::string_view output_closed = "standard output is closed: no request can be answered";
// Two placeholders filled in order, so a reworded text must keep both and their sequence.
const std::string_view records_unsaved = "records not saved: {}: {}";
const std::string_view confinement_unavailable =
    "commands not confined: {}; commands that would run without a card ask first";
const std::string_view parse_error = "parse error:";
const std::string_view line_too_long = "request line longer than {} bytes";
const std::string_view missing_method = "missing method";
const std::string_view unknown_method = "unknown method:";
const std::string_view prompt_required = "thread.run requires params.prompt";
const std::string_view resume_requires_id = "session.resume requires params.session_id";
const std::string_view fork_requires_id = "session.fork requires params.session_id";
// Joined with the limit and the suffix without further spaces: 120000 gives "thread.run timed out
// after 120000ms", so the trailing space matters.
const std::string_view timed_out_prefix = "thread.run timed out after ";
const std::string_view timed_out_suffix = "ms";
const std::string_view initialize_schema = "kelo.headless.initialize.v1";
const std::string_view server_name = "kelo-app";
const std::string_view transport = "stdio-jsonrpc";
const std::string_view server_version = "0.1.1-beta.3";
const std::string_view thread_result_schema = "kelo.headless.thread_result.v1";
const std::string_view session_fork_schema = "kelo.headless.session_fork.v1";
const std::string_view not_plain_session_id = "params.session_id is not a plain name";
// The length follows the array, so a name added there is announced without a change here.
const std::span<const std::string_view> capabilities = k_capabilities;

} // namespace kelo::headless_texts
