#include "zarn_oci/handler_settings.hpp"

#include <iostream>

#include "kerrow/core/string_to_bool.hpp"
#include "kerrow/os/fileutil.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

struct setting_row {
    char const* key;
    char const* entry;
    char const* default_text;
};

// In the order they are read (the order in which missing entries appear).
constexpr setting_row rows[] = {
    {"nls_lang", "nls_lang", "AMERICAN_AMERICA.AL32UTF8"},
    {"stored_procedure", "stored_procedure", ""},
    {"push_stored_procedure", "push_stored_procedure", ""},
    {"identifier", "mq_identifier", ""},
    {"rule", "mq_rule", ""},
    {"messagetype", "mq_message_type", "ZARNMESSAGE_TYP"},
    {"schemaname", "schema_name", "QUENBY"},
    {"queuename", "mq_queue_name", "ZARN_MESSAGE_QUEUE"},
    {"connect_string", "connect_string", ""},
    {"verbose", "verbose", "no"},
    {"push_filter", "push_filter", ""},
    {"enable_push", "enable_push", "no"},
    {"stub_implementation", "stub_implementation", "no"},
    {"eviction_delay", "eviction_delay", "360"},
    {"enable_delete", "enable_delete", "no"},
    {"host", "host", ""},
    {"port", "port", ""},
};

} // namespace

std::string yes_no_text(std::string const& text) { return kerrow::string_to_bool(text) ? "yes" : "no"; }

void migrate_setting_name(trevo::node const& node, std::string const& old_name, std::string const& new_name) {
    trevo::node const old_entry = trevo::treeutil::find_child_element(node, old_name);
    trevo::node const new_entry = trevo::treeutil::find_child_element(node, new_name);
    if (!old_entry || new_entry) return;
    std::string const value = yes_no_text(trevo::treeutil::simple_flatten(old_entry));
    trevo::treeutil::acquire_child_element_text(node, new_name, value);
    std::clog << "Warning: Discovered that the old handler setting name: '" << old_name
              << "' was in use. A new property which use the new property name: '" << new_name
              << "' has been automatically added to the handler settings with the value: '" << value << "'.\n";
    node->remove_child(old_entry);
}

std::string default_subscriber_name(std::string const& identifier) {
    std::string host = kerrow::hostname();
    for (char& c : host)
        if (c == '-' || c == '.') c = '_';
    if (identifier.size() <= 25) host = host.substr(0, 25 - identifier.size());
    return "QOR_" + host + "_" + identifier;
}

settings_map read_handler_settings(trevo::node const& entry) {
    migrate_setting_name(entry, "enable_push_filter", "enable_push");
    settings_map settings;
    for (setting_row const& row : rows) {
        settings[row.key] = trevo::treeutil::acquire_child_element_text(entry, row.entry, row.default_text);
        if (std::string(row.key) == "identifier") settings["subscribername"] = default_subscriber_name(settings[row.key]);
    }
    return settings;
}

} // namespace tollary::plugin
