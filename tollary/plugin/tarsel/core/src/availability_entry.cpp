#include "tarsel_core/availability_entry.hpp"

#include "xml_reading.hpp"

#include "kerrow_atom/namespaces.hpp"

#include <boost/lexical_cast.hpp>

#include <set>

namespace tollary::plugin::dramsey3 {

namespace {

namespace ns = kerrow::atom::syndication;
using detail::element_text;
using detail::is_named;
using kerrow::xml::namespace_resolver;

// The values of one derivative while it is read.
struct derivative_values {
    std::string content_url, publishing_point_uri, publishing_point_id, image_uuid, state, state_description, error,
        warning;
    float total = 100.0f;
    float progress = -1.0f;
};

bool read_float(std::string const& text, float& value) {
    try {
        value = boost::lexical_cast<float>(text);
        return true;
    } catch (boost::bad_lexical_cast const&) {
        return false;
    }
}

void complain(derivative_values& d, kerrow::logger_ptr const& logger, std::string message) {
    if (logger->should_log(50)) logger->stream(50) << message << "\n";
    d.warning = std::move(message);
}

void read_progress(pugi::xml_node const& node, derivative_values& d, kerrow::logger_ptr const& logger) {
    if (pugi::xml_attribute total = node.attribute("total")) {
        std::string const value = total.value();
        if (!read_float(value, d.total))
            complain(d, logger, "A published derivative contains an invalid total progress value: " + value);
    }
    std::string const text = element_text(node);
    if (!read_float(text, d.progress))
        complain(d, logger, "A published derivative contains an invalid progress value: " + text);
}

void normalise_derivative(derivative_values& d) {
    if (d.state == "available") {
        d.total = 100.0f;
        d.progress = 100.0f;
        if (d.content_url.empty()) {
            std::string const previous = d.warning;
            d.warning = "Cannot resolve the clip name for a published derivative due to no content URL";
            d.warning += previous.empty() ? std::string(".") : ", Reason: " + previous;
        }
    }
    if (d.state == "held") {
        d.progress = 0.0f;
        d.error = d.state_description;
    }
}

void set_from(pugi::xml_node const& node, char const* attribute, std::string& field) {
    if (pugi::xml_attribute a = node.attribute(attribute)) field = a.value();
}

published_derivative_ptr read_published_derivative(pugi::xml_node const& derivative, namespace_resolver const& names,
                                                   kerrow::logger_ptr const& logger) {
    derivative_values d;
    for (pugi::xml_node child = derivative.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = names.resolve_node(child);
        if (name.namespace_uri == ns::MAM_NAMESPACE) {
            if (name.local_name == "publishingpoint") {
                set_from(child, "href", d.publishing_point_uri);
                for (pugi::xml_node id = child.first_child(); id; id = id.next_sibling()) {
                    if (id.type() == pugi::node_element && is_named(names.resolve_node(id), ns::ATOM_NAMESPACE, "id")) {
                        d.publishing_point_id = element_text(id);
                        break;
                    }
                }
            } else if (name.local_name == "progress") {
                read_progress(child, d, logger);
            } else if (name.local_name == "state") {
                set_from(child, "description", d.state_description);
                d.state = element_text(child);
            } else if (name.local_name == "warning") {
                d.warning = element_text(child);
            } else if (name.local_name == "error") {
                d.error = element_text(child);
            }
        } else if (is_named(name, ns::MEDIA_NAMESPACE, "content")) {
            set_from(child, "url", d.content_url);
        } else if (is_named(name, kerrow::atom::data_format::BGFX_NAMESPACE, "image")) {
            set_from(child, "uuid", d.image_uuid);
        }
    }
    normalise_derivative(d);
    return std::make_shared<published_derivative>(d.content_url, d.publishing_point_uri, d.publishing_point_id,
                                                  d.image_uuid, d.state, d.state_description, d.error, d.warning,
                                                  d.total, d.progress);
}

void read_availability(pugi::xml_node const& availability, namespace_resolver const& names, availability_entry& entry,
                       kerrow::logger_ptr const& logger) {
    for (pugi::xml_node child = availability.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = names.resolve_node(child);
        if (is_named(name, ns::MAM_NAMESPACE, "asset"))
            set_from(child, "href", entry.asset_uri);
        else if (is_named(name, ns::MAM_NAMESPACE, "publishedderivative"))
            entry.published_derivatives.push_back(read_published_derivative(child, names, logger));
    }
}

void read_availability_entry(pugi::xml_node const& node, namespace_resolver const& names, availability_entry& entry,
                             kerrow::logger_ptr const& logger) {
    for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = names.resolve_node(child);
        if (name.namespace_uri != ns::ATOM_NAMESPACE) continue;
        if (name.local_name == "id") {
            entry.id = element_text(child);
        } else if (name.local_name == "link") {
            pugi::xml_attribute rel = child.attribute("rel");
            pugi::xml_attribute href = child.attribute("href");
            if (!rel || !href) continue;
            std::string const relation = rel.value();
            if (relation == "edit")
                entry.edit_uri = href.value();
            else if (relation == "self")
                entry.self_uri = href.value();
            else if (relation == "distributionplan")
                entry.distribution_plan_uri = href.value();
            else if (relation == "monitor")
                entry.monitor_uri = href.value();
        } else if (name.local_name == "content") {
            for (pugi::xml_node inner = child.first_child(); inner; inner = inner.next_sibling()) {
                if (inner.type() == pugi::node_element &&
                    is_named(names.resolve_node(inner), ns::MAM_NAMESPACE, "availability"))
                    read_availability(inner, names, entry, logger);
            }
        }
    }
}

bool parsed(pugi::xml_document& document, std::string const& text, char const* what,
            kerrow::logger_ptr const& logger) {
    pugi::xml_parse_result const result = detail::load(document, text);
    if (result) return true;
    if (logger->should_log(20))
        logger->stream(20) << "Internal errors/warnings of parsing " << what << " " << "fetched from dramsey3: "
                           << result.description();
    return false;
}

} // namespace

