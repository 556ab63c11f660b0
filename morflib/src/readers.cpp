/*
 * Turns model and payload text into objects through one sequence: parse the XML, check its nesting
 * depth, find the root element by name and namespace, then hand it to the element readers. The
 * target object receives the new document before parsing starts, and a failure is answered with a
 * status while details go to the report. The two reader classes keep their own copy of the text,
 * so one reader can parse repeatedly.
 */
#include "morflib/readers.hpp"

#include <new>

#include "morflib/namespaces.hpp"
#include "reading.hpp"
#include "records.hpp"

namespace morflib {

namespace {

// Parses the text into the document; reports and maps a failure.
parse_status load(pugi::xml_document& doc, const std::string& text, const char* what, report_interface& rep) {
    // load_buffer parses a private copy, so the reader's text stays intact for another parse.
    auto result = doc.load_buffer(text.data(), text.size());
    if (!result) {
        // A negative offset has no position to report and becomes 0; without the test the cast to
        // unsigned would turn -1 into 4294967295.
        auto offset = result.offset < 0 ? 0 : static_cast<std::uint32_t>(result.offset);
        rep.add_error(offset, std::string("During ") + what + " XML parsing: " + result.description() + ".");
        return status_of(result);
    }
    std::uint32_t offset = 0;
    // Well-formed XML can still nest too deeply; it is turned away here, before the element
    // readers get the tree.
    if (!nesting_within_limit(doc, offset)) {
        rep.add_error(offset, std::string("During ") + what + " XML parsing: elements nested deeper than " +
                                  std::to_string(max_element_depth) + " levels.");
        return parse_status::semantic_error;
    }
    return parse_status::ok;
}

parse_status parse_model(const std::string& text, model& m, report_interface& rep, bool strict) {
    auto doc = std::make_shared<pugi::xml_document>();
    model_data& data = detail_access::data(m);
    // Set before loading, so a failed parse also replaces the model's former document.
    data.document = doc;
    auto status = load(*doc, text, "Model", rep);
    if (status != parse_status::ok) return status;
    auto root = find_root_element(*doc, "model", MORF_NAMESPACE);
    if (!root) {
        rep.add_error("Could not find root \"model\" element from MORF namespace.");
        return parse_status::semantic_error;
    }
    read_context ctx{doc, {}, {}, rep, strict};
    scoped_field_path_element at(ctx.path, field_path_kind::model);
    ctx.stack.push_node_declarations(root);
    prefix_map in_scope;
    // The stack was empty before the root was pushed, so these are exactly the root's own
    // declarations.
    ctx.stack.in_scope_declarations(in_scope);
    for (const auto& entry : in_scope) data.namespace_declarations.insert(entry);
    try {
        // Whatever was filled into the model before a semantic exception is not rolled back here.
        read_model_element(m, root, ctx);
    } catch (const semantic_morf_exception&) {
        return parse_status::semantic_error;
    }
    return parse_status::ok;
}

parse_status parse_payload(const std::string& text, payload& p, report_interface& rep, bool strict) {
    auto doc = std::make_shared<pugi::xml_document>();
    p.get_data().set_pugi_document(doc);
    auto status = load(*doc, text, "Payload", rep);
    if (status != parse_status::ok) return status;
    auto root = find_root_element(*doc, "payload", MORF_NAMESPACE);
    if (!root) {
        rep.add_error("Could not find root \"payload\" element from MORF namespace.");
        return parse_status::semantic_error;
    }
    read_context ctx{doc, {}, {}, rep, strict};
    scoped_field_path_element at(ctx.path, field_path_kind::payload);
    try {
        read_payload_element(p, root, ctx);
    } catch (const semantic_morf_exception&) {
        return parse_status::semantic_error;
    }
    return parse_status::ok;
}

} // namespace

morf_to_model::morf_to_model(const std::string& xml_text) : text_(std::make_unique<std::string>(xml_text)) {}
morf_to_model::morf_to_model(const morf_to_model& other) : text_(std::make_unique<std::string>(*other.text_)) {}

morf_to_model& morf_to_model::operator=(const morf_to_model& other) {
    // The copy is made before the old text is released, so a failed allocation leaves the reader
    // unchanged.
    if (this != &other) text_ = std::make_unique<std::string>(*other.text_);
    return *this;
}

morf_to_model::~morf_to_model() = default;

parse_status morf_to_model::parse(model& m) {
    // Messages are dropped here, so besides the model itself the status is what the caller gets to
    // see.
    null_report discard;
    return parse(m, discard, false);
}

// Readers never throw: running out of memory is answered as a status too.
parse_status morf_to_model::parse(model& m, report_interface& rep, bool strict) {
    try {
        return parse_model(*text_, m, rep, strict);
    } catch (const std::bad_alloc&) {
        return parse_status::out_of_memory;
    }
}

morf_to_payload::morf_to_payload(const std::string& xml_text) : text_(std::make_unique<std::string>(xml_text)) {}
morf_to_payload::morf_to_payload(const morf_to_payload& other) : text_(std::make_unique<std::string>(*other.text_)) {}

morf_to_payload& morf_to_payload::operator=(const morf_to_payload& other) {
    if (this != &other) text_ = std::make_unique<std::string>(*other.text_);
    return *this;
}

morf_to_payload::~morf_to_payload() = default;

parse_status morf_to_payload::parse(payload& p) {
    null_report discard;
    return parse(p, discard, false);
}

parse_status morf_to_payload::parse(payload& p, report_interface& rep, bool strict) {
    try {
        // Memory exhaustion passes through parse_payload uncaught and becomes a status below, with
        // no message added to the report; the payload may be partly filled by then.
        return parse_payload(*text_, p, rep, strict);
    } catch (const std::bad_alloc&) {
        return parse_status::out_of_memory;
    }
}

} // namespace morflib
