// Only the global options listed here may come before the subcommand, so
// the subcommand is always the first word after them: one that takes a
// value (--shallow-file, --git-dir, -c, --exec-path, --config-env, ...) is
// not here, nor -C with a pattern. Each value option is listed with how git
// takes its value (checked against git 2.39): a value option takes the next
// word even when it is "--" or "-l", so `git branch --format -l NAME`
// creates a branch. Not here anywhere: --output, --ext-diff, --textconv,
// grep's -O/--open-files-in-pager, --show-signature (they write files or run
// programs), and every subcommand that changes the repository or reaches
// another one, but for `commit`. Long options count only whole, as for
// every table.
#include "runtime_kernel/git_table.h"

#include <algorithm>
#include <array>
#include <initializer_list>

namespace kelo {

namespace {

// Lays option tables end to end at compile time, keeping their order and the order within each.
// The sizes come from the argument types, which is why the tables joined here are made with
// std::to_array and the others can stay plain arrays. At least one part is needed: a sum over no
// sizes does not compile.
template <size_t... Sizes>
constexpr auto joined(const std::array<Option, Sizes>&... parts) {
    std::array<Option, (Sizes + ...)> all{};
    // The comma fold below runs its parts from left to right, so each copy starts where the last
    // one ended. For k_shortlog the 6 own options fill places 0 to 5, `at` becomes 6, and
    // k_revision starts there.
    size_t at = 0;
    ((std::copy(parts.begin(), parts.end(), all.begin() + static_cast<std::ptrdiff_t>(at)), at += Sizes), ...);
    return all;
}

// Names are given without dashes. An option that has only a letter is asked for by that letter, as
// tag_lists does with "n".
bool saw_any(const Reading& reading, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view name) { return reading.saw(name); });
}

// `git branch NAME` and `git tag NAME` create; with a listing option the
// names are patterns to list.
bool branch_lists(const Reading& reading) {
    // `git branch -a` has no operand and passes; `git branch topic` has one and no listing option,
    // so it fails. Options such as -a, -r or -v do not turn a name into a pattern here, so they
    // are not in the list.
    return reading.operands.empty() ||
           saw_any(reading, {"list", "contains", "no-contains", "merged", "no-merged", "points-at"});
}

// As branch_lists, with "n" added because `git tag -n` lists too. Its number must be in the same
// word: in `git tag -n 5` the 5 is an operand, a pattern of names to list, and the command still
// passes.
bool tag_lists(const Reading& reading) {
    return reading.operands.empty() ||
           saw_any(reading, {"list", "n", "contains", "no-contains", "merged", "no-merged", "points-at"});
}

// Without one of these `git config NAME VALUE` sets; `git config NAME`
// alone reads.
bool config_reads(const Reading& reading) {
    // `git config user.name` has one operand and reads; `git config user.name X` has two and
    // fails. `git config --get NAME PATTERN` also has two, but --get makes it a read. The count
    // alone cannot tell a read from `git config --unset NAME`, so --unset must stay out of
    // k_config.
    return reading.operands.size() == 1 || saw_any(reading, {"get", "get-all", "get-regexp", "list", "get-urlmatch"});
}

// Before the subcommand.
constexpr Option k_global[] = {
    valued('C'), flag("no-pager"), flag('P'), flag("no-optional-locks"), flag("literal-pathspecs"),
    flag("glob-pathspecs"), flag("noglob-pathspecs"), flag("icase-pathspecs"), flag("no-replace-objects"),
    flag("version"),
};

