/*
 * Reads the template identifier and named field values of the graphic element behind a node. The
 * public functions go through with_graphic_element, which builds the element and visits it, and
 * the callback fills in the results. A node whose element is not graphic leaves them as they were
 * set up: an empty identifier, and one empty string per field asked for.
 */
#include "element_library/template_identifier.hpp"

#include "element_library/element_factory.hpp"
#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/graphic_element_visitor.hpp"

#include <utility>

namespace tollary::plugin {

namespace {

// Calls `use` with the graphic element behind the node; false when the
// node's element is not graphic.
template <class Use>
bool with_graphic_element(trevo::node const& n, std::shared_ptr<kerrow::logger_base> const& logger, Use use) {
    // Built outside the try, so an error in creating the element reaches the caller and is not
    // taken for a non-graphic one.
    std::shared_ptr<generic_element> const element = create_element(n, logger);
    try {
        element->accept(std::make_shared<graphic_element_visitor>(use, nullptr));
        return true;
    } catch (invalid_element const&) {
        return false;
    }
}

} // namespace

namespace {

std::string last_part(std::string id) {
    std::string::size_type const slash = id.rfind('/');
    // An id of a/b/title gives title; one without a slash is returned whole, and one ending in a
    // slash gives an empty string.
    return slash == std::string::npos ? id : id.substr(slash + 1);
}

void read_fields(graphic_element& g, std::vector<std::string> const& fields, std::vector<std::string>& values) {
    if (fields.empty()) return;
    morflib::payload const data = g.get_data_payload();
    // values must already be as long as fields: a name missing from the payload leaves its place
    // untouched, so positions keep matching.
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (morflib::field const* f = data.get_field_by_name(fields[i])) values[i] = f->get_value();
}

} // namespace

std::string graphic_template_identifier(trevo::node const& n, std::shared_ptr<kerrow::logger_base> const& logger) {
    std::string id;
    with_graphic_element(n, logger, [&](graphic_element& g) { id = g.get_template_id(); });
    return last_part(std::move(id));
}

std::string graphic_field_value(trevo::node const& n, std::string const& field,
                                std::shared_ptr<kerrow::logger_base> const& logger) {
    return std::move(graphic_field_values(n, {field}, logger).front());
}

std::vector<std::string> graphic_field_values(trevo::node const& n, std::vector<std::string> const& fields,
                                              std::shared_ptr<kerrow::logger_base> const& logger) {
    std::vector<std::string> values(fields.size());
    with_graphic_element(n, logger, [&](graphic_element& g) { read_fields(g, fields, values); });
    return values;
}

graphic_identity graphic_identifier_and_fields(trevo::node const& n, std::vector<std::string> const& fields,
                                               std::shared_ptr<kerrow::logger_base> const& logger) {
    graphic_identity made{{}, std::vector<std::string>(fields.size())};
    // One build of the element gives both the identifier and the fields; calling the separate
    // functions would build it twice.
    with_graphic_element(n, logger, [&](graphic_element& g) {
        made.identifier = g.get_template_id();
        read_fields(g, fields, made.values);
    });
    made.identifier = last_part(std::move(made.identifier));
    return made;
}

} // namespace tollary::plugin
