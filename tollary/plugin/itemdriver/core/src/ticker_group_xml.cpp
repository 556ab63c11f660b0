#include "itemdriver/ticker_group_xml.hpp"

#include <memory>
#include <optional>

#include "element_library/element_factory.hpp"
#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/graphic_element_visitor.hpp"
#include "kerrow/log/scoped_time_check.hpp"
#include "kerrow/xml/escape.hpp"
#include "morflib/payload.hpp"
#include "prepare/template_finder.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

void log_line(kerrow::logger_ptr const& logger, std::string const& text) {
    if (logger && logger->should_log(20)) logger->write(20, text);
}

// The element's own `plexo` child, else its first template's; null (with
// the reason logged) when there is none.
trevo::node find_plexo_node(schedule::item const& item, trevo::node const& element,
                            kerrow::logger_ptr const& logger) {
    if (trevo::node const own = tu::find_child_element(element, "plexo")) return own;
    prepare::template_finder finder;
    finder.remember_element(item, element, trevo::node());
    prepare::scene_info_collection_ptr const found = finder.find_templates(item, element, trevo::node());
    if (!found || found->templates().empty() || !found->templates().front()) {
        log_line(logger, "Error during parsing of ticker template. No templates found: " + tu::path(element) + "\n");
        return {};
    }
    std::string const template_path = found->templates().front()->path();
    trevo::node const plexo =
        template_path.empty() ? trevo::node() : tu::get_entry(element->get_document().as_node(), template_path + "/plexo");
    if (!plexo) log_line(logger, "Template don't have a plexo node: " + tu::path(element) + "\n");
    return plexo;
}

// The graphic element's field values; none for the other kinds.
morflib::payload field_values(trevo::node const& element, kerrow::logger_ptr const& logger) {
    morflib::payload payload;
    std::shared_ptr<generic_element> const model = create_element(element, logger);
    try {
        model->accept(std::make_shared<graphic_element_visitor>(
            [&payload](graphic_element& g) {
                // Typed by the master template's model when there is one,
                // else one field per named entry of "data".
                if (std::optional<morflib::payload> typed = g.get_payload())
                    payload = std::move(*typed);
                else
                    payload = g.get_data_payload();
            },
            [](ref_element&) {}));
    } catch (invalid_element const&) {
        // Not graphic: the design alone.
    }
    return payload;
}

} // namespace

std::string make_ticker_group_name(std::string const& prefix) { return prefix + "_" + schedule::create_unique_id(); }

std::string build_ticker_element_xml(schedule::item const& item, trevo::node const& element,
                                     kerrow::logger_ptr const& logger) {
    kerrow::scoped_time_check const guard("parse_qor_el_xml", 100000, logger);
    if (!element || element->name() != "element") return {};
    trevo::node const plexo = find_plexo_node(item, element, logger);
    if (!plexo) return {};
    trevo::node const location = tu::find_child_element(plexo, "location");
    if (!location) {
        log_line(logger, "Missing <location> entry. Invalid element!\n");
        return {};
    }
    std::string const design = item.flatten_children(location);
    if (design.empty()) {
        log_line(logger, "Empty <location> entry. Invalid element!\n");
        return {};
    }
    morflib::payload const payload = field_values(element, logger);

    std::string out = "<element key=\"1\"><design>";
    out += kerrow::xml_escape_text(design);
    out += "</design>";
    for (auto const& [name, field] : payload.get_fields()) {
        out += "<value label=\"";
        out += kerrow::xml_escape_text(name);
        out += "\" attribute=\"control\">";
        if (field) out += kerrow::xml_escape_text(field->get_value());
        out += "</value>";
    }
    out += "</element>";
    return out;
}

std::string build_ticker_group_xml(schedule::item item, trevo::node const& element, std::string const& group_name,
                                   kerrow::logger_ptr const& logger) {
    std::string const fragment = build_ticker_element_xml(item, element, logger);
    if (fragment.empty()) return {};
    return "<?xml version=\"1.0\" encoding=\"UTF-8\" ?><group name=\"" + kerrow::xml_escape_text(group_name) + "\">" +
           fragment + "</group>";
}

} // namespace tollary::plugin
