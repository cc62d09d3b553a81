// One table per program: the options it may be given without a card (any
// other asks), how each takes its value, its subcommands and operands, and
// where file name patterns may stand. Adding a program is one table here
// and one line in k_tables.
//
// Patterns (file name globs such as `*.py`) become names nobody has seen;
// one that may match a name beginning with '-' may become any option:
//  - Anywhere: no option of the program writes, runs or sends, so any name
//    is harmless: ls, wc, du, df, tr, cat, cut, head, tail, stat, which,
//    uname, whoami, pwd, echo, printf, true, false. grep too: a file named
//    "-f..." or "--file=..." makes it read its patterns from a file, and
//    "-r" makes it read a whole tree, but grep only ever reads and prints.
//  - FixedOperands: an option-looking name could write or run something
//    (sort -o, find -delete, date -s, file -C, git's --output, rg --pre),
//    but a pattern whose names all begin with a fixed text that is no
//    option is only more operands.
//  - Never: the operands are a script (sed), an output file (uniq's second)
//    or URLs (curl), or go to a program the package tool runs.
#include "runtime_kernel/program_tables.h"

#include <algorithm>

#include "runtime_kernel/curl_table.h"
#include "runtime_kernel/git_table.h"
#include "runtime_kernel/sed_script.h"

