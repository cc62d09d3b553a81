// The programs the exec policy lets run without a card, each with the one
// table of how it reads its words (option_grammar). A program that is not
// here always gets a card unless the user approved the command before.
#pragma once

#include <span>
#include <string_view>

#include "runtime_kernel/option_grammar.h"

namespace kelo {

// The table of a lower-cased program name; null when it has none.
const ProgramGrammar* find_program_grammar(std::string_view program);

// Every table, in no particular order.
std::span<const ProgramGrammar* const> program_grammars();

} // namespace kelo
