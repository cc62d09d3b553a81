/*
 * Turns the wording of a goal into JSON records that tell which formats to make and which fixed
 * rules to follow. Both builders trim and lower-case the goal, give none unless one of their gate
 * words occurs, and take their texts from deliver_texts. The office record embeds the brief
 * record, and a brief in turn adds pdf to the formats. verify_delivery rebuilds the office record
 * to learn which formats to demand, so a change here also changes which results pass.
 */
#include "agent/deliver_profile.h"

#include <algorithm>
#include <string>
#include <vector>

#include "agent/deliver_texts.h"
#include "common/text.h"

namespace kelo {

namespace texts = deliver_texts;

namespace {

// Trimmed and lower-cased; inner blanks stay, unlike the compact prompt text.
std::string matching_text(std::string_view goal) { return to_lower(trim(goal)); }

std::vector<std::string> detect_formats(std::string_view text, std::string_view goal) {
    std::vector<std::string> formats;
    if (contains_any(text, texts::pptx_words)) formats.emplace_back("pptx");
    // Kept in a variable because a spreadsheet goal switches off two later tests: "合同" gives docx
    // and pdf, while "合同台账" gives xlsx alone.
    const bool xlsx = contains_any(text, texts::xlsx_words);
    if (xlsx) formats.emplace_back("xlsx");
    // A contract is a Word document, unless the goal is about a ledger of them.
    if (contains_any(text, texts::docx_words) || (!xlsx && contains(text, texts::docx_contract_word))) {
        formats.emplace_back("docx");
    }
    // A brief is read on a phone, so it is always printed too.
    if (contains(text, texts::pdf_word) || (!xlsx && contains_any(text, texts::pdf_words)) ||
        build_brief_delivery_profile(goal).has_value()) {
        formats.emplace_back("pdf");
    }
    // The tests above run in another order, and unique removes only neighbours, so the sort must
    // come first: "ppt报告" collects pptx, docx, pdf and leaves as docx, pdf, pptx.
    std::sort(formats.begin(), formats.end());
    formats.erase(std::unique(formats.begin(), formats.end()), formats.end());
    return formats;
}

} // namespace

std::optional<Json> build_office_deliverable_profile(std::string_view goal) {
    const std::string text = matching_text(goal);
    // Brief words do not open this gate: "早报" alone gets a brief record but no office record,
    // while "早报pdf" gets both.
    if (text.empty() || !contains_any(text, texts::office_words)) return std::nullopt;
    const std::optional<Json> brief = build_brief_delivery_profile(goal);
    return Json{
        {"acceptance", text_array(texts::office_acceptance)},
        {"agentic_standard", text_array(texts::office_agentic_standard)},
        {"brief_profile", brief.value_or(Json(nullptr))},
        {"formats", detect_formats(text, goal)},
        {"must", text_array(texts::office_must)},
        {"quality_bar", texts::office_quality_bar},
        {"schema", texts::office_profile_schema},
        {"target_customer", texts::office_target_customer},
    };
}

std::optional<Json> build_brief_delivery_profile(std::string_view goal) {
    const std::string text = matching_text(goal);
    if (text.empty() || !contains_any(text, texts::brief_words)) return std::nullopt;
    std::string_view window = texts::brief_open_time_window;
    // The first matching row wins, so a goal naming both 早报 and 晚报 gets the morning window; "日报"
    // matches no row and keeps the open window.
    for (const texts::TimeWindow& row : texts::brief_time_windows) {
        if (contains(text, row.word)) {
            window = row.window;
            break;
        }
    }
    return Json{
        {"acceptance", text_array(texts::brief_acceptance)},
        {"default_timezone", texts::brief_default_timezone},
        {"event_model", texts::brief_event_model},
        {"must", text_array(texts::brief_must)},
        {"schema", texts::brief_profile_schema},
        {"source", texts::brief_source},
        {"time_window", window},
    };
}

} // namespace kelo
