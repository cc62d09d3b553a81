/*
 * Turns the static capability rows into JSON, one object per row in table order, so an area's
 * position in the result is its row's position in the table. Texts are copied into strings the
 * result owns.
 */
#include "config/capability_catalogue.h"

#include <string>

#include "config/capability_texts.h"

namespace kelo {

Json capability_catalogue() {
    const std::span<const CapabilityRow> rows = capability_rows();
    Json areas = Json::array();
    // Reserving goes through the underlying array type, so appending the rows does not regrow it.
    areas.get_ref<Json::array_t&>().reserve(rows.size());
    for (const CapabilityRow& row : rows) {
        Json area = Json::object();
        area["capability"] = std::string(row.capability);
        area["level"] = std::string(row.level);
        area["status"] = std::string(row.status);
        area["tools"] = text_array(row.tools);
        area["observe"] = text_array(row.observe);
        area["verify"] = text_array(row.verify);
        area["rollback"] = std::string(row.rollback);
        area["gold_tests"] = text_array(row.gold_tests);
        area["next"] = std::string(row.next);
        // Moved, not copied, because area is rebuilt from scratch for the next row.
        areas.push_back(std::move(area));
    }
    return areas;
}

} // namespace kelo