// These entries serve diff, log, show, stash list, stash show and reflog alike, so one added here
// must only read under all of them. A glued option has its value in the same word or none: in `git
// diff --stat 80` the 80 is an operand, while `-S needle` takes the next word.
constexpr auto k_diff = std::to_array<Option>({
    flag('p', "patch"), flag('u'), flag('s', "no-patch"), flag("raw"), flag("patch-with-raw"),
    flag("patch-with-stat"), flag("numstat"), flag("shortstat"), flag("summary"), flag("name-only"),
    flag("name-status"), flag("check"), flag("full-index"), flag("binary"), flag("minimal"), flag("patience"),
    flag("histogram"), flag("no-renames"), flag("rename-empty"), flag("no-rename-empty"),
    glued('M', "find-renames"), glued('C', "find-copies"), flag("find-copies-harder"), glued('B', "break-rewrites"),
    flag('D', "irreversible-delete"), valued('l'), valued("diff-filter"), flag('R'), glued("relative"),
    flag("no-relative"), flag('a', "text"), flag("ignore-cr-at-eol"), flag("ignore-space-at-eol"),
    flag('b', "ignore-space-change"), flag('w', "ignore-all-space"), flag("ignore-blank-lines"),
    valued('I', "ignore-matching-lines"), valued("inter-hunk-context"), flag('W', "function-context"),
    flag("exit-code"), flag("quiet"), flag("no-ext-diff"), flag("no-textconv"), glued("ignore-submodules"),
    valued("src-prefix"), valued("dst-prefix"), flag("no-prefix"), valued("line-prefix"),
    flag("ita-invisible-in-index"), flag("ita-visible-in-index"), glued('U', "unified"), glued("stat"),
    valued("stat-width"), valued("stat-name-width"), valued("stat-count"), valued("stat-graph-width"),
    flag("compact-summary"), glued('X', "dirstat"), flag("cumulative"), glued("dirstat-by-file"), glued("color"),
    flag("no-color"), glued("color-moved"), flag("no-color-moved"), valued("color-moved-ws"),
    flag("no-color-moved-ws"), glued("word-diff"), valued("word-diff-regex"), glued("color-words"),
    flag("indent-heuristic"), flag("no-indent-heuristic"), valued("anchored"), valued("diff-algorithm"), flag('z'),
    glued("abbrev"), flag("no-abbrev"), valued('O'), valued("skip-to"), valued("rotate-to"), glued("submodule"),
    valued("ws-error-highlight"), flag("pickaxe-all"), flag("pickaxe-regex"), valued('S'), valued('G'),
    valued("find-object"), valued("output-indicator-new"), valued("output-indicator-old"),
    valued("output-indicator-context"),
});

// Shared by log, show, reflog, stash list, rev-list and shortlog, but not diff. In `git log
// --pretty oneline` the second word is a revision, so pretty is glued; `--since yesterday` does
// take its next word. No letter or long name here is also in k_diff, so a join of the two holds no
// rival entries.
constexpr auto k_revision = std::to_array<Option>({
    valued('n', "max-count"), valued("skip"), valued("since"), valued("after"), valued("until"), valued("before"),
    valued("since-as-filter"), valued("author"), valued("committer"), valued("grep"), glued("min-parents"),
    glued("max-parents"), flag("no-min-parents"), flag("no-max-parents"), valued("glob"), valued("exclude"),
    glued("branches"), glued("tags"), glued("remotes"), valued("encoding"), valued("date"), valued('L'),
    glued("pretty"), glued("format"), glued("decorate"), flag("no-decorate"), valued("decorate-refs"),
    valued("decorate-refs-exclude"), flag("clear-decorations"), glued("notes"), glued("show-notes"),
    flag("no-notes"), glued("no-walk"), flag("do-walk"), valued("diff-merges"), flag("no-diff-merges"),
    glued("expand-tabs"), flag("no-expand-tabs"), flag("all"), flag("all-match"), flag("invert-grep"),
    flag('i', "regexp-ignore-case"), flag("basic-regexp"), flag('E', "extended-regexp"), flag('F', "fixed-strings"),
    flag('P', "perl-regexp"), flag("remove-empty"), flag("merges"), flag("no-merges"), flag("first-parent"),
    flag("not"), flag("reflog"), flag("single-worktree"), flag("ignore-missing"), flag("cherry-mark"),
    flag("cherry-pick"), flag("left-only"), flag("right-only"), flag("cherry"), flag('g', "walk-reflogs"),
    flag("merge"), flag("boundary"), flag("simplify-by-decoration"), flag("full-history"), flag("dense"),
    flag("sparse"), flag("simplify-merges"), glued("ancestry-path"), flag("show-pulls"), flag("topo-order"),
    flag("date-order"), flag("author-date-order"), flag("reverse"), flag("oneline"), flag("abbrev-commit"),
    flag("no-abbrev-commit"), flag("relative-date"), flag("parents"), flag("children"), flag("left-right"),
    flag("graph"), glued("show-linear-break"), flag("cc"), flag('c'), flag('m'), flag("combined-all-paths"),
    flag("source"), flag("use-mailmap"), flag("mailmap"), flag("no-use-mailmap"), flag("no-mailmap"),
    flag("log-size"), flag("follow"), flag("full-diff"), flag('t'),
});

