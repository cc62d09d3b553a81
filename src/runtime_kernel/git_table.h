// git's table for the exec policy: the global options that may come before
// the subcommand, and the subcommands that only read (and `commit`), each
// with the options it may be given.
#pragma once

#include "runtime_kernel/option_grammar.h"

namespace kelo {

const ProgramGrammar& git_table();

} // namespace kelo
