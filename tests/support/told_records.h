// What the headless server told of records it could not write: its lines
// "records not saved: <file>: <error>" on standard error.
#pragma once

#include <string>
#include <vector>

namespace kelo::testing {

struct ToldRecord {
    // Below the data folder.
    std::string file;
    std::string error;
};

// The lines as (file, error); a line of another form fails the test.
std::vector<ToldRecord> told_records(const std::vector<std::string>& lines, const std::string& data_dir);

} // namespace kelo::testing
