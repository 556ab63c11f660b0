/*
 * Fills a device's settings from its connect message and keeps them as an entry named after the
 * device below "device_contexts" in the store node. One table pairs each setting's name with its
 * member; taking a connect message, storing and restoring all walk that table, so they agree on
 * names and conversions. The device type and the map from template ids to external ids are handled
 * beside it. take_device_type has to come after take_connect, because it overrides one of the
 * settings the message has just set. store() swaps in a whole new entry, while restore() stops at
 * the first part it can not find.
 */
#include "shapewright/device_context.hpp"

#include <array>
#include <cctype>
#include <charconv>
#include <iostream>
#include <string_view>
#include <variant>

#include "shapewright/dmtask.hpp"
#include "shapewright/task_error.hpp"
#include "shapewright/truth_text.hpp"
#include "stored_entry.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

using member = std::variant<bool device_settings::*, std::int32_t device_settings::*, std::string device_settings::*>;

// The name serves both as the field of the connect message and as the entry of the stored form, so
// renaming one loses the values already stored under it. The table's array size must grow with its
// rows: a size larger than the rows would leave settings with a null name.
struct setting {
    char const* name;
    member field;
};

// Every setting, in the order of the stored form.
std::array<setting, 34> const settings_table{{
    {"extract_time_info", &device_settings::extract_time_info},
    {"use_inews_timeinfo", &device_settings::use_inews_timeinfo},
    {"timecode_mask", &device_settings::timecode_mask},
    {"ignore_zero_timecodes", &device_settings::ignore_zero_timecodes},
    {"default_take_duration", &device_settings::default_take_duration},
    {"frames_per_second", &device_settings::frames_per_second},
    {"build_playlist", &device_settings::build_playlist},
    {"send_event_status", &device_settings::send_event_status},
    {"use_page_number_prefix", &device_settings::use_page_number_prefix},
    {"use_ncs_cursor", &device_settings::use_ncs_cursor},
    {"autocue_on_reserve_playlist", &device_settings::autocue_on_reserve_playlist},
    {"autocue_next_on_play", &device_settings::autocue_next_on_play},
    {"keep_playlist_on_monitor_off", &device_settings::keep_playlist_on_monitor_off},
    {"protect_playlist", &device_settings::protect_playlist},
    {"use_old_show_structure", &device_settings::use_old_show_structure},
    {"enforce_uppercase_clipnames", &device_settings::enforce_uppercase_clipnames},
    {"cg_root", &device_settings::cg_root},
    {"time_info_seperator", &device_settings::time_info_seperator},
    {"alt_time_info_seperator", &device_settings::alt_time_info_seperator},
    {"custom_base_path", &device_settings::custom_base_path},
    {"custom_template_id", &device_settings::custom_template_id},
    {"cgh_path", &device_settings::cgh_path},
    {"preferred_channel_seperator", &device_settings::preferred_channel_seperator},
    {"group_instance_type", &device_settings::group_instance_type},
    {"pretime_auto_startup", &device_settings::pretime_auto_startup},
    {"pretime_auto_update", &device_settings::pretime_auto_update},
    {"element_category", &device_settings::element_category},
    {"element_sub_category", &device_settings::element_sub_category},
    {"iterate_skip_element", &device_settings::iterate_skip_element},
    {"iterate_run_group", &device_settings::iterate_run_group},
    {"quenbydata_template_id", &device_settings::quenbydata_template_id},
    {"default_timecode", &device_settings::default_timecode},
    {"status_port", &device_settings::status_port},
    {"video_fallback_ref", &device_settings::video_fallback_ref},
}};

// The member's type chooses the conversion at compile time. Every std::int32_t setting goes
// through the frame-rate reader, so another integer setting added to the table would also fall
// back to 50 on bad text.
void assign(device_settings& s, member const& field, std::string const& text) {
    std::visit(
        [&](auto m) {
            using value_type = std::remove_reference_t<decltype(s.*m)>;
            if constexpr (std::is_same_v<value_type, bool>)
                s.*m = is_exactly_true(text);
            else if constexpr (std::is_same_v<value_type, std::int32_t>)
                s.*m = frames_per_second_from_text(text);
            else
                s.*m = text;
        },
        field);
}

