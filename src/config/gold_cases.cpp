/*
 * Copies the constant case rows into a newly built JSON array, one object per row and in row
 * order, turning each string view into an owned string so the result does not point back into the
 * rows.
 */
#include "config/gold_cases.h"

#include <string>

#include "config/gold_case_texts.h"

namespace kelo {

Json gold_case_catalogue() {
    const std::span<const GoldCaseRow> rows = gold_case_rows();
    Json cases = Json::array();
    cases.get_ref<Json::array_t&>().reserve(rows.size());
    for (const GoldCaseRow& row : rows) {
        Json item = Json::object();
        item["id"] = std::string(row.id);
        item["capability"] = std::string(row.capability);
        item["level"] = std::string(row.level);
        item["scenario"] = std::string(row.scenario);
        item["coverage"] = text_array(row.coverage);
        item["tests"] = text_array(row.tests);
        cases.push_back(std::move(item));
    }
    return cases;
}

} // namespace kelo
