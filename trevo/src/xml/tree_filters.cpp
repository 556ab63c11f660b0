/*
 * Filters between an XML event source and the next consumer, each changing a few events and
 * forwarding the rest through the tree_filter base. One rewrites names that hold a slash, one
 * drops status attributes, and the validating one throws on input that breaks its rules, using
 * marks gathered in inspect_attribute before the values arrive in add_attribute.
 */
#include "trevo/xml/tree_filters.hpp"

#include "kerrow/core/base64.hpp"

namespace tollary::trevo {

namespace {
std::string const name_attribute = "name";
std::string const b64_mark = "base-64";
} // namespace

// ---------------------------------------------------------------- dir_name

void dir_name_tree_filter::add_attribute(std::string const& name, std::string const& value) {
    if (name != name_attribute || value.find('/') == std::string::npos)
        return tree_filter::add_attribute(name, value);
    std::string repaired;
    repaired.reserve(value.size() + 8);
    for (char c : value) {
        if (c == '/')
            repaired += "_slash_";
        else
            repaired += c;
    }
    // The name "a/b" goes on as "a_slash_b", with dir_name "a/b" keeping the original spelling.
    tree_filter::add_attribute(name, repaired);
    tree_filter::add_attribute("dir_name", value);
}

// ---------------------------------------------------------------- status

void status_attribute_tree_filter::add_attribute(std::string const& name, std::string const& value) {
    if (name == "status") return;
    tree_filter::add_attribute(name, value);
}

// ---------------------------------------------------------------- validating

void validating_tree_filter::start_document() {
    // A stream cut short before left its elements open.
    attributes_base64 = false;
    text_base64.clear();
    tree_filter::start_document();
}

void validating_tree_filter::end_document() { tree_filter::end_document(); }

void validating_tree_filter::start_element(std::string const& name) {
    attributes_base64 = false;
    // One entry per open element, because text may follow a child's end and the parent's mark must
    // then apply again. The attribute mark needs no stack: a tag's attributes come before the next
    // element starts.
    text_base64.push_back(false);
    tree_filter::start_element(name);
}

void validating_tree_filter::end_element(std::string const& name) {
    if (!text_base64.empty()) text_base64.pop_back();
    tree_filter::end_element(name);
}

// Marks are read here so that one written last in a tag still covers the values before it.
void validating_tree_filter::inspect_attribute(std::string const& name, std::string const& value) {
    if (name == "attribute_encoding")
        attributes_base64 = value == b64_mark;
    else if (name == "encoding" && !text_base64.empty())
        text_base64.back() = value == b64_mark;
    tree_filter::inspect_attribute(name, value);
}

void validating_tree_filter::add_attribute(std::string const& name, std::string const& value) {
    if (name == "attribute_encoding" || name == "encoding") {
        // An accepted mark is not added downstream; later stages can see it through the forwarded
        // inspect_attribute call.
        if (value.empty() || value == b64_mark) return;
        throw validation_error(name + " may only be empty or have the value \"base-64\". The value \"" + value +
                               "\" is invalid.");
    }
    // The name stays plain text even under attribute_encoding, so it skips this check.
    if (attributes_base64 && name != name_attribute && !kerrow::b64validate(value))
        throw validation_error("\"attribute_encoding\" was set to \"base-64\", but the attribute \"" + name +
                               "\" is not valid base-64: \"" + value + "\".");
    if (name == name_attribute && value.find('/') != std::string::npos)
        throw validation_error("The \"name\" attribute may not contain \"/\". This name is invalid: \"" + value +
                               "\".");
    tree_filter::add_attribute(name, value);
}

void validating_tree_filter::characters(std::string const& text) {
    // An empty stack means no element is open; back() below relies on this test.
    if (text_base64.empty()) throw validation_error("The root node of an XML must be an element, not text.");
    if (text_base64.back() && !kerrow::b64validate(text))
        throw validation_error("\"encoding\" was set to \"base-64\", but the text-content is not valid base-64.");
    tree_filter::characters(text);
}

} // namespace tollary::trevo