// The reverse of assign: flags come out as exactly "true" or "false", the form is_exactly_true
// reads back.
std::string stored_text(device_settings const& s, member const& field) {
    return std::visit(
        [&](auto m) -> std::string {
            using value_type = std::remove_cvref_t<decltype(s.*m)>;
            if constexpr (std::is_same_v<value_type, bool>)
                return truth_text(s.*m);
            else if constexpr (std::is_same_v<value_type, std::int32_t>)
                return std::to_string(s.*m);
            else
                return s.*m;
        },
        field);
}

constexpr std::string_view extid_prefix = "EXTIDMAPPING";
constexpr char const* extid_reference_base = "/external/quenbydb/extid/";

std::string child_text(trevo::node const& parent, std::string const& name) {
    return tu::simple_flatten(tu::find_child_element(parent, name));
}

} // namespace

// Reads a whole number with an optional sign and trailing blanks, and gives 50 for everything
// else. "25", "+25" and "25 " give 25; "25fps", " 25", "+-5" and the empty text give 50. Zero and
// negative numbers are returned as they are, so "0" gives 0.
std::int32_t frames_per_second_from_text(std::string const& text) {
    char const* const begin = text.data();
    char const* const end = begin + text.size();
    char const* digits = begin;
    // std::from_chars accepts a leading "-" but no "+", so the plus is stepped over by hand.
    if (digits != end && *digits == '+') ++digits;
    // A second sign after "+" is no number.
    if (digits != begin && (digits == end || !std::isdigit(static_cast<unsigned char>(*digits)))) return 50;
    std::int32_t value = 0;
    auto const [stop, error] = std::from_chars(digits, end, value);
    // Covers a text without digits as well as a number too large for 32 bits, such as
    // "99999999999".
    if (error != std::errc() || stop == digits) return 50;
    for (char const* p = stop; p != end; ++p)
        if (!std::isspace(static_cast<unsigned char>(*p))) return 50;
    return value;
}

device_context_impl::device_context_impl(std::string device_name, trevo::node store_node)
    : device_name_(std::move(device_name)), store_node_(std::move(store_node)) {}

// Every setting is overwritten, not merged: a field the message lacks arrives as empty text, which
// makes a flag false, the frame rate 50 and a text empty. External ids are added to those already
// known, and a template id named again takes the new value.
void device_context_impl::take_connect(dmtask const& task, kerrow::logger_ptr const& logger) {
    for (setting const& s : settings_table) assign(*this, s.field, task.field(s.name));
    trevo::node const& message = task.message_element();
    for (trevo::node_impl* c = message->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        std::string const& name = c->get_entry_name();
        if (name.compare(0, extid_prefix.size(), extid_prefix) != 0) continue;
        if (name.size() == extid_prefix.size()) {
            // Nothing follows the prefix: no template id to map.
            if (logger && logger->should_log(20))
                logger->write(20, "Ignoring the external-id mapping '" + name + "' of device '" + device_name_ +
                                      "': it names no template id.\n");
            continue;
        }
        // One character after the prefix is skipped as the separator, whatever it is:
        // "EXTIDMAPPING_1234" maps the template id "1234". The length check above is needed
        // because substr would throw for a name that ends with the prefix.
        set_extid(name.substr(extid_prefix.size() + 1), tu::simple_flatten(trevo::node(c)));
    }
}

// A video device is forced onto the new show structure whatever its settings said. A CG device
// keeps the value it has.
void device_context_impl::take_device_type(dmtask const& task) {
    if (task.device_type()) {
        device_type_ = device_type_t::video;
        use_old_show_structure = false;
    } else {
        device_type_ = device_type_t::cg;
    }
}

void device_context_impl::set_extid(std::string const& template_id, std::string const& extid) {
    extids_[template_id] = extid;
}

// Asking for an unknown template id adds it to the map with an empty text, which is why this
// method is not const. store() leaves such pairs out.
std::string device_context_impl::extid_for(std::string const& template_id) { return extids_[template_id]; }

