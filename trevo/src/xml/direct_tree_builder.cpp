#include "direct_tree_builder.hpp"

#include <cstring>
#include <string_view>
#include <typeinfo>

#include "../internals.hpp"
#include "kerrow/core/base64.hpp"
#include "kerrow/xml/escape.hpp"
#include "trevo/mem_nodes.hpp"
#include "trevo/memory_document.hpp"

namespace tollary::trevo {

namespace {

// The rules of the filters this stage stands for, in their words:
// whitespace_ignoring_filter's blanks, b64_decoding_tree_filter's marks and
// message, dir_name_tree_filter's repair.
bool only_whitespace(std::string const& text) noexcept {
    for (char c : text)
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
    return true;
}

bool is_mark_name(std::string_view name) noexcept { return name == "encoding" || name == "attribute_encoding"; }
bool is_mark(std::string_view name, std::string_view value) noexcept {
    return is_mark_name(name) && (value.empty() || value == "base-64");
}

void decode(std::string_view text, std::string const& element, std::string_view what, std::string& out) {
    if (!kerrow::b64validate(text))
        throw kerrow::xml::parse_error("XML parse error: the " + std::string(what) + " of element <" + element +
                                       "> is marked base-64 but is not valid base-64");
    out = kerrow::b64decode(text);
}

} // namespace

direct_tree_builder::direct_tree_builder(document const& doc, node const& parent) : doc_(doc), parent_(parent) {}

direct_tree_builder::~direct_tree_builder() = default;

bool direct_tree_builder::usable(document const& doc) noexcept {
    return doc && typeid(*doc.get()) == typeid(memory_document);
}

void direct_tree_builder::start_document() {
    // An unfinished earlier stream left its elements open.
    open_.clear();
}

void direct_tree_builder::end_document() {}

void direct_tree_builder::set_name(MemElement& e, std::string const& value) {
    // node_impl::set_attribute("name", ...) on a detached element nobody hears.
    if (!detail::wanted_entry_name(value, wanted_)) return;
    if (wanted_ == e.get_entry_name()) return;
    node_internals::mutate(e).set_entry_name(std::move(wanted_));
    wanted_.clear();
}

void direct_tree_builder::set_attribute(MemElement& e, char const* name, std::string const& value) {
    // node_impl::set_attribute for any other name, unheard: the last value
    // set wins, and the empty value erases.
    name_.assign(name);
    if (kerrow::is_valid_xml_name(name_))
        node_internals::mutate(e).store_attribute(name_, value);
    else
        node_internals::mutate(e).store_attribute(escaped_attribute_name(name_), value);
}

void direct_tree_builder::start_element(char const* name, char const* const* attributes) {
    tag_.assign(name);
    MemElement* e = kerrow::is_valid_xml_name(tag_) ? new MemElement(doc_, tag_)
                                                    : new MemElement(doc_, escaped_element_name(tag_));
    open_.push_back(open_element{node(e), e, false, std::string()});
    open_element& top = open_.back();

    bool attributes_b64 = false;
    for (char const* const* a = attributes; *a; a += 2) {
        if (!is_mark(a[0], a[1])) continue;
        (std::strcmp(a[0], "encoding") == 0 ? top.text_b64 : attributes_b64) = std::strcmp(a[1], "base-64") == 0;
    }
    if (top.text_b64) top.name = tag_;

    if (attributes_b64) {
        // Every value is checked before any is set, as the decoding filter
        // decodes the whole tag before passing it on.
        for (char const* const* a = attributes; *a; a += 2) {
            std::string_view const n = a[0];
            if (n == "name" || is_mark_name(n)) continue;
            decode(a[1], tag_, "attribute " + std::string(n), value_);
        }
    }
    for (char const* const* a = attributes; *a; a += 2) {
        std::string_view const n = a[0];
        if (is_mark(n, a[1])) continue;
        if (n == "name") {
            value_.assign(a[1]);
            if (value_.find('/') == std::string::npos) {
                set_name(*e, value_);
                continue;
            }
            repaired_.clear();
            for (char c : value_) {
                if (c == '/')
                    repaired_ += "_slash_";
                else
                    repaired_ += c;
            }
            set_name(*e, repaired_);
            set_attribute(*e, "dir_name", value_);
            continue;
        }
        if (attributes_b64 && !is_mark_name(n))
            value_ = kerrow::b64decode(a[1]);
        else
            value_.assign(a[1]);
        set_attribute(*e, a[0], value_);
    }
}

void direct_tree_builder::end_element(char const*) {
    if (open_.empty()) return;
    node finished = std::move(open_.back().handle);
    open_.pop_back();
    if (open_.empty())
        parent_->insert_before(finished, node::null);
    else
        node_internals::append_built(*open_.back().element, *finished);
}

void direct_tree_builder::characters(std::string& text) {
    if (only_whitespace(text)) return;
    if (open_.empty()) {
        parent_->insert_before(doc_->create_text_node(text), node::null);
        return;
    }
    open_element& top = open_.back();
    std::string const* content = &text;
    if (top.text_b64) {
        decode(text, top.name, "text", value_);
        if (value_.empty()) return;
        content = &value_;
    }
    node t(new MemText(*content));
    node_internals::append_built(*top.element, *t);
}

} // namespace tollary::trevo
