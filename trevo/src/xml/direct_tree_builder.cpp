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

std::string const* direct_tree_builder::known_name(std::string_view name) const noexcept {
    std::size_t const size = name.size();
    if (size < valid_names_.size() && size > 0 && valid_names_[size] == name) return &valid_names_[size];
    return nullptr;
}

bool direct_tree_builder::valid_name(std::string_view name) {
    std::size_t const size = name.size();
    if (known_name(name)) return true;
    if (!kerrow::is_valid_xml_name(name)) return false;
    if (size < valid_names_.size()) valid_names_[size].assign(name);
    return true;
}

// The element being built is detached and fresh: its content is its own
// and changes in place (what node_impl::mutate gives it).
void direct_tree_builder::set_name(MemElement& e, std::string_view value) {
    // node_impl::set_attribute("name", ...) on a detached element nobody hears.
    if (!detail::wanted_entry_name(value, wanted_)) return;
    if (wanted_ == e.get_entry_name()) return;
    node_internals::content_of(e)->set_entry_name(std::move(wanted_));
    wanted_.clear();
}

void direct_tree_builder::set_attribute(MemElement& e, std::string_view name, std::string const& value) {
    // node_impl::set_attribute for any other name, unheard: the last value
    // set wins, and the empty value erases.
    name_.assign(name);
    node_data& content = *node_internals::content_of(e);
    if (valid_name(name_))
        content.store_attribute(name_, value);
    else
        content.store_attribute(escaped_attribute_name(name_), value);
}

void direct_tree_builder::start_element(char const* name, char const* const* attributes) {
    std::string_view const tag = name;
    MemElement* e;
    if (std::string const* known = known_name(tag)) {
        e = new MemElement(doc_, *known);
    } else {
        tag_.assign(tag);
        e = valid_name(tag_) ? new MemElement(doc_, tag_) : new MemElement(doc_, escaped_element_name(tag_));
    }
    open_.push_back(open_element{node(e), e, false, std::string()});
    open_element& top = open_.back();

    attributes_.clear();
    bool attributes_b64 = false;
    for (char const* const* a = attributes; *a; a += 2) {
        attributes_.emplace_back(a[0], a[1]);
        auto const& [n, v] = attributes_.back();
        if (is_mark(n, v)) (n.size() == 8 ? top.text_b64 : attributes_b64) = v.size() == 7;
    }
    if (top.text_b64) top.name = tag;

    if (attributes_b64) {
        // Every value is checked before any is set, as the decoding filter
        // decodes the whole tag before passing it on.
        for (auto const& [n, v] : attributes_) {
            if (n == "name" || is_mark_name(n)) continue;
            decode(v, std::string(tag), "attribute " + std::string(n), value_);
        }
    }
    for (auto const& [n, v] : attributes_) {
        if (n.size() == 4 && n == "name") {
            if (v.find('/') == std::string_view::npos) {
                set_name(*e, v);
                continue;
            }
            value_.assign(v);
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
        if (is_mark(n, v)) continue;
        if (attributes_b64 && !is_mark_name(n))
            value_ = kerrow::b64decode(v);
        else
            value_.assign(v);
        set_attribute(*e, n, value_);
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