namespace kelo {

namespace {

bool never(std::string_view) { return false; }
bool saw_version(const Reading& reading) { return reading.saw("version"); }

// ls, wc, du, df, tr, cat, cut, head, tail, stat (GNU coreutils).

constexpr Option k_ls_options[] = {
    flag('a', "all"), flag('A', "almost-all"), flag("author"), flag('b', "escape"), valued("block-size"),
    flag('B', "ignore-backups"), flag('c'), flag('C'), glued("color"), flag('d', "directory"), flag('D', "dired"),
    flag('f'), flag('F'), glued("classify"), flag("file-type"), valued("format"), flag("full-time"), flag('g'),
    flag("group-directories-first"), flag('G', "no-group"), flag('h', "human-readable"), flag("si"),
    flag('H', "dereference-command-line"), flag("dereference-command-line-symlink-to-dir"), valued("hide"),
    glued("hyperlink"), valued("indicator-style"), flag('i', "inode"), valued('I', "ignore"),
    flag('k', "kibibytes"), flag('l'), flag('L', "dereference"), flag('m'), flag('n', "numeric-uid-gid"),
    flag('N', "literal"), flag('o'), flag('p'), flag('q', "hide-control-chars"), flag("show-control-chars"),
    flag('Q', "quote-name"), valued("quoting-style"), flag('r', "reverse"), flag('R', "recursive"),
    flag('s', "size"), flag('S'), valued("sort"), valued("time"), valued("time-style"), flag('t'),
    valued('T', "tabsize"), flag('u'), flag('U'), flag('v'), valued('w', "width"), flag('x'), flag('X'),
    flag('Z', "context"), flag("zero"), flag('1'), flag("help"), flag("version"),
};

constexpr Option k_wc_options[] = {
    flag('c', "bytes"), flag('m', "chars"), flag('l', "lines"), valued("files0-from"),
    flag('L', "max-line-length"), flag('w', "words"), flag("help"), flag("version"),
};

constexpr Option k_du_options[] = {
    flag('0', "null"), flag('a', "all"), flag("apparent-size"), valued('B', "block-size"), flag('b', "bytes"),
    flag('c', "total"), flag('D', "dereference-args"), valued('d', "max-depth"), valued("files0-from"), flag('H'),
    flag('h', "human-readable"), flag("inodes"), flag('k'), flag('L', "dereference"), flag('l', "count-links"),
    flag('m'), flag('P', "no-dereference"), flag('S', "separate-dirs"), flag("si"), flag('s', "summarize"),
    valued('t', "threshold"), glued("time"), valued("time-style"), valued('X', "exclude-from"), valued("exclude"),
    flag('x', "one-file-system"), flag("help"), flag("version"),
};

constexpr Option k_df_options[] = {
    flag('a', "all"), valued('B', "block-size"), flag('h', "human-readable"), flag('H', "si"),
    flag('i', "inodes"), flag('k'), flag('l', "local"), flag("no-sync"), glued("output"),
    flag('P', "portability"), flag("sync"), flag("total"), valued('t', "type"), flag('T', "print-type"),
    valued('x', "exclude-type"), flag('v'), flag("help"), flag("version"),
};

constexpr Option k_tr_options[] = {
    flag('C', "complement"), flag('c'), flag('d', "delete"), flag('s', "squeeze-repeats"),
    flag('t', "truncate-set1"), flag("help"), flag("version"),
};

constexpr Option k_cat_options[] = {
    flag('A', "show-all"), flag('b', "number-nonblank"), flag('e'), flag('E', "show-ends"), flag('n', "number"),
    flag('s', "squeeze-blank"), flag('t'), flag('T', "show-tabs"), flag('u'), flag('v', "show-nonprinting"),
    flag("help"), flag("version"),
};

constexpr Option k_cut_options[] = {
    valued('b', "bytes"), valued('c', "characters"), valued('d', "delimiter"), valued('f', "fields"), flag('n'),
    flag("complement"), flag('s', "only-delimited"), valued("output-delimiter"), flag('z', "zero-terminated"),
    flag("help"), flag("version"),
};

constexpr Option k_head_options[] = {
    valued('c', "bytes"), valued('n', "lines"), flag('q', "quiet"), flag("silent"), flag('v', "verbose"),
    flag('z', "zero-terminated"), flag("help"), flag("version"),
};

// -f follows the file until the time limit ends the command.
constexpr Option k_tail_options[] = {
    valued('c', "bytes"), flag('f'), glued("follow"), flag('F'), valued('n', "lines"),
    valued("max-unchanged-stats"), valued("pid"), flag('q', "quiet"), flag("silent"), flag("retry"),
    valued('s', "sleep-interval"), flag('v', "verbose"), flag('z', "zero-terminated"), flag("help"),
    flag("version"),
};

constexpr Option k_stat_options[] = {
    flag('L', "dereference"), flag('f', "file-system"), valued("cached"), valued('c', "format"), valued("printf"),
    flag('t', "terse"), flag("help"), flag("version"),
};

// GNU grep: it only reads (see above).
constexpr Option k_grep_options[] = {
    flag('E', "extended-regexp"), flag('F', "fixed-strings"), flag('G', "basic-regexp"), flag('P', "perl-regexp"),
    valued('e', "regexp"), valued('f', "file"), flag('i', "ignore-case"), flag('y'), flag("no-ignore-case"),
    flag('w', "word-regexp"), flag('x', "line-regexp"), flag('z', "null-data"), flag('s', "no-messages"),
    flag('v', "invert-match"), flag('V', "version"), flag("help"), valued('m', "max-count"),
    flag('b', "byte-offset"), flag('n', "line-number"), flag("line-buffered"), flag('H', "with-filename"),
    flag('h', "no-filename"), valued("label"), flag('o', "only-matching"), flag('q', "quiet"), flag("silent"),
    valued("binary-files"), flag('a', "text"), flag('I'), valued('d', "directories"), valued('D', "devices"),
    flag('r', "recursive"), flag('R', "dereference-recursive"), valued("include"), valued("exclude"),
    valued("exclude-from"), valued("exclude-dir"), flag('L', "files-without-match"),
    flag('l', "files-with-matches"), flag('c', "count"), flag('T', "initial-tab"), flag('Z', "null"),
    valued('B', "before-context"), valued('A', "after-context"), valued('C', "context"),
    valued("group-separator"), flag("no-group-separator"), glued("color"), glued("colour"), flag('U', "binary"),
};

// sort -o and --compress-program are not here, nor -T: it writes its
// temporary files into a folder of the caller's choice.
constexpr Option k_sort_options[] = {
    flag('b', "ignore-leading-blanks"), flag('d', "dictionary-order"), flag('f', "ignore-case"),
    flag('g', "general-numeric-sort"), flag('i', "ignore-nonprinting"), flag('M', "month-sort"),
    flag('h', "human-numeric-sort"), flag('n', "numeric-sort"), flag('R', "random-sort"), valued("random-source"),
    flag('r', "reverse"), valued("sort"), flag('V', "version-sort"), valued("batch-size"), flag('c'), flag('C'),
    glued("check"), flag("debug"), valued("files0-from"), valued('k', "key"), flag('m', "merge"),
    flag('s', "stable"), valued('S', "buffer-size"), valued('t', "field-separator"), valued("parallel"),
    flag('u', "unique"), flag('z', "zero-terminated"), flag("help"), flag("version"),
};

// uniq's second operand is a file it writes.
constexpr Option k_uniq_options[] = {
    flag('c', "count"), flag('d', "repeated"), flag('D'), glued("all-repeated"), valued('f', "skip-fields"),
    glued("group"), flag('i', "ignore-case"), valued('s', "skip-chars"), flag('u', "unique"),
    flag('z', "zero-terminated"), valued('w', "check-chars"), flag("help"), flag("version"),
};

bool at_most_one_operand(const Reading& reading) { return reading.operands.size() <= 1; }

// sed: no -i, no -f (a script nobody has seen); each script is read for the
// commands that write or run (sed_script).
bool sed_script_is_plain(std::string_view script) { return !sed_script_writes(script); }

constexpr Option k_sed_options[] = {
    flag('n', "quiet"), flag("silent"), flag("debug"), valued('e', "expression", sed_script_is_plain),
    flag("follow-symlinks"), valued('l', "line-length"), flag("posix"), flag('E'), flag('r', "regexp-extended"),
    flag('s', "separate"), flag("sandbox"), flag('u', "unbuffered"), flag('z', "null-data"),
    flag("zero-terminated"), flag("help"), flag("version"),
};

// Without -e the first operand is the script.
bool sed_script_operand_is_plain(const Reading& reading) {
    return reading.saw("expression") || reading.operands.empty() || sed_script_is_plain(reading.operands.front());
}

// date: no -s; an operand that is not "+FORMAT" sets the clock.
constexpr Option k_date_options[] = {
    valued('d', "date"), flag("debug"), valued('f', "file"), glued('I', "iso-8601"), flag("resolution"),
    flag('R', "rfc-email"), valued("rfc-3339"), valued('r', "reference"), flag('u', "utc"), flag("universal"),
    flag("help"), flag("version"),
};

bool is_format(std::string_view operand) { return operand.starts_with('+'); }

// file: no -C, which compiles a magic file into the current folder.
constexpr Option k_file_options[] = {
    flag("help"), flag('v', "version"), valued('m', "magic-file"), flag('z', "uncompress"),
    flag('Z', "uncompress-noreport"), flag('b', "brief"), flag('c', "checking-printout"), valued('e', "exclude"),
    valued("exclude-quiet"), valued('f', "files-from"), valued('F', "separator"), flag('i', "mime"), flag("apple"),
    flag("extension"), flag("mime-type"), flag("mime-encoding"), flag('k', "keep-going"), flag('l', "list"),
    flag('L', "dereference"), flag('h', "no-dereference"), flag('n', "no-buffer"), flag('N', "no-pad"),
    flag('0', "print0"), flag('p', "preserve-date"), valued('P', "parameter"), flag('r', "raw"),
    flag('s', "special-files"), flag('S', "no-sandbox"), flag('d', "debug"),
};

// find's options and tests; none of its actions that delete, run or write
// files (-delete, -exec, -execdir, -ok, -okdir, -fprint, -fprint0,
// -fprintf, -fls).
constexpr Option k_find_options[] = {
    flag('\0', "H"), flag("L"), flag("P"), valued("D"), flag("O0"), flag("O1"), flag("O2"), flag("O3"),
    flag("print"), flag("print0"), valued("printf"), flag("ls"), flag("prune"), flag("quit"), flag("true"),
    flag("false"), flag("empty"), flag("executable"), flag("readable"), flag("writable"), flag("nouser"),
    flag("nogroup"), flag("depth"), flag("d"), flag("mount"), flag("xdev"), flag("noleaf"), flag("follow"),
    flag("daystart"), flag("ignore_readdir_race"), flag("noignore_readdir_race"), flag("not"), flag("a"),
    flag("and"), flag("o"), flag("or"), flag("help"), flag("version"), flag("warn"), flag("nowarn"),
    valued("maxdepth"), valued("mindepth"), valued("name"), valued("iname"), valued("path"), valued("ipath"),
    valued("wholename"), valued("iwholename"), valued("lname"), valued("ilname"), valued("regex"),
    valued("iregex"), valued("regextype"), valued("type"), valued("xtype"), valued("size"), valued("perm"),
    valued("user"), valued("group"), valued("uid"), valued("gid"), valued("links"), valued("inum"),
    valued("samefile"), valued("newer"), valued("anewer"), valued("cnewer"), valued("newermt"), valued("newerct"),
    valued("newerat"), valued("newermm"), valued("mtime"), valued("mmin"), valued("atime"), valued("amin"),
    valued("ctime"), valued("cmin"), valued("used"), valued("fstype"), valued("context"), valued("files0-from"),
};

// ripgrep: no --pre (and --pre-glob), --hostname-bin or -z/--search-zip,
// which run other programs.
constexpr Option k_rg_options[] = {
    valued('e', "regexp"), valued('f', "file"), valued('g', "glob"), valued("iglob"), valued('t', "type"),
    valued('T', "type-not"), valued("type-add"), valued("type-clear"), valued('A', "after-context"),
    valued('B', "before-context"), valued('C', "context"), valued('m', "max-count"), valued('d', "max-depth"),
    valued("max-depth"), valued('M', "max-columns"), valued('j', "threads"), valued("color"), valued("colors"),
    valued('E', "encoding"), valued("engine"), valued("sort"), valued("sortr"), valued('r', "replace"),
    valued("path-separator"), valued("context-separator"), valued("field-match-separator"),
    valued("field-context-separator"), valued("max-filesize"), valued("ignore-file"), flag('i', "ignore-case"),
    flag('S', "smart-case"), flag('s', "case-sensitive"), flag('w', "word-regexp"), flag('x', "line-regexp"),
    flag('v', "invert-match"), flag('F', "fixed-strings"), flag('n', "line-number"), flag('N', "no-line-number"),
    flag('H', "with-filename"), flag('I', "no-filename"), flag('c', "count"), flag("count-matches"),
    flag('l', "files-with-matches"), flag("files"), flag("files-without-match"), flag('o', "only-matching"),
    flag('u', "unrestricted"), flag('.', "hidden"), flag("no-ignore"), flag("no-ignore-vcs"),
    flag("no-ignore-dot"), flag("no-ignore-global"), flag("no-ignore-parent"), flag('L', "follow"),
    flag('U', "multiline"), flag("multiline-dotall"), flag('P', "pcre2"), flag("json"), flag("vimgrep"),
    flag("heading"), flag("no-heading"), flag('p', "pretty"), flag("trim"), flag("column"),
    flag('b', "byte-offset"), flag('0', "null"), flag("null-data"), flag('a', "text"), flag("binary"),
    flag("stats"), flag("debug"), flag("no-messages"), flag('q', "quiet"), flag("type-list"), flag('h', "help"),
    flag('V', "version"), flag("sort-files"), flag("crlf"), flag("line-buffered"), flag("block-buffered"),
    flag("passthru"), flag("no-config"), flag("one-file-system"), flag("glob-case-insensitive"),
    flag("no-unicode"),
};

// echo, printf, true and false are the shell's own: every word is text.
// pwd, uname and whoami take no operands; which names programs.

constexpr Option k_pwd_options[] = {flag('L'), flag('P')};

constexpr Option k_uname_options[] = {
    flag('a', "all"), flag('s', "kernel-name"), flag('n', "nodename"), flag('r', "kernel-release"),
    flag('v', "kernel-version"), flag('m', "machine"), flag('p', "processor"), flag('i', "hardware-platform"),
    flag('o', "operating-system"), flag("help"), flag("version"),
};

constexpr Option k_whoami_options[] = {flag("help"), flag("version")};

constexpr Option k_which_options[] = {flag('a'), flag('s')};

// macOS: sw_vers only reports; pmset only with -g, which reads settings.
constexpr Option k_sw_vers_options[] = {
    flag("productName"), flag("productVersion"), flag("productVersionExtra"), flag("buildVersion"),
};

constexpr Option k_pmset_options[] = {flag('g')};

bool pmset_gets(const Reading& reading) { return reading.saw("g"); }

// The package tools run the project's own scripts: `cargo test`, `cargo
// check`, `npm test`, the npm replay scripts, `pnpm test`, `yarn test`, and
// each tool's --version. The words after "--" go to the test binary or the
// script. Not here: settings that name a program, a module, a settings file
// or another project (cargo --config, -Z, --manifest-path, --target-dir;
// npm's --script-shell, --node-options, --userconfig, ...).

constexpr Option k_cargo_options[] = {
    flag("version"), flag('q', "quiet"), flag('v', "verbose"), valued("color"), flag("frozen"), flag("locked"),
    flag("offline"),
};

constexpr Option k_cargo_build_options[] = {
    valued('p', "package"), flag("workspace"), flag("all"), valued("exclude"), flag("lib"), flag("bins"),
    {0, "bin", Takes::NextUnlessOption}, flag("examples"), {0, "example", Takes::NextUnlessOption},
    flag("tests"), {0, "test", Takes::NextUnlessOption}, flag("benches"), {0, "bench", Takes::NextUnlessOption},
    flag("all-targets"), valued('F', "features"), flag("all-features"), flag("no-default-features"),
    valued("target"), flag('r', "release"), valued("profile"), valued('j', "jobs"), flag("keep-going"),
    valued("message-format"), flag('q', "quiet"), flag('v', "verbose"), valued("color"), flag("frozen"),
    flag("locked"), flag("offline"), flag("ignore-rust-version"), flag("future-incompat-report"),
    flag("no-run"), flag("no-fail-fast"), flag("doc"),
};

constexpr Command k_cargo_commands[] = {
    {"test", {.options = k_cargo_build_options, .hands_on_after_end = true}},
    {"check", {.options = k_cargo_build_options}},
};

constexpr Option k_npm_options[] = {
    flag('v', "version"), flag('s', "silent"), flag('q', "quiet"), flag('d'), valued("loglevel"), flag("if-present"),
    flag("workspaces"), flag("ws"), valued("workspace"), flag("include-workspace-root"), flag("ignore-scripts"),
    flag("foreground-scripts"), flag("offline"), flag("prefer-offline"), flag("no-color"),
};

constexpr Level k_npm_script{.options = k_npm_options, .hands_on_after_end = true};

constexpr Command k_npm_run_scripts[] = {
    {"test", k_npm_script},
    {"replay:ui", k_npm_script},
    {"replay:ui:browser", k_npm_script},
    {"replay:ui:static", k_npm_script},
};

constexpr Command k_npm_commands[] = {
    {"test", k_npm_script},
    {"run", {.options = k_npm_options, .commands = k_npm_run_scripts, .command_required = true}},
};

constexpr Option k_pnpm_options[] = {
    flag("version"), flag('s', "silent"), flag("if-present"), flag('r', "recursive"), valued("filter"),
    flag("parallel"), flag("stream"), valued("reporter"), flag("no-color"), flag('w', "workspace-root"),
    valued("loglevel"), flag("aggregate-output"),
};

constexpr Command k_pnpm_commands[] = {
    {"test", {.options = k_pnpm_options, .hands_on_after_end = true}},
};

constexpr Option k_yarn_options[] = {
    flag("version"), flag('s', "silent"), flag("verbose"), flag("offline"), flag("no-progress"),
    flag("non-interactive"),
};

constexpr Command k_yarn_commands[] = {
    {"test", {.options = k_yarn_options, .hands_on_after_end = true}},
};

// node and python only tell their version: any other word would run code
// (python's -v is verbose, its -V the version).
constexpr Option k_node_version[] = {flag('v', "version")};
constexpr Option k_python_version[] = {flag('V', "version")};

constexpr Level k_node_level{.options = k_node_version, .operand_ok = never, .check = saw_version};
constexpr Level k_python_level{.options = k_python_version, .operand_ok = never, .check = saw_version};

constexpr ProgramGrammar k_ls{"ls", Syntax::Getopt, Patterns::Anywhere, {.options = k_ls_options}};
constexpr ProgramGrammar k_wc{"wc", Syntax::Getopt, Patterns::Anywhere, {.options = k_wc_options}};
constexpr ProgramGrammar k_du{"du", Syntax::Getopt, Patterns::Anywhere, {.options = k_du_options}};
constexpr ProgramGrammar k_df{"df", Syntax::Getopt, Patterns::Anywhere, {.options = k_df_options}};
constexpr ProgramGrammar k_tr{"tr", Syntax::Getopt, Patterns::Anywhere, {.options = k_tr_options}};
constexpr ProgramGrammar k_cat{"cat", Syntax::Getopt, Patterns::Anywhere, {.options = k_cat_options}};
constexpr ProgramGrammar k_cut{"cut", Syntax::Getopt, Patterns::Anywhere, {.options = k_cut_options}};
constexpr ProgramGrammar k_head{"head", Syntax::Getopt, Patterns::Anywhere, {.options = k_head_options, .counts = true}};
constexpr ProgramGrammar k_tail{"tail", Syntax::Getopt, Patterns::Anywhere, {.options = k_tail_options, .counts = true}};
constexpr ProgramGrammar k_stat{"stat", Syntax::Getopt, Patterns::Anywhere, {.options = k_stat_options}};
constexpr ProgramGrammar k_grep{"grep", Syntax::Getopt, Patterns::Anywhere, {.options = k_grep_options, .counts = true}};
constexpr ProgramGrammar k_sort{"sort", Syntax::Getopt, Patterns::FixedOperands, {.options = k_sort_options}};
constexpr ProgramGrammar k_uniq{"uniq", Syntax::Getopt, Patterns::Never,
                                {.options = k_uniq_options, .check = at_most_one_operand}};
constexpr ProgramGrammar k_sed{"sed", Syntax::Getopt, Patterns::Never,
                               {.options = k_sed_options, .check = sed_script_operand_is_plain}};
constexpr ProgramGrammar k_date{"date", Syntax::Getopt, Patterns::FixedOperands,
                                {.options = k_date_options, .operand_ok = is_format}};
constexpr ProgramGrammar k_file{"file", Syntax::Getopt, Patterns::FixedOperands, {.options = k_file_options}};
constexpr ProgramGrammar k_find{"find", Syntax::SingleDash, Patterns::FixedOperands, {.options = k_find_options}};
constexpr ProgramGrammar k_rg{"rg", Syntax::Getopt, Patterns::FixedOperands, {.options = k_rg_options}};
constexpr ProgramGrammar k_echo{"echo", Syntax::Free, Patterns::Anywhere, {}};
constexpr ProgramGrammar k_printf{"printf", Syntax::Free, Patterns::Anywhere, {}};
constexpr ProgramGrammar k_true{"true", Syntax::Free, Patterns::Anywhere, {}};
constexpr ProgramGrammar k_false{"false", Syntax::Free, Patterns::Anywhere, {}};
constexpr ProgramGrammar k_pwd{"pwd", Syntax::Getopt, Patterns::Anywhere, {.options = k_pwd_options, .operand_ok = never}};
constexpr ProgramGrammar k_uname{"uname", Syntax::Getopt, Patterns::Anywhere,
                                 {.options = k_uname_options, .operand_ok = never}};
constexpr ProgramGrammar k_whoami{"whoami", Syntax::Getopt, Patterns::Anywhere,
                                  {.options = k_whoami_options, .operand_ok = never}};
constexpr ProgramGrammar k_which{"which", Syntax::Getopt, Patterns::Anywhere, {.options = k_which_options}};
constexpr ProgramGrammar k_sw_vers{"sw_vers", Syntax::SingleDash, Patterns::Never,
                                   {.options = k_sw_vers_options, .operand_ok = never}};
constexpr ProgramGrammar k_pmset{"pmset", Syntax::Getopt, Patterns::Never, {.options = k_pmset_options, .check = pmset_gets}};
constexpr ProgramGrammar k_cargo{"cargo", Syntax::Getopt, Patterns::Never,
                                 {.options = k_cargo_options, .commands = k_cargo_commands, .check = saw_version}};
constexpr ProgramGrammar k_npm{"npm", Syntax::Getopt, Patterns::Never,
                               {.options = k_npm_options, .commands = k_npm_commands, .check = saw_version}};
constexpr ProgramGrammar k_pnpm{"pnpm", Syntax::Getopt, Patterns::Never,
                                {.options = k_pnpm_options, .commands = k_pnpm_commands, .check = saw_version}};
constexpr ProgramGrammar k_yarn{"yarn", Syntax::Getopt, Patterns::Never,
                                {.options = k_yarn_options, .commands = k_yarn_commands, .check = saw_version}};
constexpr ProgramGrammar k_node{"node", Syntax::Getopt, Patterns::Never, k_node_level};
constexpr ProgramGrammar k_python{"python", Syntax::Getopt, Patterns::Never, k_python_level};
constexpr ProgramGrammar k_python3{"python3", Syntax::Getopt, Patterns::Never, k_python_level};

const ProgramGrammar* const k_tables[] = {
    &k_ls,   &k_wc,     &k_du,    &k_df,     &k_tr,   &k_cat,  &k_cut,    &k_head,     &k_tail,  &k_stat,
    &k_grep, &k_sort,   &k_uniq,  &k_sed,    &k_date, &k_file, &k_find,   &k_rg,       &k_echo,  &k_printf,
    &k_true, &k_false,  &k_pwd,   &k_uname,  &k_whoami, &k_which, &k_sw_vers, &k_pmset, &k_cargo, &k_npm,
    &k_pnpm, &k_yarn,   &k_node,  &k_python, &k_python3, &git_table(), &curl_table(),
};

} // namespace

const ProgramGrammar* find_program_grammar(std::string_view program) {
    const auto found = std::find_if(std::begin(k_tables), std::end(k_tables),
                                    [&](const ProgramGrammar* table) { return table->name == program; });
    return found == std::end(k_tables) ? nullptr : *found;
}

std::span<const ProgramGrammar* const> program_grammars() { return k_tables; }

} // namespace kelo
