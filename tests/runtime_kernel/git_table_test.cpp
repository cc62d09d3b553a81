// git's table against the real git: every option the table says takes a
// value takes the next word, even one that looks like an option, and every
// flag of the subcommands that parse their options alike leaves it for an
// option of its own. A wrong row is how `git branch --format -l NAME` came
// to create a branch. (The revision walk of log and its kin stops at some
// flags for reasons of its own before it names an unknown word; their value
// options are checked here, and a flag that took a value there would only
// make the policy read more words as options.)
#include "runtime_kernel/git_table.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime_kernel/exec.h"
#include "support/temp_home.h"

namespace kelo {
namespace {

using namespace std::chrono_literals;

constexpr char k_probe[] = "--kelo-probe";

// The subcommands whose flags git reads with its option parser, and the
// words after the probe where the subcommand needs them.
struct Context {
    std::vector<std::string> words;
    std::vector<std::string> after = {};
    bool flags_too = true;
};

class GitTable : public ::testing::Test {
protected:
    GitTable() {
        m_home.write("repository/a", "a\n");
        m_home.write("repository/b", "b\n");
        git({"init", "-q", "-b", "main"});
        git({"add", "a", "b"});
        git({"commit", "-q", "-m", "one"});
        git({"tag", "v1"});
        git({"remote", "add", "origin", m_repository});
        m_home.write("repository/a", "b\n");
        git({"stash", "-q"});
    }

    std::string git(std::vector<std::string> words) const {
        words.insert(words.begin(), {"-c", "user.name=t", "-c", "user.email=t@example.com"});
        const CommandOutcome outcome = run_test_command(m_repository, "git", words, 30s);
        return outcome.standard_output + outcome.standard_error;
    }

    struct Answer {
        // git named the probe as a word it refuses: the option left it alone.
        bool probe_refused = false;
        // git refused the option itself (one it does not know there), and so
        // read no word after it.
        bool option_refused = false;
    };

    Answer probe(const Context& context, const std::string& option) const {
        std::vector<std::string> words = context.words;
        words.push_back(option);
        words.push_back(k_probe);
        words.insert(words.end(), context.after.begin(), context.after.end());
        const std::string refusal = "(unknown option|unknown switch|unrecognized argument|invalid option)[^\n]*";
        const std::regex probe_refused(refusal + std::string(k_probe + 2));
        const std::regex option_refused(refusal + "[`:-]" + option.substr(option.find_first_not_of('-')) + "'?$");
        Answer answer;
        std::istringstream lines(git(words));
        for (std::string line; std::getline(lines, line);) {
            answer.probe_refused = answer.probe_refused || std::regex_search(line, probe_refused);
            answer.option_refused = answer.option_refused || std::regex_search(line, option_refused);
        }
        return answer;
    }

    testing::TempHome m_home;
    const std::string m_repository = m_home.path() + "/repository";
};

std::vector<std::string> forms(const Option& option) {
    std::vector<std::string> forms;
    if (option.letter) forms.push_back(std::string("-") + option.letter);
    if (!option.name.empty()) forms.push_back("--" + std::string(option.name));
    return forms;
}

TEST_F(GitTable, EachOptionTakesItsValueAsGitDoes) {
    const ProgramGrammar& table = git_table();
    // rev-parse repeats what it does not know and rev-list names no word it
    // refuses; rev-list's options are log's.
    const std::set<std::string_view> unprobed = {"rev-parse", "rev-list"};
    const std::set<std::string_view> revision_walks = {"log", "show", "shortlog", "reflog"};
    std::vector<std::pair<Context, const Level*>> levels = {{{{}, {"status"}}, &table.level}};
    for (const Command& command : table.level.commands) {
        if (unprobed.contains(command.name)) continue;
        Context context{{std::string(command.name)}};
        // diff reads its options as every other subcommand does only
        // between two files.
        if (command.name == "diff") context = {{"diff", "--no-index"}, {"a", "b"}};
        if (command.name == "blame") context.after = {"a"};
        if (command.name == "grep") context.after = {"x"};
        if (command.name == "merge-base") context.after = {"HEAD", "HEAD"};
        if (command.name == "cat-file") context.after = {"HEAD"};
        if (command.name == "shortlog") context.after = {"HEAD"};
        context.flags_too = !revision_walks.contains(command.name);
        levels.push_back({context, &command.level});
        for (const Command& action : command.level.commands) {
            Context inner = context;
            inner.words.push_back(std::string(action.name));
            if (action.name == "get-url") inner.after = {"origin"};
            // stash list and reflog show walk revisions too.
            inner.flags_too = context.flags_too && command.name != "stash";
            levels.push_back({inner, &action.level});
        }
    }
    // Each table once, each option once by one of its names: the one the
    // reader finds first.
    struct Probe {
        Context context;
        std::string form;
        bool takes_next;
    };
    std::vector<Probe> probes;
    std::set<const Option*> probed_tables;
    for (const auto& [context, level] : levels) {
        if (level->options.empty() || !probed_tables.insert(level->options.data()).second) continue;
        std::set<std::string> seen;
        for (const Option& option : level->options) {
            const std::string form = option.name.empty() ? std::string("-") + option.letter : "--" + std::string(option.name);
            const bool shadowed = !seen.insert(form).second ||
                                  (option.letter && !seen.insert(std::string("-") + option.letter).second);
            const bool takes_next = option.takes == Takes::Value || option.takes == Takes::NextUnlessLast;
            if (!shadowed && (takes_next || context.flags_too)) probes.push_back({context, form, takes_next});
        }
    }
    // A few git processes at a time: hundreds of them one after another
    // take long on a busy machine.
    constexpr size_t k_at_once = 6;
    for (size_t first = 0; first < probes.size(); first += k_at_once) {
        std::vector<std::future<Answer>> answers;
        for (size_t index = first; index < std::min(first + k_at_once, probes.size()); ++index)
            answers.push_back(std::async(std::launch::async, [&, index] { return probe(probes[index].context, probes[index].form); }));
        for (size_t index = first; index < first + answers.size(); ++index) {
            const Probe& each = probes[index];
            std::string where;
            for (const std::string& word : each.context.words) where += word + " ";
            SCOPED_TRACE("git " + where + each.form);
            const Answer answer = answers[index - first].get();
            if (each.takes_next) EXPECT_FALSE(answer.probe_refused) << "git reads the next word as an option";
            else EXPECT_TRUE(answer.probe_refused || answer.option_refused) << "git takes the next word as a value";
        }
    }
}

} // namespace
} // namespace kelo