availability_entry_ptr parse_availability_entry(std::string const& text, kerrow::logger_ptr const& logger) {
    auto entry = std::make_shared<availability_entry>();
    pugi::xml_document document;
    if (!parsed(document, text, "availability entry", logger)) return entry;
    auto const names = kerrow::xml::get_namespace_resolver(document);
    for (pugi::xml_node top = document.first_child(); top; top = top.next_sibling()) {
        if (top.type() == pugi::node_element && is_named(names.resolve_node(top), ns::ATOM_NAMESPACE, "entry"))
            read_availability_entry(top, names, *entry, logger);
    }
    return entry;
}

distribution_bundle_ptr parse_distribution_bundle(std::string const& text, kerrow::logger_ptr const& logger) {
    auto bundle = std::make_shared<distribution_bundle>();
    pugi::xml_document document;
    if (!parsed(document, text, "distribution plan entry", logger)) return bundle;
    auto const names = kerrow::xml::get_namespace_resolver(document);
    std::set<std::string> assets;
    for (pugi::xml_node top = document.first_child(); top; top = top.next_sibling()) {
        if (top.type() != pugi::node_element || !is_named(names.resolve_node(top), ns::ATOM_NAMESPACE, "feed"))
            continue;
        for (pugi::xml_node child = top.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element || !is_named(names.resolve_node(child), ns::ATOM_NAMESPACE, "entry"))
                continue;
            auto entry = std::make_shared<availability_entry>();
            read_availability_entry(child, names, *entry, logger);
            if (entry->asset_uri.empty() || !assets.insert(entry->asset_uri).second) continue;
            bundle->push_back(std::move(entry));
        }
    }
    return bundle;
}

} // namespace tollary::plugin::dramsey3
