#pragma once

#include <string>
#include <vector>

namespace tollary::plugin {

// The non-empty lines of a script; CR and LF in any mix separate them.
std::vector<std::string> script_lines(std::string const& script);

// The words of a command line: blanks (outside double quotes, not
// escaped) separate words, so two blanks give an empty word; quotes and
// backslashes are not kept; "\n", "\r" and "\t" give a line feed, a
// carriage return and a tab, any other escaped character itself. A last
// word is kept when it is not empty.
std::vector<std::string> split_command_words(std::string const& line);

// The path `path` (from the script element at `base_path` when relative)
// with "." and ".." steps resolved and runs of "/" read as one, so that
// every spelling of one node compares equal; "" when the path climbs above
// the document's root element.
std::string normalised_path(std::string const& path, std::string const& base_path);

// Whether an assignment to that path would replace the text of the whole
// document or of the engine's settings, however it is spelt.
bool is_protected_path(std::string const& path, std::string const& base_path);

} // namespace tollary::plugin
