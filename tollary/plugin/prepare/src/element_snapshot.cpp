#include "prepare/element_snapshot.hpp"

#include "element_library/asset_entry.hpp"
#include "morflib/readers.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/snapshot.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::prepare::detail {

namespace snap = trevo::treeutil::snapshot;
namespace tu = trevo::treeutil;

namespace {

// Mixed into node addresses so that ids are not plain pointers.
constexpr std::uint64_t ID_MIX = 0x5a17c3e9u;

bool is_element_data(trevo::const_node_data_ptr const& s) {
    return s && s->can_have_children() && s->tag_or_text() != "#document";
}

} // namespace

bool is_value_leaf(trevo::node const& n) {
    if (!n || n->type() != trevo::node_types::element_node) return false;
    trevo::node first = n->first_child();
    return !(first && first->type() == trevo::node_types::element_node && first->name() == "entry");
}

bool is_value_leaf(trevo::const_node_data_ptr const& s) {
    if (!is_element_data(s)) return false;
    auto first = snap::get_first_child_of(s);
    return !(is_element_data(first) && first->tag_or_text() == "entry");
}

element_snapshot::element_snapshot(schedule::item const& item, trevo::node const& element)
    : snapshot_(element->create_snapshot()), path_(tu::path(element)),
      id_(static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(element.get())) ^ ID_MIX) {
    trevo::node data = element->child("data");
    if (!data) return;
    auto record = [&](trevo::node const& leaf) {
        auto value = item ? item.flatten(leaf) : tu::simple_flatten(leaf);
        leaves_[leaf->create_snapshot()] = {value, tu::subpath(leaf, data)};
    };
    // Document order, not descending into leaves; ends back at "data".
    trevo::node current = data;
    while (current) {
        if (is_value_leaf(current)) {
            record(current);
        } else if (current->first_child()) {
            current = current->first_child();
            continue;
        }
        while (current && current != data && !current->next_sibling()) current = current->parent();
        if (!current || current == data) break;
        current = current->next_sibling();
    }
}

std::string element_snapshot::value_of(trevo::const_node_data_ptr const& leaf) const {
    auto found = leaves_.find(leaf);
    return found == leaves_.end() ? std::string() : found->second.first;
}

std::string element_snapshot::path_of(trevo::const_node_data_ptr const& leaf) const {
    auto found = leaves_.find(leaf);
    return found == leaves_.end() ? std::string() : path_ + "/data/" + found->second.second;
}

bool element_snapshot::has_data() const { return snap::get_entry(snapshot_, "data") != nullptr; }

trevo::const_node_data_ptr element_snapshot::data_sequence() const {
    return snap::get_entry(snapshot_, "data_sequence");
}

bool element_snapshot::has_quenby_command_string() const {
    return snap::get_entry(snapshot_, "quenby_command_string") != nullptr;
}

std::string element_snapshot::quenby_command_string() const {
    return snap::simple_flatten(snap::get_entry(snapshot_, "quenby_command_string"));
}

std::string element_snapshot::payload_field_value(std::string const& dotted_name) {
    if (!payload_parsed_) {
        payload_parsed_ = true;
        if (auto xml = snap::get_child_of(snapshot_, "payload_xml")) {
            auto text = snap::simple_flatten(xml);
            if (text.find("id") != std::string::npos) morflib::morf_to_payload(text).parse(payload_);
        }
    }
    auto* field = resolve_payload_field(dotted_name, payload_);
    if (!field) return {};
    try {
        return util::asset_entry::id_of_entry_text(field->get_xml_value());
    } catch (std::exception const&) {
        return {};
    }
}

void element_snapshot::for_each_data_leaf(std::function<void(trevo::const_node_data_ptr const&)> const& visit) const {
    auto data = snap::get_entry(snapshot_, "data");
    if (!data || !data->can_have_children()) return;
    auto leaf = [](trevo::const_node_data_ptr const& s) { return is_value_leaf(s); };
    for (auto const& child : data->get_children()) snap::for_each_leaf(child, leaf, visit);
}

void element_snapshot::collect_data_fields(std::vector<scene_info_element_ptr> const& templates,
                                           collected_fields& fields) const {
    auto sequence = data_sequence();
    if (!sequence || sequence->get_attribute_value("integrated") == "yes") return;
    std::vector<std::pair<std::string, std::string>> field_list;
    auto leaf_rule = [](trevo::const_node_data_ptr const& s) { return is_value_leaf(s); };
    for (auto const& t : templates) {
        auto data = t ? snap::get_entry(t->template_snapshot(), "data") : nullptr;
        if (!data || !data->can_have_children()) continue;
        for (auto const& child : data->get_children()) {
            snap::for_each_leaf(child, leaf_rule, [&](trevo::const_node_data_ptr const& leaf) {
                auto const& name = leaf->get_entry_name();
                std::string path;
                for (auto step = snap::get_child_of(data, name); step; step = snap::get_child_of(step, name))
                    path += name + "/";
                field_list.emplace_back(name, path);
            });
        }
    }
    std::vector<trevo::const_node_data_ptr> children;
    for (auto const& c : sequence->get_children())
        if (is_element_data(c)) children.push_back(c);
    auto child = children.begin();
    for (auto pair = field_list.begin(); pair != field_list.end() && child != children.end(); ++pair) {
        if (pair->first.find('.') != std::string::npos) continue;
        if ((*child)->get_attribute_value("value") != "no")
            fields.emplace(pair->first, std::make_pair(pair->second, snap::simple_flatten(*child)));
        ++child;
    }
}

std::string snapshot_child_text(trevo::const_node_data_ptr const& s, std::string const& path) {
    if (!s) return {};
    auto entry = snap::get_entry(s, path);
    return entry ? snap::simple_flatten(entry) : std::string();
}

std::string field_value_or_override(element_snapshot const& element, collected_fields const& overrides,
                                    trevo::const_node_data_ptr const& leaf) {
    if (!overrides.empty() && leaf) {
        auto found = overrides.find(leaf->get_entry_name());
        if (found != overrides.end()) return found->second.second;
    }
    return element.value_of(leaf);
}

morflib::field* resolve_payload_field(std::string const& dotted_name, morflib::payload const& payload) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = dotted_name.find('.', start);
        parts.push_back(dotted_name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos) break;
        start = dot + 1;
    }
    morflib::field* field = payload.get_field_by_name(parts.front());
    for (std::size_t i = 1; field && i < parts.size(); ++i) field = field->get_subfield_by_name(parts[i]);
    return field;
}

std::string image_prefix_of(field_record const& field) {
    return field.field_snapshot ? field.field_snapshot->get_attribute_value("image_prefix") : std::string();
}

trevo::node find_show_node(schedule::item const& item) {
    // No item (a preparation outside a run) names no show.
    if (!item) return {};
    auto path = schedule::get_string(item, "show");
    if (path.empty()) {
        auto base = schedule::get_string(item, "base");
        auto directory = schedule::get_string(item, "directory");
        if (base.empty() && directory.empty()) return {};
        path = base + "/" + directory;
    }
    return tu::get_entry(item.element(), path);
}

} // namespace tollary::plugin::prepare::detail
