#include "support/told_records.h"

#include <gtest/gtest.h>

namespace kelo::testing {

std::vector<ToldRecord> told_records(const std::vector<std::string>& lines, const std::string& data_dir) {
    std::vector<ToldRecord> out;
    const std::string head = "records not saved: " + data_dir + "/";
    for (const std::string& line : lines) {
        // The search starts after the head, and the first ": " ends the file name, so the error
        // may hold more: "a.jsonl: open: denied" gives "a.jsonl" and "open: denied".
        const size_t end = line.find(": ", head.size());
        if (!line.starts_with(head) || end == std::string::npos) {
            ADD_FAILURE() << "not a records line: " << line;
            continue;
        }
        out.push_back({line.substr(head.size(), end - head.size()), line.substr(end + 2)});
    }
    return out;
}

} // namespace kelo::testing
