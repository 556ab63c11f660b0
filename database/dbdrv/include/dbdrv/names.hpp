#pragma once

#include <string>
#include <string_view>

namespace dbdrv {

// Names that the libraries paste into SQL (schemas, tables, stored
// functions): one or more parts joined by ".", each of ASCII letters,
// digits, "_", "$" and "#". Anything else is refused before it is sent.
bool is_identifier(std::string_view name) noexcept;

// The last part of a "."-joined name ("S.Q" gives "Q").
std::string last_part(std::string_view name);

// The Oracle character-set id of a name, as text: "873" for AL32UTF8,
// "871" for UTF8 (any letter case); the empty text for every other name.
std::string charset_id(std::string_view name);

// The tnsname with the password of a "postgresql://user:password@..."
// form replaced by "<redacted>", for log lines; other forms unchanged.
std::string redacted(std::string const& tnsname);

} // namespace dbdrv
