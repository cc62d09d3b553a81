// The tables of the GNU tools, find and curl against the real programs, as
// git's table is against git: every option a table says takes a value takes
// the next word, even one that looks like an option, and every flag leaves
// it for an option of its own. A flag that really takes a value is how
// `sort -T -- -o F in.txt` came to write F: the reader took "--" for the end
// of the options. A program that is not installed here is left out.
#include "runtime_kernel/program_tables.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/user_files.h"
#include "runtime_kernel/exec.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

constexpr char k_probe[] = "--kelo-probe";

// How a program names a word it refuses, before the word itself.
struct Refusal {
    std::string program;
    // Matches the line that refuses `word` ("--kelo-probe", "-x", "--name").
    std::string (*pattern)(const std::string& word);
};

std::string quoted(const std::string& text) {
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// getopt_long: "unrecognized option '--x'", "invalid option -- 'x'".
std::string getopt_refusal(const std::string& word) {
    if (word.starts_with("--")) return "unrecognized option [`'‘]" + quoted(word) + "[’']";
    return "(invalid|unrecognized) option -- [`'‘]?" + quoted(word.substr(1)) + "[’']?";
}

std::string find_refusal(const std::string& word) { return "unknown predicate [`'‘]" + quoted(word) + "[’']"; }

// curl also refuses an option its libcurl was built without.
std::string curl_refusal(const std::string& word) {
    return "option " + quoted(word) + ": (is unknown|the installed libcurl version doesn't support this)";
}

const Refusal k_programs[] = {
    {"ls", getopt_refusal},     {"wc", getopt_refusal},   {"du", getopt_refusal},    {"df", getopt_refusal},
    {"tr", getopt_refusal},     {"cat", getopt_refusal},  {"cut", getopt_refusal},   {"head", getopt_refusal},
    {"tail", getopt_refusal},   {"stat", getopt_refusal}, {"grep", getopt_refusal},  {"sort", getopt_refusal},
    {"uniq", getopt_refusal},   {"sed", getopt_refusal},  {"date", getopt_refusal},  {"file", getopt_refusal},
    {"uname", getopt_refusal},  {"whoami", getopt_refusal}, {"find", find_refusal}, {"curl", curl_refusal},
};

// Options that end the reading at once (they print and exit), and curl's
// --url, which would fetch the probe.
const std::set<std::string_view> k_unprobed = {"help", "version", "manual", "url"};

// find's options before the paths; its tests and actions come after one.
bool before_paths(const Option& option) {
    return option.name == "H" || option.name == "L" || option.name == "P" || option.name == "D" ||
           option.name.starts_with('O');
}

struct Probe {
    const Refusal* program;
    std::vector<std::string> words;
    std::string form;
    bool takes_next;
};

struct Answer {
    // The program named the probe as a word it refuses: the option left it.
    bool probe_refused = false;
    // It refused the option itself (one it does not know), and so read no
    // word after it.
    bool option_refused = false;
    std::string printed;
};

class ProgramTablesReal : public ::testing::Test {
protected:
    Answer run(const Probe& each) const {
        const CommandOutcome outcome = run_test_command(m_folder, each.program->program, each.words, 30s);
        Answer answer;
        answer.printed = outcome.standard_output.substr(0, 200) + outcome.standard_error.substr(0, 400);
        const std::regex probe_refused(each.program->pattern(k_probe));
        const std::regex option_refused(each.program->pattern(each.form));
        std::istringstream lines(outcome.standard_error);
        for (std::string line; std::getline(lines, line);) {
            answer.probe_refused = answer.probe_refused || std::regex_search(line, probe_refused);
            answer.option_refused = answer.option_refused || std::regex_search(line, option_refused);
        }
        return answer;
    }

    ProgramTablesReal() { m_home.write("probe/a", "a\n"); }

    testing::TempHome m_home;
    // Where they run: find and a value that names no file read only this.
    const std::string m_folder = m_home.path() + "/probe";
};

bool installed(const std::string& program) {
    for (std::string_view folder : {"/usr/local/bin", "/usr/bin", "/bin"})
        if (look_up_path(std::string(folder) + "/" + program)) return true;
    return false;
}

TEST_F(ProgramTablesReal, EachOptionTakesItsValueAsTheProgramDoes) {
    std::vector<Probe> probes;
    for (const Refusal& program : k_programs) {
        if (!installed(program.program)) {
            std::cout << program.program << " is not installed here; its table is not probed\n";
            continue;
        }
        const ProgramGrammar* table = find_program_grammar(program.program);
        ASSERT_NE(table, nullptr) << program.program;
        const bool single_dash = table->syntax == Syntax::SingleDash;
        // Each option by each of its names, a letter too: a letter given to
        // the wrong option reads the next word otherwise.
        std::set<std::string> seen;
        for (const Option& option : table->level.options) {
            if (k_unprobed.contains(option.name)) continue;
            std::vector<std::string> forms;
            if (option.letter) forms.push_back(std::string("-") + option.letter);
            if (!option.name.empty()) forms.push_back((single_dash ? "-" : "--") + std::string(option.name));
            for (const std::string& form : forms) {
                // The reader finds the first of two rows of one name.
                if (!seen.insert(form).second) continue;
                std::vector<std::string> words;
                if (single_dash && !before_paths(option)) words.push_back(".");
                words.push_back(form);
                words.push_back(k_probe);
                probes.push_back({&program, words, form, option.takes == Takes::Value});
            }
        }
    }
    // A few processes at a time, as for git.
    constexpr size_t k_at_once = 6;
    for (size_t first = 0; first < probes.size(); first += k_at_once) {
        std::vector<std::future<Answer>> answers;
        for (size_t index = first; index < std::min(first + k_at_once, probes.size()); ++index)
            answers.push_back(std::async(std::launch::async, [&, index] { return run(probes[index]); }));
        for (size_t index = first; index < first + answers.size(); ++index) {
            const Probe& each = probes[index];
            std::string shown = each.program->program;
            for (const std::string& word : each.words) shown += " " + word;
            SCOPED_TRACE(shown);
            const Answer answer = answers[index - first].get();
            if (each.takes_next) EXPECT_FALSE(answer.probe_refused) << "it reads the next word as an option";
            else
                EXPECT_TRUE(answer.probe_refused || answer.option_refused)
                    << "it takes the next word as a value: " << answer.printed;
        }
    }
}

} // namespace
} // namespace kelo