// -1, -2 and -3 choose a side of an unmerged file here, whereas `git log -3` limits the commits;
// the diff level therefore does not set counts. --no-index implies --exit-code, so two differing
// files end with status 1, which run_shell_answer reports as Failed.
constexpr auto k_diff_only = std::to_array<Option>({
    flag("cached"), flag("staged"), flag("no-index"), flag("merge-base"), flag('1', "base"), flag('2', "ours"),
    flag('3', "theirs"),
});

// Kept apart from k_revision so that log and shortlog do not take these too. rev-list gets no
// k_diff either: `git rev-list --stat HEAD` does not fit.
constexpr auto k_rev_list_only = std::to_array<Option>({
    flag("count"), flag("objects"), flag("objects-edge"), flag("no-object-names"), flag("timestamp"),
    flag("header"), flag("no-commit-header"), flag("in-commit-order"),
});

// -n is a plain flag here but takes a value in k_revision. Read the other way, `git shortlog -n
// WORD` would pass WORD off as a count instead of judging it as an option or operand. --committer
// differs in the same manner.
constexpr auto k_shortlog_only = std::to_array<Option>({
    flag('n', "numbered"), flag('s', "summary"), flag('e', "email"), flag('c', "committer"), glued('w'),
    valued("group"),
});

// -u is glued: `git status -uno` hides untracked files, but in `git status -u no` the second word
// is a path.
constexpr Option k_status[] = {
    flag('s', "short"), flag('b', "branch"), glued("porcelain"), flag("long"), flag('v', "verbose"),
    glued('u', "untracked-files"), glued("ignored"), glued("ignore-submodules"), flag('z'), glued("column"),
    flag("no-column"), flag("ahead-behind"), flag("no-ahead-behind"), flag("renames"), flag("no-renames"),
    glued("find-renames"), flag("show-stash"), flag("no-show-stash"),
};

// The one subcommand in the table meant to write to the repository. Case matters: -C reuses a
// message as it is and is listed, while -c opens an editor on it and is not. -m takes whatever
// follows, so in `git commit -m --amend` the last word is the message and nothing is amended.
constexpr Option k_commit[] = {
    valued('m', "message"), flag('a', "all"), flag('q', "quiet"), flag('v', "verbose"), flag('s', "signoff"),
    flag("no-signoff"), flag('n', "no-verify"), flag("verify"), flag("allow-empty"), flag("allow-empty-message"),
    flag("amend"), flag("no-edit"), valued('F', "file"), valued("author"), valued("date"), flag("dry-run"),
    flag("short"), flag("porcelain"), flag("long"), flag("branch"), glued('u', "untracked-files"),
    flag('o', "only"), flag('i', "include"), valued("cleanup"), valued("trailer"), valued("fixup"),
    valued("squash"), valued('C', "reuse-message"), flag("reset-author"), flag("status"), flag("no-status"),
    flag('z', "null"), valued("pathspec-from-file"), flag("pathspec-file-nul"), flag("no-gpg-sign"),
};

// The options that delete, rename, copy, force or set an upstream (-d, -m, -c, -f, -u) are left
// out, as a listing option beside them would satisfy branch_lists. `git branch --merged` alone
// means HEAD, but `git branch --merged main` takes main as its value; that is what NextUnlessLast
// is for, and main is then no operand.
constexpr Option k_branch[] = {
    flag('a', "all"), flag('r', "remotes"), flag('v', "verbose"), flag('l', "list"), flag("show-current"),
    {0, "merged", Takes::NextUnlessLast}, {0, "no-merged", Takes::NextUnlessLast},
    {0, "contains", Takes::NextUnlessLast}, {0, "no-contains", Takes::NextUnlessLast}, valued("points-at"),
    valued("sort"), valued("format"), glued("color"), flag("no-color"), glued("column"), flag("no-column"),
    glued("abbrev"), flag("no-abbrev"), flag('i', "ignore-case"), flag('q', "quiet"),
};

