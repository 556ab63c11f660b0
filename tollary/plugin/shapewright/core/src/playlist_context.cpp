/*
 * Holds what is known of one playlist on one device and mirrors it in an entry below
 * "playlist_contexts" of the store node. take_device_config fills the drive, directory and profile
 * from a message, store() writes the fields out as text and restore() reads the same names back. A
 * field added to one of these two has to be added to the other, or its value is lost over a
 * restart.
 */
#include "shapewright/playlist_context.hpp"

#include <iostream>
#include <utility>
#include <vector>

#include "shapewright/dmtask.hpp"
#include "shapewright/truth_text.hpp"
#include "stored_entry.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::shapewright {

namespace tu = trevo::treeutil;

namespace {

constexpr char const* profiles_base = "/config/profiles/";

std::string child_text(trevo::node const& parent, std::string const& name) {
    return tu::simple_flatten(tu::find_child_element(parent, name));
}

} // namespace

playlist_context_impl::playlist_context_impl(std::string playlist_id, std::string device_name,
                                             trevo::node store_node)
    : playlist_id_(std::move(playlist_id)), device_name_(std::move(device_name)), store_node_(std::move(store_node)) {}

void playlist_context_impl::take_device_config(dmtask const& task) {
    drive = task.drive();
    directory = task.directory();
    // Stays in force for an empty or one-letter drive; a drive such as "NEWS" gives
    // "/config/profiles/NEWS".
    profile = std::string(profiles_base) + "DEFAULT";
    // The drive names one profile entry: "/" is written as the tree spells
    // it, and "." or ".." (no entry of their own) name no profile.
    if (drive.size() > 1) {
        std::string const name = stored_entry_name(drive);
        profile = name.empty() ? std::string() : profiles_base + name;
    }
}

void playlist_context_impl::store() const {
    std::string const name = stored_entry_name(entry_name());
    // Never empty: the entry name always holds its "_".
    std::vector<std::pair<std::string, std::string>> const values{
        {"drive", drive},
        {"directory", directory},
        {"show_element_path", show_element_path},
        {"playlist_path", playlist_path},
        {"playlist_name", playlist_name},
        {"profile", profile},
        {"template_type", template_type},
        {"master_template_path", master_template_path},
        {"loading_playlist", truth_text(loading_playlist)},
        {"adding_playlist", truth_text(adding_playlist)},
        {"reserved", truth_text(reserved)},
    };
    std::string xml = "<entry name=\"" + xml_text(name) + "\">\n";
    for (auto const& [field, value] : values) xml += value_line(2, field, value);
    xml += "</entry>\n";
    // The entry is completed apart from the tree and then put in with one call, so the values of
    // an earlier store() are replaced as a whole.
    trevo::node const fresh = parse_element(store_node_->get_document(), xml);
    keep_exact_values(fresh, values);
    replace_in_place(tu::acquire_entry(store_node_, "playlist_contexts"), fresh);
}

void playlist_context_impl::restore() {
    trevo::node const contexts = tu::acquire_entry(store_node_, "playlist_contexts");
    trevo::node const entry =
        contexts ? tu::find_child_element(contexts, stored_entry_name(entry_name())) : trevo::node();
    // Nothing was stored yet: the members keep the values they were made with.
    if (!entry) return;
    drive = child_text(entry, "drive");
    directory = child_text(entry, "directory");
    show_element_path = child_text(entry, "show_element_path");
    playlist_path = child_text(entry, "playlist_path");
    playlist_name = child_text(entry, "playlist_name");
    profile = child_text(entry, "profile");
    template_type = child_text(entry, "template_type");
    // An entry without a template type falls back to the plain one.
    if (template_type.empty()) template_type = "template";
    master_template_path = child_text(entry, "master_template_path");
    // Text other than the exact true form reads as false.
    loading_playlist = is_exactly_true(child_text(entry, "loading_playlist"));
    adding_playlist = is_exactly_true(child_text(entry, "adding_playlist"));
    reserved = is_exactly_true(child_text(entry, "reserved"));
    std::clog << "shapewright: restored playlist context for device: '" << device_name_ << "' and playlist id: '"
              << playlist_id_ << "'.\n";
}

} // namespace tollary::plugin::shapewright
