// Feeds arbitrary bytes to the readers of element field data, whose texts
// come from clients and newsroom systems: typed texts (booleans, XSD
// decimals), rich text and asset XML held as entry text, data entries
// parsed as a tree fragment (lists, "xml" children, nested groups), the
// untyped data payload, and the resources a value names (images, maps,
// clip entries).
// Checks: no crash and no undefined behaviour; a decimal that reads prints
// a text that reads again to the same print.
#include "element_library/asset_entry.hpp"
#include "element_library/element_data_resources.hpp"
#include "element_library/payload_readers.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace eb = tollary::plugin::element_builder;
namespace prep = tollary::plugin::prepare;
namespace trevo = tollary::trevo;

namespace {

[[noreturn]] void fault(char const* what, std::string const& detail) {
    std::fprintf(stderr, "FAULT: %s\n%s\n", what, detail.c_str());
    std::abort();
}

std::unique_ptr<morflib::fielddef> def(std::string const& name, std::string const& media, std::string const& xsd = "") {
    return std::make_unique<morflib::fielddef>(name, "", "", media, xsd, "", false);
}

// One field of each kind the readers tell apart, and a list of rows.
morflib::model const& model() {
    static morflib::model const m = [] {
        morflib::model rows;
        rows.add_field(def("r", "text/plain", "decimal"));
        morflib::model result;
        result.add_field(def("b", "text/plain", "boolean"));
        result.add_field(def("d", "text/plain", "decimal"));
        result.add_field(def("x", "text/plain", "dateTime"));
        result.add_field(def("p", "text/plain"));
        result.add_field(def("rich", "application/vnd.morvane.richtext+xml"));
        result.add_field(def("img", "application/atom+xml;type=entry;media=image"));
        result.add_field(def("vid", "application/atom+xml;type=entry;media=video"));
        auto alt = def("alt", "text/plain");
        alt->add_publishing_variable("alternative_alt");
        result.add_field(std::move(alt));
        result.add_field(std::make_unique<morflib::fielddef>("rows", "", "", rows, std::vector<morflib::payload>{},
                                                             false, false));
        return result;
    }();
    return m;
}

trevo::node text_entry(trevo::document& doc, std::string const& name, std::string const& text) {
    trevo::node e = doc->create_element("entry");
    e->set_attribute("name", name);
    e->insert_before(doc->create_text_node(text), trevo::node());
    return e;
}

void check_decimal(std::string const& text) {
    eb::xsd_decimal d;
    if (!eb::parse_xsd_decimal(text, d)) return;
    std::string const printed = eb::to_string(d);
    eb::xsd_decimal again;
    if (!eb::parse_xsd_decimal(printed, again)) fault("printed decimal does not read", text + " -> " + printed);
    if (eb::to_string(again) != printed) fault("decimal print changes", text + " -> " + printed);
}

void read_resources(trevo::document& doc, trevo::node const& root, std::string const& text) {
    trevo::node templ = trevo::treeutil::xml_to_element(
        doc, "<entry name='t'><entry name='plexo'><entry name='front'><entry name='scene'>s</entry></entry>"
             "</entry><entry name='data'><entry name='f' image_prefix='IMAGE*/pics'/></entry></entry>");
    root->insert_before(templ, trevo::node());
    prep::scene_info_element const info(templ, {}, std::string());
    auto const field_snapshot = trevo::treeutil::get_entry(templ, "data/f")->create_snapshot();
    tollary::cuecard::prepare_information sink;
    for (char const* type : {"image", "plexomap", "wendleweather", "video", "geom", "material", "font"}) {
        prep::field_record const field(field_snapshot, nullptr, "f", type);
        tollary::plugin::add_field_resource(text, "/el/data/f", field, info, "k", {}, sink);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    check_decimal(text);

    trevo::scoped_document scope;
    trevo::document doc = scope.document();
    trevo::document_lock lock(doc);
    trevo::node root = doc->create_element("entry");
    doc->insert_before(root, trevo::node());
    auto logger = std::make_shared<kerrow::line_logger>("fuzz", 100);
    logger->set_log_target(std::make_shared<kerrow::memory_log_target>());
    // Lines of the tree's own parser go to the same memory, not to stderr.
    kerrow::scoped_logger_context context(logger);

    // The text as every field's stored value.
    trevo::node element = doc->create_element("element");
    element->set_attribute("name", "el");
    root->insert_before(element, trevo::node());
    trevo::node fields = doc->create_element("entry");
    fields->set_attribute("name", "data");
    element->insert_before(fields, trevo::node());
    for (char const* name : {"b", "d", "x", "p", "rich", "img", "vid"})
        fields->insert_before(text_entry(doc, name, text), trevo::node());
    trevo::node alternatives = doc->create_element("entry");
    alternatives->set_attribute("name", "default_alternatives");
    element->insert_before(alternatives, trevo::node());
    alternatives->insert_before(text_entry(doc, "alt", text), trevo::node());

    // The text as tree content of a list field and of a whole "data".
    trevo::node parsed;
    try {
        parsed = trevo::treeutil::xml_to_element(doc, "<entry name='rows'>" + text + "</entry>");
    } catch (std::exception const&) {
        // Not XML the tree takes: the readers never see it.
    }
    if (parsed) fields->insert_before(parsed, trevo::node());

    morflib::payload typed;
    eb::read_fields(fields, alternatives, model(), typed, logger);
    morflib::payload untyped = eb::get_data_payload(element);
    tollary::plugin::named_field_map named;
    tollary::plugin::collect_named_fields(fields, named);
    for (auto const& [name, entry] : named) (void)eb::entry_text_or_xml(entry);
    (void)tollary::plugin::util::asset_entry::id_of_entry_text(text, logger.get());

    read_resources(doc, root, text);
    return 0;
}
