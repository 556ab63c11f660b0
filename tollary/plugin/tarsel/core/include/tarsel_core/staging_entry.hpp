#pragma once
// The Atom entry that hands one image to the service for staging: it names
// the image by its source URI and gives it an id derived from the URI
// alone, so one image has one id on every run and every server. Any
// thread; neither function fails.

#include <string>
#include <string_view>

namespace tollary::plugin::dramsey3 {

// The name-based (SHA-1, version 5) UUID of the text in the nil
// namespace, as 36 lower-case characters.
std::string staging_id(std::string_view text);

// One line, no declaration: the entry with the current system time, the
// URI's staging id and the URI (escaped for the attribute) as content.
std::string make_staging_entry(std::string const& uri);

} // namespace tollary::plugin::dramsey3
