/*
 * Puts shell scripts in a temporary folder that the constructor sets ahead of the inherited PATH,
 * so a program looked up by name is found there first. A recorder script logs its arguments in the
 * same folder before its own body runs, and calls() parses that log back into lists. PATH belongs
 * to the whole process, so nested scopes must end in reverse order for each to restore the value
 * it found.
 */
#include "support/fake_path.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "common/files.h"
#include "support/temp_home.h"

namespace kelo::testing {

namespace {

// Nothing can be escaped inside single quotes in sh, so a quote closes the string, adds \' and
// opens it again: it's becomes 'it'\''s'.
std::string single_quoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

} // namespace

FakePath::FakePath() : m_folder(make_temp_dir("fake-path")) {
    // Stays unset when PATH is unset, so the destructor can tell that from an empty PATH.
    if (const char* path = std::getenv("PATH")) m_saved_path = path;
    const std::string value = m_saved_path ? m_folder + ":" + *m_saved_path : m_folder;
    ::setenv("PATH", value.c_str(), 1);
}

FakePath::~FakePath() {
    if (m_saved_path) ::setenv("PATH", m_saved_path->c_str(), 1);
    else ::unsetenv("PATH");
    remove_tree(m_folder);
}

std::string FakePath::add(std::string_view name, std::string_view body) {
    const std::string path = join_path(m_folder, name);
    std::string script = "#!/bin/sh\n";
    script.append(body);
    script.append("\n");
    if (!write_file_atomic(path, script, {.mode = 0755, .create_parents_mode = std::nullopt})) throw std::runtime_error("cannot write " + path);
    // The mode above is still narrowed by the umask.
    if (::chmod(path.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + path + " executable");
    return path;
}

std::string FakePath::add_recorder(std::string_view name, std::string_view body) {
    const std::string log = join_path(m_folder, std::string(name) + ".calls");
    // A record is "call <count>" on a line, then each argument ended by a NUL, which no argument
    // can contain, so spaces and newlines survive.
    std::string script = "{ printf 'call %s\\n' \"$#\"; for argument in \"$@\"; do printf '%s\\000' \"$argument\"; done; } >> ";
    script.append(single_quoted(log));
    script.append("\n");
    script.append(body);
    return add(name, script);
}

std::vector<std::vector<std::string>> FakePath::calls(std::string_view name) const {
    std::vector<std::vector<std::string>> calls;
    Result<std::string> log = read_file(join_path(m_folder, std::string(name) + ".calls"));
    if (!log) return calls;
    std::string_view rest = log.value();
    while (rest.starts_with("call ")) {
        const size_t newline = rest.find('\n');
        if (newline == std::string_view::npos) throw std::runtime_error("torn call record");
        size_t count = std::stoul(std::string(rest.substr(5, newline - 5)));
        rest.remove_prefix(newline + 1);
        std::vector<std::string> arguments;
        // Goes by the count, since an argument may itself begin with "call ".
        while (count-- > 0) {
            const size_t end = rest.find('\0');
            if (end == std::string_view::npos) throw std::runtime_error("torn call record");
            arguments.emplace_back(rest.substr(0, end));
            rest.remove_prefix(end + 1);
        }
        calls.push_back(std::move(arguments));
    }
    if (!rest.empty()) throw std::runtime_error("unreadable call record");
    return calls;
}

} // namespace kelo::testing
