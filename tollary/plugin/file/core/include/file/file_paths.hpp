#pragma once

// The file names of the file handler: what counts as absolute, how a
// relative name goes below its base folder, and the named-pipe form whose
// folders are never made.

#include <string>

namespace tollary::plugin::file_paths {

// A name is absolute when it begins with "/".
bool is_absolute(std::string const& name);

// The name below the base folder: unchanged when absolute or when the base
// is empty, else base + "/" + name (no second "/" when the base ends in one).
std::string full_path(std::string const& base, std::string const& name);

// Whether a relative name stays below the folder it is joined to: no ".."
// step climbs above it ("a/../b" stays, "../x" and "a/../../x" leave). A
// text rule on the name's own steps, as the system will read them.
bool stays_below(std::string const& relative_name);

// Whether the whole name has the named-pipe form: two backslashes, a dot or
// a server name, a backslash, "pipe", a backslash and the pipe's name. It
// is a text rule only: on this system such a name is an ordinary file name.
bool is_named_pipe(std::string const& name);

} // namespace tollary::plugin::file_paths
