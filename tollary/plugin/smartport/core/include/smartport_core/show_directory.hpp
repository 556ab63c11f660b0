#pragma once

// Show directories in the tree: /directory/shows/<name>.show holds the
// path of the show named name, and <show>/element_path the folder of its
// elements. Reads only; nothing is created. A name is one entry of its
// folder, whatever it holds: it never climbs out of it or into a subfolder.

#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin::smartport {

// The entry step of a directory name in its folder: every "/" spelled
// "_SLASH_" (the tree's spelling of a name with "/"); empty, naming no
// directory, for "." and "..".
std::string directory_step(std::string name);
// The text of /directory/shows/<name>.show; empty when it is missing.
std::string show_path_of_name(trevo::node const& settings, std::string const& name);
// The text of <show>/element_path; empty for the null show.
std::string element_path_of_show(trevo::node const& show);
// element_path_of_show of the show that show_path_of_name names; empty
// when there is no such show.
std::string element_folder_of_name(trevo::node const& settings, std::string const& name);

} // namespace tollary::plugin::smartport