// -a, -s, -m, -d and -f, which create, delete or replace tags, are not listed, nor is -v, which
// runs a signature check.
constexpr Option k_tag[] = {
    flag('l', "list"), glued('n'), valued("sort"), {0, "contains", Takes::NextUnlessLast},
    {0, "no-contains", Takes::NextUnlessLast}, valued("points-at"), {0, "merged", Takes::NextUnlessLast},
    {0, "no-merged", Takes::NextUnlessLast}, valued("format"), glued("column"), flag("no-column"), glued("color"),
    flag("no-color"), flag('i', "ignore-case"),
};

// blame gives letters its own meaning, so it cannot share k_diff. Its -l is a flag for long
// hashes; with k_diff's entry, `git blame -l -- file` would lose the `--` as a value.
constexpr Option k_blame[] = {
    valued('L'), flag('w'), glued('M'), glued('C'), flag('s'), flag('e', "show-email"), flag('l'), flag('t'),
    flag('f', "show-name"), flag('n', "show-number"), flag('p', "porcelain"), flag("line-porcelain"),
    flag("incremental"), flag('c'), flag("root"), flag("show-stats"), valued("date"), valued("since"),
    flag("first-parent"), flag("reverse"), glued("abbrev"), flag("color-lines"), flag("color-by-age"),
    valued("ignore-rev"), valued("ignore-revs-file"), valued("contents"), flag("progress"), flag("no-progress"),
    flag("minimal"), flag('b'), flag("score-debug"), valued('S'), valued("encoding"),
};

// Glued entries such as since and until work only with `=` in rev-parse. --short is glued as well,
// so in `git rev-parse --short HEAD` HEAD is the revision and not a length. --parseopt and
// --sq-quote, which put the command to quite another use, are not listed.
constexpr Option k_rev_parse[] = {
    flag("show-toplevel"), flag("git-dir"), flag("absolute-git-dir"), flag("git-common-dir"), glued("abbrev-ref"),
    glued("short"), flag("verify"), flag('q', "quiet"), flag("is-inside-work-tree"), flag("is-inside-git-dir"),
    flag("is-bare-repository"), flag("is-shallow-repository"), flag("show-prefix"), flag("show-cdup"),
    flag("symbolic"), flag("symbolic-full-name"), flag("all"), glued("branches"), glued("tags"), glued("remotes"),
    glued("glob"), glued("exclude"), flag("sq"), valued("default"), valued("prefix"), valued("git-path"),
    glued("path-format"), flag("revs-only"), flag("no-revs"), flag("flags"), flag("no-flags"), flag("not"),
    flag("show-superproject-working-tree"), glued("show-object-format"), flag("local-env-vars"), glued("since"),
    glued("after"), glued("until"), glued("before"), glued("disambiguate"), flag("shared-index-path"),
    valued("resolve-git-dir"),
};

// -x and -X both take the next word, the first as a pattern and the second as a file of patterns:
// in `git ls-files -o -x build` build is no path to list.
constexpr Option k_ls_files[] = {
    flag('c', "cached"), flag('d', "deleted"), flag('m', "modified"), flag('o', "others"), flag('i', "ignored"),
    flag('s', "stage"), flag('u', "unmerged"), flag('k', "killed"), flag('z'), flag('t'), flag('v'), flag('f'),
    flag("directory"), flag("no-empty-directory"), flag("eol"), valued('x', "exclude"), valued('X', "exclude-from"),
    valued("exclude-per-directory"), flag("exclude-standard"), flag("error-unmatch"), valued("with-tree"),
    flag("full-name"), flag("recurse-submodules"), glued("abbrev"), flag("debug"), flag("deduplicate"),
    valued("format"), flag("sparse"), flag("resolve-undo"),
};

// -l shows sizes and takes no value, unlike the -l in k_diff.
constexpr Option k_ls_tree[] = {
    flag('d'), flag('r'), flag('t'), flag('l', "long"), flag('z'), flag("name-only"), flag("name-status"),
    flag("object-only"), flag("full-name"), flag("full-tree"), glued("abbrev"), valued("format"),
};

