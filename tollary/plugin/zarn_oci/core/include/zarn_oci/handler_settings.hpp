#pragma once

// The settings of one database namespace handler, read once from its
// `namespace` entry below /scheduler. Several tree entries carry a
// database or queue name under another key than the one the database
// libraries read; the map holds the libraries' keys. Reading creates every
// missing entry with its default, and an entry with an empty text counts as
// its default. Runs under the document lock.

#include <string>

#include "dbapi/settings.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

using settings_map = storeback::settings_map;

// The map of the entry (tree entry -> key, default):
//   nls_lang -> nls_lang "AMERICAN_AMERICA.AL32UTF8"; stored_procedure;
//   push_stored_procedure; mq_identifier -> identifier (and subscribername,
//   derived from it); mq_rule -> rule; mq_message_type -> messagetype
//   "ZARNMESSAGE_TYP"; schema_name -> schemaname "QUENBY"; mq_queue_name ->
//   queuename "ZARN_MESSAGE_QUEUE"; connect_string; verbose "no";
//   push_filter; enable_push "no"; stub_implementation "no"; eviction_delay
//   "360"; enable_delete "no"; host; port (empty unless named).
// The obsolete entry enable_push_filter is migrated to enable_push first.
settings_map read_handler_settings(trevo::node const& entry);

// When `node` has a child `old_name` and none `new_name`: the new child is
// made with yes_no_text of the old one's text, a warning goes to the
// standard log stream and the old child is removed. Otherwise nothing.
void migrate_setting_name(trevo::node const& node, std::string const& old_name, std::string const& new_name);

// "yes" when kerrow::string_to_bool takes the text as true, else "no".
std::string yes_no_text(std::string const& text);

// "QOR_" + the host name ("-" and "." turned into "_", cut to 25 less the
// identifier's length unless the identifier is longer than 25) + "_" +
// identifier: at most 30 characters for an identifier of up to 25.
std::string default_subscriber_name(std::string const& identifier);

} // namespace tollary::plugin
