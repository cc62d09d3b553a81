// The built-in router: the file, open, media, memory, note, system and status tools
// that Kelo carries out itself, filed into the dispatch entry's table.
#pragma once

namespace kelo {

// Registers the router's tools (install_builtin_tools calls it). Tools of
// the catalogue that are carried elsewhere are not filed here; calling it
// again changes nothing.
void install_router_tools();

} // namespace kelo