// --dirty and --broken may stand alone or carry a suffix in the same word, as in `--dirty=-wip`; a
// separate `-wip` would be read as options.
constexpr Option k_describe[] = {
    flag("all"), flag("tags"), flag("contains"), glued("abbrev"), valued("candidates"), flag("exact-match"),
    flag("debug"), flag("long"), valued("match"), valued("exclude"), flag("always"), flag("first-parent"),
    glued("dirty"), glued("broken"),
};

// Only the lower-case -o is listed, since -O opens a pager. After -e any word is the pattern: `git
// grep -e -O` searches for "-O".
constexpr Option k_grep[] = {
    valued('e'), valued('f'), flag('n', "line-number"), flag('i', "ignore-case"), flag('w', "word-regexp"),
    flag('v', "invert-match"), flag('l', "files-with-matches"), flag("name-only"), flag('L', "files-without-match"),
    flag('c', "count"), flag('h'), flag('H'), flag('E', "extended-regexp"), flag('F', "fixed-strings"),
    flag('G', "basic-regexp"), flag('P', "perl-regexp"), flag("cached"), flag("untracked"), flag("no-index"),
    flag("index"), flag("exclude-standard"), flag("no-exclude-standard"), valued('A', "after-context"),
    valued('B', "before-context"), valued('C', "context"), valued("max-depth"), flag('r', "recursive"),
    flag("no-recursive"), flag("heading"), flag("break"), flag('p', "show-function"), flag('W', "function-context"),
    flag("and"), flag("or"), flag("not"), valued("threads"), flag('q', "quiet"), flag('z', "null"), glued("color"),
    flag("no-color"), flag("column"), flag('o', "only-matching"), flag("full-name"), flag("all-match"),
    flag('a', "text"), flag('I'), flag("recurse-submodules"), valued("max-count"), valued('m'),
};

// -d only dereferences tags here, though it deletes in branch and tag. The length for --hash must
// be glued: in `--hash 8` the 8 is a pattern.
constexpr Option k_show_ref[] = {
    flag("head"), flag("heads"), flag("tags"), flag('d', "dereference"), glued('s', "hash"), glued("abbrev"),
    flag("verify"), flag('q', "quiet"),
};

// --textconv and --filters can run programs named in the configuration, and the --batch options
// read object names from standard input; none of them is listed.
constexpr Option k_cat_file[] = {
    flag('t'), flag('s'), flag('e'), flag('p'), flag("allow-unknown-type"), flag("use-mailmap"), flag("mailmap"),
};

constexpr Option k_config[] = {
    flag("get"), flag("get-all"), flag("get-regexp"), flag('l', "list"), flag("get-urlmatch"), flag("show-origin"),
    flag("show-scope"), flag("name-only"), flag('z', "null"), flag("global"), flag("system"), flag("local"),
    flag("worktree"), valued('f', "file"), valued("blob"), valued("type"), flag("bool"), flag("int"),
    flag("bool-or-int"), flag("path"), flag("expiry-date"), valued("default"), flag("includes"),
    flag("no-includes"), flag("fixed-value"),
};

// --shell, --perl, --python and --tcl only quote the output for that language; they run nothing.
constexpr Option k_for_each_ref[] = {
    valued("count"), valued("sort"), valued("format"), flag('s', "shell"), flag('p', "perl"), flag("python"),
    flag("tcl"), valued("points-at"), {0, "merged", Takes::NextUnlessLast}, {0, "no-merged", Takes::NextUnlessLast},
    {0, "contains", Takes::NextUnlessLast}, {0, "no-contains", Takes::NextUnlessLast}, flag("ignore-case"),
    glued("color"),
};

// --is-ancestor answers through its exit status, 1 meaning no, so run_shell_answer reports that
// plain answer as Failed.
constexpr Option k_merge_base[] = {
    flag('a', "all"), flag("octopus"), flag("independent"), flag("is-ancestor"), flag("fork-point"),
};

// With list, --expire only marks old missing worktrees as prunable; it removes nothing.
constexpr Option k_worktree_list[] = {
    flag('v', "verbose"), flag("porcelain"), flag('z'), valued("expire"),
};

