/*
 * Turns a failed record write or an unavailable confinement into a filled-in message and emits it
 * to the page as one JSON string; the result of the emit is dropped, so callers never learn of a
 * failed delivery.
 */
#include "app/record_notice.h"

#include "app/shell_texts.h"
#include "common/text.h"

namespace kelo {

std::string record_notice_text(const RecordFailure& failure) {
    return fill_slots(shell_texts::records_unsaved, {failure.path, failure.error});
}

void emit_record_notice(AppHandle& app, const RecordFailure& failure) {
    (void)app.emit(shell_texts::notice_event, Json(record_notice_text(failure)));
}

std::string confinement_notice_text(const ConfinementStatus& status) {
    return fill_slots(shell_texts::confinement_unavailable, {utf8_lossy(status.reason)});
}

void emit_confinement_notice(AppHandle& app, const ConfinementStatus& status) {
    (void)app.emit(shell_texts::notice_event, Json(confinement_notice_text(status)));
}

} // namespace kelo
