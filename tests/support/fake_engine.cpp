/*
 * Lays out an engine folder whose runtime is a recording shell script, then parses what that
 * script wrote. The script fills a ".tmp" directory and renames it to the record path as its last
 * step, so the record's existence alone tells the waiting test that its files are complete.
 */
#include "support/fake_engine.h"

#include <sys/stat.h>

#include <stdexcept>
#include <thread>

#include "common/files.h"
#include "common/text.h"
#include "support/temp_home.h"

namespace kelo::testing {

namespace {

// Streams are read through command substitution: dash applies a command's
// own redirections to itself while the command runs. "done" comes last.
constexpr char k_recorder[] = R"(#!/bin/sh
r='@RECORD@'
mkdir -p "$r.tmp"
printf '%s\000' "$0" "$@" > "$r.tmp/argv"
readlink /proc/$$/cwd > "$r.tmp/cwd"
cat /proc/$$/environ > "$r.tmp/environ"
s0=$(readlink /proc/$$/fd/0); s1=$(readlink /proc/$$/fd/1); s2=$(readlink /proc/$$/fd/2)
printf '%s\n%s\n%s\n' "$s0" "$s1" "$s2" > "$r.tmp/streams"
set -- $(cut -d' ' -f6 /proc/$$/stat)
printf '%s %s\n' "$$" "$1" > "$r.tmp/session"
mv "$r.tmp" "$r"
)";

void write(const std::string& path, std::string_view content, mode_t mode = 0644) {
    if (!write_file_atomic(path, content, {.mode = mode, .create_parents_mode = 0755})) {
        throw std::runtime_error("cannot write " + path);
    }
    // chmod is not subject to the umask, so the file ends up with exactly `mode`, which the
    // runtime script needs to be executable.
    if (::chmod(path.c_str(), mode) != 0) throw std::runtime_error("cannot chmod " + path);
}

std::vector<std::string> nul_separated(const std::string& text) {
    std::vector<std::string> parts = split(text, '\0');
    // Each entry ends in a NUL, so the split leaves one empty part at the end. Only that one goes:
    // "a", NUL, NUL still yields "a" and an empty argument.
    if (!parts.empty() && parts.back().empty()) parts.pop_back();
    return parts;
}

} // namespace

FakeEngineFolder::FakeEngineFolder(std::optional<std::string> folder) {
    if (folder) {
        m_path = *folder;
    } else {
        m_remove = make_temp_dir("engine");
        m_path = m_remove;
    }
    // The record sits beside the folder, so it never changes what the folder holds.
    m_record = m_path + ".started";
    write(join_path(m_path, "src/server.ts"), "// entry\n");
    write(join_path(m_path, "server.mjs"), "// prebuilt\n");
    // The record path is written into the script, so a start needs no extra argument or variable
    // that would show up in the record.
    write(join_path(m_path, "node/node"), replace_all(k_recorder, "@RECORD@", m_record), 0755);
}

FakeEngineFolder::~FakeEngineFolder() {
    remove_tree(m_record);
    // Left behind when a start was cut short before its rename.
    remove_tree(m_record + ".tmp");
    // Empty for a folder the caller named, which therefore stays.
    if (!m_remove.empty()) remove_tree(m_remove);
}

bool FakeEngineFolder::started() const { return path_exists(m_record); }

std::optional<EngineStart> FakeEngineFolder::wait_for_start(std::chrono::milliseconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!started()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const auto part = [&](std::string_view name) { return read_file(join_path(m_record, name)).value_or(""); };
    EngineStart start;
    start.argv = nul_separated(part("argv"));
    start.working_folder = std::string(trim(part("cwd")));
    for (const std::string& entry : nul_separated(part("environ"))) {
        // Splits at the first '=', so a value may contain more of them: "A=b=c" gives A the value
        // "b=c".
        const size_t equals = entry.find('=');
        if (equals != std::string::npos) start.environment.emplace(entry.substr(0, equals), entry.substr(equals + 1));
    }
    const std::vector<std::string> streams = split(part("streams"), '\n');
    if (streams.size() >= 3) {
        start.standard_input = streams[0];
        start.standard_output = streams[1];
        start.standard_error = streams[2];
    }
    // Holds the script's process id and its session id: "4242 4242" means that it leads its own
    // session.
    const std::vector<std::string> session = split(std::string(trim(part("session"))), ' ');
    if (session.size() == 2) {
        start.pid = std::stoi(session[0]);
        start.session = std::stoi(session[1]);
    }
    return start;
}

} // namespace kelo::testing
