#include "prepare/layer_serialization.hpp"

#include <boost/regex.hpp>
#include <iostream>
#include <sstream>

#include "trevo/node.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin::prepare {

namespace tu = trevo::treeutil;

namespace {

bool has_element_child(trevo::node const& n) {
    for (trevo::node c = n->first_child(); c; c = c->next_sibling())
        if (c->type() == trevo::node_types::element_node) return true;
    return false;
}

} // namespace

std::string apply_format_rule(std::string const& value, std::string const& pattern, std::string const& format) {
    try {
        boost::regex const re(pattern, boost::regex::ECMAScript);
        return boost::regex_replace(value, re, format,
                                    boost::format_default | boost::format_no_copy | boost::format_first_only);
    } catch (std::runtime_error const& e) { // compiling, or a match too complex
        std::cerr << e.what() << "\n";
        return std::string();
    }
}

std::optional<std::string> find_serialization_format(trevo::document const& doc, std::string const& value) {
    auto rules = tu::get_entry(doc.as_node(), LAYER_SERIALIZATION_RULES);
    if (!rules) return std::nullopt;
    for (trevo::node rule = rules->first_child(); rule; rule = rule->next_sibling()) {
        if (rule->type() != trevo::node_types::element_node) continue;
        auto const pattern = tu::simple_flatten(tu::find_child_element(rule, "pattern"));
        auto const format = tu::simple_flatten(tu::find_child_element(rule, "format"));
        if (pattern.empty() || format.empty()) continue;
        auto r = apply_format_rule(value, pattern, format);
        if (!r.empty()) return r;
    }
    return std::nullopt;
}

void create_layer_serialized_node(trevo::document const& doc, trevo::node const& layer) {
    if (!layer) return;
    auto copy = tu::copy(layer);
    for (trevo::node entry = copy->first_child(); entry; entry = entry->next_sibling()) {
        if (entry->type() != trevo::node_types::element_node) continue;
        if (auto data = tu::find_child_element(entry, "data")) {
            for (trevo::node field = data->first_child(); field; field = field->next_sibling()) {
                if (field->type() != trevo::node_types::element_node) continue;
                if (!field->get_attribute("atom_id").empty()) {
                    tu::set_simple_text(field, "");
                    continue;
                }
                auto rewritten = find_serialization_format(doc, tu::simple_flatten(field));
                if (!rewritten) continue;
                // A list's rows stay: only its own text is rewritten.
                if (has_element_child(field))
                    tu::set_text_content(field, *rewritten);
                else
                    tu::set_simple_text(field, *rewritten);
            }
        }
        std::ostringstream xml;
        trevo::write_xml(entry, xml);
        if (auto live = tu::find_child_element(layer, entry->get_entry_name()))
            tu::acquire_child_element_text(live, "serialized", xml.str());
    }
}

} // namespace tollary::plugin::prepare
