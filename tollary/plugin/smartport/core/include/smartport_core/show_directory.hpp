#pragma once

// Show directories in the tree: /directory/shows/<name>.show holds the
// path of the show named name, and <show>/element_path the folder of its
// elements. Reads only; nothing is created.

#include <string>

#include "trevo/node.hpp"

namespace tollary::plugin::smartport {

// The text of /directory/shows/<name>.show; empty when it is missing.
std::string show_path_of_name(trevo::node const& settings, std::string const& name);
// The text of <show>/element_path; empty for the null show.
std::string element_path_of_show(trevo::node const& show);
// element_path_of_show of the show that show_path_of_name names; empty
// when there is no such show.
std::string element_folder_of_name(trevo::node const& settings, std::string const& name);

} // namespace tollary::plugin::smartport