// The entry is written as XML text, parsed into a node and then exchanged as a whole, so settings
// and mappings that are gone from the context do not linger in the stored form.
void device_context_impl::store() const {
    std::string const name = stored_entry_name(device_name_);
    if (name.empty())
        throw task_error("Failed to store the device context. The device name '" + device_name_ +
                         "' can not name an entry.");
    // The plain texts are collected beside the XML because keep_exact_values needs them once the
    // XML has been parsed.
    std::vector<std::pair<std::string, std::string>> values;
    std::string xml = "<entry name=\"" + xml_text(name) + "\">\n";
    xml += value_line(2, "device_type", is_video() ? "VIDEO" : "CG");
    xml += "  <entry name=\"settings\">\n";
    for (setting const& s : settings_table) {
        values.emplace_back(s.name, stored_text(*this, s.field));
        xml += value_line(4, s.name, values.back().second);
    }
    xml += "  </entry>\n";
    xml += "  <entry name=\"templateid_to_extid\">\n";
    for (auto const& [key, extid] : extids_) {
        if (key.empty() || extid.empty()) continue;
        std::string const key_name = stored_entry_name(key);
        xml += "    <ref name=\"" + xml_text(key_name) + "\"";
        // A template id that is no entry name of its own keeps its text.
        if (key_name != key) xml += " templateid=\"" + xml_text(key) + "\"";
        // The external id is written twice: as the end of the reference path, so "77" gives
        // "/external/quenbydb/extid/77", and as the attribute that restore() reads.
        xml += " extid=\"" + xml_text(extid) + "\">" + xml_text(extid_reference_base + extid) + "</ref>\n";
    }
    xml += "  </entry>\n";
    xml += "</entry>\n";

    // The new entry is parsed and completed first, and replaces the one under "device_contexts" as
    // the last step.
    trevo::node const fresh = parse_element(store_node_->get_document(), xml);
    keep_exact_values(tu::find_child_element(fresh, "settings"), values);
    replace_in_place(tu::acquire_entry(store_node_, "device_contexts"), fresh);
}

// A device without a stored entry keeps its present values, silently. When a later part is
// missing, what was read before it stays: without "settings" the device type alone is restored,
// and without the id map the type and the settings are.
void device_context_impl::restore() {
    trevo::node const contexts = tu::acquire_entry(store_node_, "device_contexts");
    if (!contexts) {
        std::cerr << " \"device_contexts\" node not found .\n";
        return;
    }
    std::string const name = stored_entry_name(device_name_);
    trevo::node const entry = name.empty() ? trevo::node() : tu::find_child_element(contexts, name);
    if (!entry) return;
    // Exactly "CG" means a CG device, and any other text means video. Unlike take_device_type,
    // this does not touch use_old_show_structure, which comes from the stored settings below.
    device_type_ = child_text(entry, "device_type") == "CG" ? device_type_t::cg : device_type_t::video;
    trevo::node const settings = tu::find_child_element(entry, "settings");
    if (!settings) {
        std::cerr << "settings node for " << device_name_ << " not found .\n";
        return;
    }
    for (setting const& s : settings_table) assign(*this, s.field, child_text(settings, s.name));
    trevo::node const map = tu::find_child_element(entry, "templateid_to_extid");
    if (!map) {
        std::cerr << "\"templateid_to_extidnode\" for " << device_name_ << " not found .\n";
        return;
    }
    for (trevo::node_impl* c = map->first_child(); c; c = c->next_sibling()) {
        if (c->type() != trevo::node_types::element_node) continue;
        // The attribute goes first because it holds the real template id where store() had to
        // alter it to name the entry. Without it, the entry name is the id itself.
        std::string key = c->get_attribute("templateid");
        if (key.empty()) key = c->get_entry_name();
        set_extid(key, c->get_attribute("extid"));
    }
    std::clog << "shapewright: restored device context for device: '" << device_name_ << "'.\n";
}

} // namespace tollary::plugin::shapewright
