// The window's road for records that cannot be written, and for commands
// that cannot run confined: a notice in the conversation, sent as the page
// event "kelo-notice" with its text.
#pragma once

#include <string>

#include "common/record_failures.h"
#include "platform/confinement_status.h"
#include "platform/app_handle.h"

namespace kelo {

// "⚠️ 记录没能保存:<file> 写不进去(<error>)".
std::string record_notice_text(const RecordFailure& failure);

// Sends the notice to the page; a page that is not there yet misses it.
void emit_record_notice(AppHandle& app, const RecordFailure& failure);

// "⚠️ 命令无法隔离运行(<reason>):…", sent the same way.
std::string confinement_notice_text(const ConfinementStatus& status);
void emit_confinement_notice(AppHandle& app, const ConfinementStatus& status);

} // namespace kelo