// These come before a subcommand; `git remote` and `git remote -v` alone only list.
constexpr Option k_remote[] = {
    flag('v', "verbose"),
};

// --push prints the push URLs and pushes nothing.
constexpr Option k_remote_get_url[] = {
    flag("push"), flag("all"),
};

constexpr Option k_version[] = {flag("build-options")};

// log and its kin take the revision and the diff options.
constexpr auto k_log = joined(k_diff, k_revision);
// Without k_revision, `git diff --since=yesterday` does not fit.
constexpr auto k_diff_command = joined(k_diff, k_diff_only);
// rev-list refuses the display options among them, and stops there.
constexpr auto k_rev_list = joined(k_revision, k_rev_list_only);
// shortlog reads its own options first: -n, -c and --committer are its.
constexpr auto k_shortlog = joined(k_shortlog_only, k_revision);

// counts goes with the bare number git takes for a limit, as in `git log -5`. The reflog entry
// repeats these settings because it needs subcommands besides.
constexpr Level k_log_level{.options = k_log, .counts = true};

// list hands its options on to log and so shares its level, while show takes diff options only.
// push, pop, apply, drop and clear are absent, as each changes the stash or the working files.
constexpr Command k_stash_commands[] = {{"list", k_log_level}, {"show", {.options = k_diff}}};
// A first operand must be one of these, so `git reflog HEAD` does not fit although git would show
// it; `git reflog show HEAD` does. exists takes a ref and no options.
constexpr Command k_reflog_commands[] = {{"show", k_log_level}, {"exists", {}}};
// add, move, remove, prune, lock and the like change the worktrees, so list stands alone.
constexpr Command k_worktree_commands[] = {{"list", {.options = k_worktree_list}}};
// add, remove and set-url write the configuration, and update and show may contact the remote;
// none belongs here.
constexpr Command k_remote_commands[] = {{"get-url", {.options = k_remote_get_url}}};

// A subcommand absent here does not fit: for `git push`, changes_local_state returns true, the
// approval is kept under the whole text, and classify_command asks unless that very text was
// approved. An entry added here can thus run without a card. Designated fields must keep the order
// in which the type declares them.
constexpr Command k_git_commands[] = {
    {"status", {.options = k_status}},
    {"log", k_log_level},
    {"show", k_log_level},
    {"diff", {.options = k_diff_command}},
    {"blame", {.options = k_blame}},
    {"rev-parse", {.options = k_rev_parse}},
    {"ls-files", {.options = k_ls_files}},
    {"ls-tree", {.options = k_ls_tree}},
    {"grep", {.options = k_grep, .counts = true}},
    {"describe", {.options = k_describe}},
    {"shortlog", {.options = k_shortlog, .counts = true}},
    {"commit", {.options = k_commit}},
    {"branch", {.options = k_branch, .check = branch_lists}},
    {"tag", {.options = k_tag, .check = tag_lists}},
    {"remote", {.options = k_remote, .commands = k_remote_commands}},
    // `git stash` alone stashes; `git reflog` alone shows, but `git reflog
    // expire` and `delete` change it, so a first operand must be one of these.
    {"stash", {.commands = k_stash_commands, .command_required = true}},
    {"reflog", {.options = k_log, .commands = k_reflog_commands, .counts = true}},
    {"show-ref", {.options = k_show_ref}},
    {"cat-file", {.options = k_cat_file}},
    {"rev-list", {.options = k_rev_list, .counts = true}},
    {"config", {.options = k_config, .check = config_reads}},
    {"for-each-ref", {.options = k_for_each_ref}},
    {"worktree", {.commands = k_worktree_commands, .command_required = true}},
    {"merge-base", {.options = k_merge_base}},
    {"version", {.options = k_version}},
};

constexpr ProgramGrammar k_git{
    .name = "git",
    .syntax = Syntax::Getopt,
    .patterns = Patterns::FixedOperands,
    .level = {.options = k_global, .commands = k_git_commands},
};

} // namespace

// The reference stays valid for the whole run: the table is a constant with static storage, built
// at compile time, so other static data may use it during start-up.
const ProgramGrammar& git_table() { return k_git; }

} // namespace kelo
