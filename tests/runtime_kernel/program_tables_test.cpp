// Each program's table read as the program reads its words: options that
// take a value (the next word, "--" included, or the rest of the word),
// flags in clusters, options after operands, "--" ending the options only
// where it is no value, subcommands and their options, whole long options
// only, and where file name patterns may stand.
#include "runtime_kernel/program_tables.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelo {
namespace {

Argument fixed(std::string_view text) { return {text, PatternKind::Fixed}; }
Argument open(std::string_view text) { return {text, PatternKind::Open}; }

struct GrammarCase {
    const char* desc;
    std::vector<Argument> arguments;
    bool fits;
};

struct ProgramCases {
    const char* program;
    std::vector<GrammarCase> cases;
};

const ProgramCases k_programs[] = {
    {"sort",
     {
         {"flags and values", {{"-u"}, {"-k2"}, {"-t,"}, {"f"}}, true},
         {"a value glued in a cluster", {{"-nk"}, {"2"}, {"f"}}, true},
         {"-T takes \"--\", and -o is an option again", {{"-k"}, {"--"}, {"-o"}, {"F"}, {"in.txt"}}, false},
         {"-o in a cluster", {{"-uo"}, {"out"}, {"f"}}, false},
         {"o as the glued value of -k", {{"-ko"}, {"f"}}, true},
         {"a long value after '='", {{"--key=2"}, {"f"}}, true},
         {"--output", {{"--output=x"}, {"f"}}, false},
         {"an abbreviation of --output", {{"--out=x"}, {"f"}}, false},
         {"an abbreviation of a harmless option", {{"--rev"}, {"f"}}, false},
         {"an option after an operand", {{"f"}, {"-r"}}, true},
         {"an option after an operand that writes", {{"f"}, {"-o"}, {"x"}}, false},
         {"after \"--\" only operands", {{"--"}, {"-o"}, {"x"}}, true},
         {"a folder for temporary files", {{"-T"}, {"/tmp"}, {"f"}}, false},
         {"a program to compress with", {{"--compress-program=gzip"}, {"f"}}, false},
         {"a value missing at the end", {{"f"}, {"-k"}}, false},
         {"a flag given a value", {{"--reverse=yes"}, {"f"}}, false},
         {"a pattern with a fixed start", {fixed("a*")}, true},
         {"a pattern that may become an option", {open("*")}, false},
         {"any pattern after \"--\"", {{"-u"}, {"--"}, open("*.txt")}, true},
         {"a pattern as a value", {{"-k"}, fixed("a*")}, false},
     }},
    {"git",
     {
         {"a subcommand and its options", {{"log"}, {"--oneline"}, {"-3"}}, true},
         {"no subcommand", {}, true},
         {"-C with a folder", {{"-C"}, {"repo"}, {"status"}}, true},
         {"--no-pager before the subcommand", {{"--no-pager"}, {"log"}}, true},
         {"--no-pager after it is no option of log", {{"log"}, {"--no-pager"}}, false},
         {"a global option the table lacks takes the subcommand's place", {{"--shallow-file"}, {"log"}, {"push"}},
          false},
         {"configuration from the command line", {{"-c"}, {"core.pager=x"}, {"log"}}, false},
         {"another repository folder", {{"--git-dir=x"}, {"log"}}, false},
         {"a subcommand in capitals", {{"STATUS"}}, false},
         {"a subcommand that changes the repository", {{"push"}}, false},
         {"\"--\" where the subcommand goes", {{"--"}, {"log"}}, false},
         {"a pattern after -C", {{"-C"}, fixed("r*"), {"status"}}, false},
         {"a pattern as the subcommand", {fixed("st*")}, false},
         {"a pattern among log's paths", {{"log"}, fixed("src/*")}, true},
         {"a pattern that may become an option of log", {{"log"}, open("*")}, false},
         {"log's --output", {{"log"}, {"--output=F"}}, false},
         {"log's --output abbreviated", {{"log"}, {"--outp=F"}}, false},
         {"an option that begins like --output", {{"log"}, {"--output-indicator-new=+"}}, true},
         {"log's format", {{"log"}, {"--format=%h"}}, true},
         {"diff's --src-prefix takes \"--\"", {{"diff"}, {"--no-index"}, {"--src-prefix"}, {"--"}, {"--output=F"}, {"a"}, {"b"}},
          false},
         {"a glued prefix, then \"--\" and a path", {{"diff"}, {"--src-prefix=--"}, {"--"}, {"--output=F"}}, true},
         {"diff through the external diff", {{"diff"}, {"--ext-diff"}}, false},
         {"grep's -e takes \"--\"", {{"grep"}, {"-e"}, {"--"}, {"-Oprog"}}, false},
         {"grep's -e with a pattern of dashes", {{"grep"}, {"-e"}, {"--"}, {"x"}}, true},
         {"grep -O in a cluster", {{"grep"}, {"-nOprog"}, {"x"}}, false},
         {"branch listing", {{"branch"}, {"-a"}, {"-vv"}}, true},
         {"branch --format takes -l", {{"branch"}, {"--format"}, {"-l"}, {"NAME"}}, false},
         {"branch --format given, then a listing", {{"branch"}, {"--format=%(refname)"}, {"-l"}, {"NAME"}}, true},
         {"branch creating", {{"branch"}, {"NAME"}}, false},
         {"branch --contains as the last word", {{"branch"}, {"--contains"}}, true},
         {"branch --contains takes the next word", {{"branch"}, {"--contains"}, {"HEAD"}}, true},
         {"branch deleting", {{"branch"}, {"-D"}, {"old"}}, false},
         {"tag listing with a glued count", {{"tag"}, {"-n5"}}, true},
         {"tag's count is glued only", {{"tag"}, {"-n"}, {"5"}}, true},
         {"tag --format takes -l", {{"tag"}, {"--format"}, {"-l"}, {"v9"}}, false},
         {"tag creating", {{"tag"}, {"v1"}}, false},
         {"tag --contains", {{"tag"}, {"--contains"}, {"HEAD"}}, true},
         {"shortlog's -n is its own flag", {{"shortlog"}, {"-n"}, {"--output=x"}}, false},
         {"stash list", {{"stash"}, {"list"}}, true},
         {"stash show with its patch", {{"stash"}, {"show"}, {"-p"}}, true},
         {"stash show writing a file", {{"stash"}, {"show"}, {"--output=x"}}, false},
         {"stash alone stashes", {{"stash"}}, false},
         {"stash drop", {{"stash"}, {"drop"}}, false},
         {"reflog with a count", {{"reflog"}, {"-3"}}, true},
         {"reflog show", {{"reflog"}, {"show"}, {"-3"}, {"main"}}, true},
         {"reflog expire", {{"reflog"}, {"expire"}, {"--all"}}, false},
         {"remote listing", {{"remote"}, {"-v"}}, true},
         {"remote get-url", {{"remote"}, {"get-url"}, {"--push"}, {"origin"}}, true},
         {"remote add", {{"remote"}, {"add"}, {"x"}, {"y"}}, false},
         {"config --get", {{"config"}, {"--get"}, {"user.name"}}, true},
         {"config setting", {{"config"}, {"user.name"}, {"x"}}, false},
         {"config reading one name", {{"config"}, {"user.name"}}, true},
         {"the version", {{"version"}}, true},
         {"the version with how git was built", {{"version"}, {"--build-options"}}, true},
         {"config unsetting", {{"config"}, {"--get"}, {"user.name"}, {"--unset"}}, false},
         {"worktree list", {{"worktree"}, {"list"}, {"--porcelain"}}, true},
         {"worktree add", {{"worktree"}, {"add"}, {"x"}}, false},
         {"cat-file", {{"cat-file"}, {"-t"}, {"HEAD"}}, true},
         {"rev-list", {{"rev-list"}, {"--count"}, {"HEAD"}}, true},
         {"merge-base", {{"merge-base"}, {"A"}, {"B"}}, true},
         {"commit", {{"commit"}, {"-qam"}, {"x"}}, true},
         {"commit in an editor", {{"commit"}, {"-e"}}, false},
     }},
    {"date",
     {
         {"a format", {{"+%s"}}, true},
         {"a value option's value is no time to set", {{"--rfc-3339"}, {"seconds"}}, true},
         {"-d", {{"-d"}, {"yesterday"}}, true},
         {"an optional value glued", {{"-Iseconds"}}, true},
         {"an optional value is never the next word", {{"--iso-8601"}, {"seconds"}}, false},
         {"-s", {{"-s"}, {"2030-01-01"}}, false},
         {"-s in a cluster", {{"-us"}, {"2030-01-01"}}, false},
         {"a time operand", {{"010100002030"}}, false},
     }},
    {"sed",
     {
         {"a script operand", {{"-n"}, {"1,5p"}, {"f"}}, true},
         {"-i", {{"-i"}, {"s/a/b/"}, {"f"}}, false},
         {"a script that writes", {{"s/a/b/w out"}, {"f"}}, false},
         {"an -e script that writes", {{"-e"}, {"s/a/b/w out"}, {"f"}}, false},
         {"with -e the operands are files", {{"-e"}, {"p"}, {"s/x/y/w out"}}, true},
         {"a script from a file", {{"-f"}, {"script.sed"}, {"f"}}, false},
         {"the script after \"--\"", {{"-n"}, {"--"}, {"p"}, {"f"}}, true},
         {"a pattern among the files", {{"-n"}, {"p"}, fixed("/abs/*")}, false},
     }},
    {"uniq",
     {
         {"to the pipe", {{"-c"}, {"-f"}, {"1"}, {"in"}}, true},
         {"an output file", {{"in"}, {"out"}}, false},
         {"a glued count, then an output file", {{"-f1"}, {"in"}, {"out"}}, false},
         {"no pattern, not after \"--\" either", {{"--"}, open("*")}, false},
     }},
    {"find",
     {
         {"tests and a print", {{"."}, {"-maxdepth"}, {"1"}, {"-type"}, {"f"}, {"-name"}, {"x"}, {"-print"}}, true},
         {"-delete", {{"."}, {"-delete"}}, false},
         {"-name takes \"--\"", {{"."}, {"-name"}, {"--"}, {"-delete"}}, false},
         {"-exec", {{"."}, {"-exec"}, {"rm"}, {"{}"}, {"+"}}, false},
         {"-fprint", {{"."}, {"-fprint"}, {"x"}}, false},
         {"\"--\"", {{"--"}, {"."}}, false},
         {"a pattern with a fixed start", {fixed("src/*"), {"-name"}, {"x"}}, true},
         {"a pattern that may become an action", {{"."}, open("-de*")}, false},
     }},
    {"curl",
     {
         {"a plain fetch", {{"-s"}, {"http://h/x"}}, true},
         {"-s must come first", {{"-S"}, {"-s"}, {"h"}}, false},
         {"-s in a cluster of flags", {{"-sS"}, {"h"}}, true},
         {"-s among other flags", {{"-fsSL"}, {"h"}}, true},
         {"-s with the head", {{"-sI"}, {"h"}}, true},
         {"an s that is a value", {{"-As"}, {"h"}}, false},
         {"a cluster without -s", {{"-fS"}, {"h"}}, false},
         {"a host curl fetches over DICT", {{"-s"}, {"dict.localhost:6379/SET:k:v"}}, false},
         {"FTP by the host name, in capitals", {{"-s"}, {"FTP.example.com/x"}}, false},
         {"LDAP, IMAP, POP3 and SMTP by name", {{"-s"}, {"ldap.h"}, {"imap.h"}, {"pop3.h"}, {"smtp.h"}}, false},
         {"after a user name", {{"-s"}, {"u:p@smtp.h:25/x"}}, false},
         {"--url by the host name", {{"-s"}, {"--url"}, {"dict.h/x"}}, false},
         {"a name that only holds one", {{"-s"}, {"www.dict.h/x"}}, true},
         {"an HTTP scheme given for such a host", {{"-s"}, {"http://dict.h/x"}}, true},
         {"-z with a date", {{"-s"}, {"-z"}, {"Sun, 06 Nov 1994 08:49:37 GMT"}, {"h"}}, true},
         {"-z older than a date", {{"-s"}, {"-z"}, {"-20240101"}, {"h"}}, true},
         {"-z with a file", {{"-s"}, {"-z"}, {"notes.txt"}, {"h"}}, false},
         {"--time-cond with a file", {{"-s"}, {"--time-cond"}, {"/etc/hostname"}, {"h"}}, false},
         {"an output file", {{"-s"}, {"-o"}, {"x"}, {"h"}}, false},
         {"--url with its value apart", {{"-s"}, {"--url"}, {"http://h"}}, true},
         {"curl has no '=' values", {{"-s"}, {"--url=http://h"}}, false},
         {"a header", {{"-s"}, {"-H"}, {"Accept: x"}, {"h"}}, true},
         {"headers from a file", {{"-s"}, {"-H"}, {"@f"}, {"h"}}, false},
         {"POST glued", {{"-s"}, {"-XPOST"}, {"h"}}, false},
         {"GET glued", {{"-s"}, {"-XGET"}, {"h"}}, true},
         {"a format that writes a file", {{"-s"}, {"-w"}, {"%output{x}"}, {"h"}}, false},
         {"\"--\"", {{"-s"}, {"--"}, {"h"}}, false},
         {"\"-\"", {{"-s"}, {"-"}}, false},
         {"an abbreviation", {{"-s"}, {"--sil"}, {"h"}}, false},
         {"another scheme", {{"-s"}, {"gopher://h/_x"}}, false},
         {"curl's own glob makes another scheme", {{"-s"}, {"{gopher://h/_x,http://h}"}}, false},
         {"a range where the scheme stands", {{"-s"}, {"[file:///etc/passwd]"}}, false},
         {"a glob before the host's first '/'", {{"-s"}, {"{dict,www}.h"}}, false},
         {"curl's glob in the path", {{"-s"}, {"http://h/{a,b}/[1-3]"}}, true},
         {"an address in brackets", {{"-s"}, {"http://[::1]:8080/"}}, true},
         {"a value missing at the end", {{"-s"}, {"-H"}}, false},
         {"a pattern", {{"-s"}, fixed("h/*")}, false},
     }},
    {"cargo",
     {
         {"test", {{"test"}, {"--release"}}, true},
         {"words for the tests", {{"test"}, {"--"}, {"--nocapture"}, {"--config"}}, true},
         {"a test target", {{"test"}, {"--test"}, {"it"}}, true},
         {"--test does not take an option", {{"test"}, {"--test"}, {"--config"}, {"x"}}, false},
         {"settings that name programs", {{"test"}, {"--config"}, {"x"}}, false},
         {"another project", {{"check"}, {"--manifest-path"}, {"x/Cargo.toml"}}, false},
         {"a subcommand in capitals", {{"Test"}}, false},
         {"a subcommand the table lacks", {{"testing"}}, false},
         {"the version", {{"--version"}}, true},
         {"cargo alone", {}, false},
     }},
    {"npm",
     {
         {"test", {{"test"}}, true},
         {"test quietly", {{"test"}, {"--silent"}}, true},
         {"a program for its scripts", {{"test"}, {"--script-shell=p"}}, false},
         {"words for the script", {{"test"}, {"--"}, {"--script-shell=p"}}, true},
         {"a replay script", {{"run"}, {"replay:ui:static"}}, true},
         {"the test script by run", {{"run"}, {"test"}}, true},
         {"the version by its letter", {{"-v"}}, true},
         {"another script", {{"run"}, {"build"}}, false},
         {"run alone", {{"run"}}, false},
         {"install", {{"install"}}, false},
         {"the version", {{"--version"}}, true},
     }},
    {"node",
     {
         {"the version", {{"--version"}}, true},
         {"the version by its letter", {{"-v"}}, true},
         {"a script", {{"x.js"}}, false},
         {"code after the version", {{"--version"}, {"-e"}, {"x"}}, false},
         {"node alone", {}, false},
     }},
    {"ls",
     {
         {"flags and a glued value", {{"-la"}, {"--color=auto"}, {"x"}}, true},
         {"an unknown option", {{"--colr"}}, false},
         {"a pattern without a fixed start", {{"-d"}, open("*/")}, true},
         {"a pattern that looks like an option", {open("-*")}, true},
     }},
    {"head",
     {
         {"a count", {{"-5"}, {"f"}}, true},
         {"a value apart", {{"-n"}, {"3"}, open("*.md")}, true},
         {"a pattern as the value", {{"-n"}, open("*")}, true},
         {"a value missing", {{"-n"}}, false},
     }},
    {"grep",
     {
         {"a pattern and files", {{"-n"}, {"def"}, open("*.py")}, true},
         {"patterns from a file named \"--\"", {{"-f"}, {"--"}, {"x"}}, true},
         {"a context count", {{"-3"}, {"x"}}, true},
     }},
    {"echo",
     {
         {"every word is text", {{"-n"}, {"--output=x"}, {"-e"}}, true},
         {"a pattern", {open("*")}, true},
     }},
    {"printf", {{"every word is text", {{"--"}, {"%s"}, {"-v"}, open("*")}, true}}},
    {"true", {{"every word is text", {{"--help"}, {"x"}}, true}}},
    {"false", {{"every word is text", {{"--version"}}, true}}},
    {"wc",
     {
         {"lines of every file", {{"-l"}, open("*.py")}, true},
         {"names from a file", {{"--files0-from=list"}}, true},
         {"names from a file named \"--\"", {{"--files0-from"}, {"--"}, {"f"}}, true},
         {"an unknown option", {{"-x"}, {"f"}}, false},
     }},
    {"du",
     {
         {"a summary of everything", {{"-sh"}, open("*")}, true},
         {"a depth apart", {{"-d"}, {"1"}, {"."}}, true},
         {"a depth glued in a cluster", {{"-hd1"}}, true},
         {"--exclude takes \"--\"", {{"--exclude"}, {"--"}, {"--bogus"}}, false},
         {"an abbreviation", {{"--summ"}}, false},
     }},
    {"df",
     {
         {"sizes", {{"-hT"}, {"."}}, true},
         {"--output's fields only glued", {{"--output"}, {"source"}}, true},
         {"-t takes \"--\"", {{"-t"}, {"--"}, {"--bogus"}}, false},
     }},
    {"tr",
     {
         {"two sets", {{"-s"}, {"a-z"}, {"A-Z"}}, true},
         {"a set that looks like an option after \"--\"", {{"-d"}, {"--"}, {"-x"}}, true},
         {"an unknown option", {{"-x"}, {"a"}}, false},
     }},
    {"cat",
     {
         {"numbered lines", {{"-n"}, open("*")}, true},
         {"an unknown option", {{"--output=x"}, {"f"}}, false},
     }},
    {"cut",
     {
         {"a delimiter and fields", {{"-d,"}, {"-f"}, {"1,3"}, {"f.csv"}}, true},
         {"the delimiter \"-\" apart", {{"-d"}, {"-"}, {"-f1"}}, true},
         {"-d takes \"--\"", {{"-d"}, {"--"}, {"--bogus"}}, false},
         {"-d takes \"--\", then fields", {{"-d"}, {"--"}, {"-f1"}}, true},
     }},
    {"tail",
     {
         {"a count", {{"-20"}, {"log"}}, true},
         {"lines apart", {{"-n"}, {"+3"}, open("*.md")}, true},
         {"following", {{"-f"}, {"log"}}, true},
         {"--follow's name only glued", {{"--follow"}, {"name"}}, true},
         {"--pid takes \"--\"", {{"--pid"}, {"--"}, {"--bogus"}}, false},
     }},
    {"stat",
     {
         {"a format apart", {{"-c"}, {"%n %s"}, open("*")}, true},
         {"a format that looks like an option", {{"--printf"}, {"--bogus"}, {"f"}}, true},
         {"-c takes \"--\"", {{"-c"}, {"--"}, {"--bogus"}}, false},
     }},
    {"file",
     {
         {"brief and mime", {{"-bi"}, {"f"}}, true},
         {"compiling a magic file", {{"-C"}}, false},
         {"-m takes \"--\", and -C is an option again", {{"-m"}, {"--"}, {"-C"}}, false},
         {"a pattern with a fixed start", {fixed("src/*")}, true},
         {"a pattern that may become -C", {open("*")}, false},
         {"any pattern after \"--\"", {{"--"}, open("*")}, true},
     }},
    {"rg",
     {
         {"a pattern and a folder", {{"-n"}, {"def"}, {"src"}}, true},
         {"-e takes \"--\", and --pre is an option again", {{"-e"}, {"--"}, {"--pre=p"}, {"x"}}, false},
         {"--pre", {{"--pre"}, {"p"}, {"x"}}, false},
         {"-z in a cluster", {{"-nz"}, {"x"}}, false},
         {"a glob as a value", {{"-g"}, {"*.py"}, {"x"}}, true},
         {"a pattern that may become --pre", {{"x"}, open("*")}, false},
     }},
    {"which",
     {
         {"every match", {{"-a"}, {"ls"}}, true},
         {"an unknown option", {{"--skip-alias"}, {"ls"}}, false},
     }},
    {"pwd",
     {
         {"the physical folder", {{"-P"}}, true},
         {"no operand", {{"x"}}, false},
     }},
    {"uname", {{"all", {{"-a"}}, true}, {"no operand", {{"x"}}, false}}},
    {"whoami", {{"alone", {}, true}, {"no operand", {{"x"}}, false}}},
    {"sw_vers",
     {
         {"one value", {{"-productVersion"}}, true},
         {"no operand", {{"x"}}, false},
         {"an unknown option", {{"-p"}}, false},
     }},
    {"pmset",
     {
         {"settings read", {{"-g"}}, true},
         {"settings written", {{"sleep"}, {"0"}}, false},
     }},
    {"pnpm",
     {
         {"test", {{"test"}}, true},
         {"a filter apart", {{"test"}, {"--filter"}, {"pkg"}}, true},
         {"--filter takes \"--\"", {{"test"}, {"--filter"}, {"--"}, {"--script-shell=p"}}, false},
         {"install", {{"install"}}, false},
         {"the version", {{"--version"}}, true},
     }},
    {"yarn",
     {
         {"test", {{"test"}, {"--silent"}}, true},
         {"words for the script", {{"test"}, {"--"}, {"--watch"}}, true},
         {"an unknown option", {{"test"}, {"--cwd"}, {"x"}}, false},
         {"add", {{"add"}, {"x"}}, false},
     }},
    {"python",
     {{"the version", {{"--version"}}, true},
      {"the version by its letter", {{"-V"}}, true},
      {"-v is verbose and runs the prompt", {{"-v"}}, false},
      {"code", {{"-c"}, {"x"}}, false}}},
    {"python3", {{"the version", {{"--version"}}, true}, {"a script", {{"x.py"}}, false}}},
};

TEST(ProgramTables, ReadEachProgramsWordsByItsGrammar) {
    // A program added to the tables comes with its rows here.
    for (const ProgramGrammar* table : program_grammars())
        EXPECT_TRUE(std::any_of(std::begin(k_programs), std::end(k_programs),
                                [&](const ProgramCases& program) { return program.program == table->name; }))
            << table->name << " has no rows";
    for (const ProgramCases& program : k_programs) {
        const ProgramGrammar* table = find_program_grammar(program.program);
        ASSERT_NE(table, nullptr) << program.program;
        for (const GrammarCase& c : program.cases) {
            SCOPED_TRACE(std::string(program.program) + ": " + c.desc);
            EXPECT_EQ(fits_grammar(*table, c.arguments), c.fits);
        }
    }
}

} // namespace
} // namespace kelo
