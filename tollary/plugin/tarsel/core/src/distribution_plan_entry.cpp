/*
 * Turns the XML text of an Atom entry into a distribution_plan_entry_info with its edit URI,
 * bundle URI and expiry. parse_distribution_plan_entry loads the text, builds the namespace
 * resolver from the loaded document and hands a top-level entry to read_entry, which passes a plan
 * found in the content on to read_distribution_plan. They fill one info by reference, and elements
 * are matched by resolved namespace, so the prefixes used in the text don't matter. Fields that
 * the text doesn't supply keep their initial values.
 */
#include "tarsel_core/distribution_plan_entry.hpp"

#include "xml_reading.hpp"

#include "kerrow_atom/namespaces.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

namespace ns = kerrow::atom::syndication;
using detail::is_named;
using kerrow::xml::namespace_resolver;

// Looks at direct children of the plan, not deeper ones. A repeated element overwrites the earlier
// value, and a collection without href sets an empty bundle URI, since pugixml gives an empty
// value for a missing attribute.
void read_distribution_plan(pugi::xml_node const& plan, namespace_resolver const& names,
                            distribution_plan_entry_info& info) {
    for (pugi::xml_node child = plan.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = names.resolve_node(child);
        if (is_named(name, ns::APP_NAMESPACE, "collection"))
            info.bundle_uri = child.attribute("href").value();
        else if (is_named(name, ns::MAM_NAMESPACE, "expires"))
            info.expires = detail::element_text(child);
    }
}

// Elements outside the Atom namespace are passed over before their local name is looked at, so a
// foreign link can't set the edit URI.
void read_entry(pugi::xml_node const& entry, namespace_resolver const& names, distribution_plan_entry_info& info) {
    for (pugi::xml_node child = entry.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = names.resolve_node(child);
        if (name.namespace_uri != ns::ATOM_NAMESPACE) continue;
        if (name.local_name == "link") {
            if (std::string(child.attribute("rel").value()) == "edit") info.edit_uri = child.attribute("href").value();
        } else if (name.local_name == "content") {
            // Only the first plan of the content counts.
            for (pugi::xml_node inner = child.first_child(); inner; inner = inner.next_sibling()) {
                if (inner.type() == pugi::node_element &&
                    is_named(names.resolve_node(inner), ns::MAM_NAMESPACE, "distributionplan")) {
                    read_distribution_plan(inner, names, info);
                    break;
                }
            }
        }
    }
}

} // namespace

distribution_plan_entry::~distribution_plan_entry() = default;

distribution_plan_entry_info parse_distribution_plan_entry(std::string const& text, kerrow::logger_ptr const& logger) {
    distribution_plan_entry_info info;
    pugi::xml_document document;
    pugi::xml_parse_result const result = detail::load(document, text);
    // A parse failure shows only in the log; the caller gets the info with its fields untouched.
    if (!result) {
        if (logger->should_log(20))
            logger->stream(20) << "Internal errors/warnings of parsing distribution plan "
                               << "entry fetched from dramsey3." << "\n";
        if (logger->should_log(20)) logger->stream(20) << result.description() << "\n";
        if (logger->should_log(20)) logger->stream(20) << text << "\n";
        return info;
    }
    auto const names = kerrow::xml::get_namespace_resolver(document);
    for (pugi::xml_node top = document.first_child(); top; top = top.next_sibling()) {
        if (top.type() == pugi::node_element && is_named(names.resolve_node(top), ns::ATOM_NAMESPACE, "entry"))
            read_entry(top, names, info);
    }
    return info;
}

} // namespace tollary::plugin::dramsey3
