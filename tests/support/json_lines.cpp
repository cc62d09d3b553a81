/*
 * Reads a file, splits it at newlines and parses what is not blank. The overload with a schema
 * filters the result of the plain one, so a malformed line still ends the program there.
 */
#include "support/json_lines.h"

#include "common/files.h"
#include "common/text.h"

namespace kelo::testing {

std::vector<Json> lines_of(const std::string& path) {
    std::vector<Json> lines;
    Result<std::string> content = read_file(path);
    if (!content) return lines;
    for (const std::string& line : split(*content, '\n')) {
        if (!is_blank(line)) lines.push_back(must(parse_json(line)));
    }
    return lines;
}

std::vector<Json> lines_of(const std::string& path, std::string_view schema) {
    std::vector<Json> matching;
    for (Json& line : lines_of(path)) {
        if (text_or(line, "schema") == schema) matching.push_back(std::move(line));
    }
    return matching;
}

} // namespace kelo::testing
