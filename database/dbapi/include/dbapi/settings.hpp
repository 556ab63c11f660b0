#pragma once

// The connection settings shared by the database libraries and their
// loaders (maps of setting name to text; an absent key reads as empty).

#include <map>
#include <string>

namespace tollary::storeback {

using settings_map = std::map<std::string, std::string>;

// Splits connect_string "user/password@tnsname": with a "/" the text before
// the first one becomes username; with an "@" after it, the text between
// becomes password and the text after that "@" tnsname. Without "/"
// nothing changes; an absent connect_string is added empty.
void parse_connect_string(settings_map& settings);

// nls_lang becomes "AL32UTF8" when it is empty or absent.
void apply_default_nls_lang(settings_map& settings);

// The character-set part of a language setting: the second of exactly two
// "."-separated pieces ("AMERICAN_AMERICA.AL32UTF8" gives "AL32UTF8"),
// otherwise the whole text.
std::string nls_charset_part(std::string const& text);

} // namespace tollary::storeback
