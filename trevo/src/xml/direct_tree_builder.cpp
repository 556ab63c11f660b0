#include "direct_tree_builder.hpp"

#include <cstring>
#include <string_view>
#include <tuple>
#include <typeinfo>

#include "../internals.hpp"
#include "kerrow/core/base64.hpp"
#include "kerrow/xml/b64_tree_filter.hpp"
#include "kerrow/xml/escape.hpp"
#include "kerrow/xml/whitespace_ignoring_filter.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/mem_nodes.hpp"
#include "trevo/memory_document.hpp"

namespace tollary::trevo {

namespace {

// The rules of the filters this stage stands for, in their words:
// b64_decoding_tree_filter's message, dir_name_tree_filter's repair.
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
    // An unfinished earlier stream left its elements open (and a start
    // tag it failed in, its attributes).
    open_.clear();
    attributes_.clear();
    batch_.clear();
}

void direct_tree_builder::end_document() {}

std::string const* direct_tree_builder::known_name(std::string_view name) const noexcept {
    std::size_t const size = name.size();
    if (size >= valid_names_.size() || size == 0) return nullptr;
    std::string const& known = valid_names_[size];
    // Tags and attribute names are short: compared without a call.
    if (known.size() == size && kerrow::xml::detail::same_bytes(known.data(), name.data(), size)) return &known;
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
void direct_tree_builder::set_attribute(MemElement& e, std::string_view name, std::string_view value) {
    // node_impl::set_attribute for any other name, unheard: the last value
    // set wins, and the empty value erases.
    node_data& content = *node_internals::content_of(e);
    if (valid_name(name))
        content.store_attribute(name, value);
    else
        content.store_attribute(escaped_attribute_name(std::string(name)), value);
}

void direct_tree_builder::start_element(std::string_view tag,
                                        std::span<kerrow::xml::parsed_attribute const> attributes) {
    std::string const* valid_tag = known_name(tag);
    if (!valid_tag) {
        tag_.assign(tag);
        if (valid_name(tag_)) {
            valid_tag = &tag_;
        } else {
            escaped_tag_ = escaped_element_name(tag_);
            valid_tag = &escaped_tag_;
        }
    }

    attributes_.clear();
    bool text_b64 = false;
    bool attributes_b64 = false;
    std::size_t name_at = std::string::npos;
    for (kerrow::xml::parsed_attribute const& a : attributes) {
        attributes_.push_back(attribute{a.name, a.value, false});
        attribute& at = attributes_.back();
        if (kerrow::xml::b64_tag_marks::is_mark(at.name, at.value)) {
            at.mark = true;
            (at.name.size() == 8 ? text_b64 : attributes_b64) = at.value.size() == 7;
        } else if (at.name.size() == 4 && at.name == "name") {
            name_at = attributes_.size() - 1;
        }
    }

    if (attributes_b64) {
        // Every value is checked before any is set, as the decoding filter
        // decodes the whole tag before passing it on.
        for (std::size_t i = 0; i < attributes_.size(); ++i) {
            attribute const& at = attributes_[i];
            if (at.mark || i == name_at || kerrow::xml::b64_tag_marks::is_mark_name(at.name)) continue;
            decode(at.value, std::string(tag), "attribute " + std::string(at.name), value_);
        }
    }

    // The entry name first ("name" as node_impl::set_attribute takes it on
    // the new element, named after its tag), so that the element is made
    // with it; the other attributes follow in document order.
    bool dir_name = false;
    bool named = false;
    if (name_at != std::string::npos) {
        std::string_view const v = attributes_[name_at].value;
        std::string_view asked = v;
        bool slash = false;
        for (char c : v) slash |= c == '/';
        if (slash) {
            repaired_.clear();
            for (char c : v) {
                if (c == '/')
                    repaired_ += "_slash_";
                else
                    repaired_ += c;
            }
            asked = repaired_;
            dir_name = true;
        }
        named = detail::wanted_entry_name(asked, wanted_);
    }
    if (!named) wanted_.assign(*valid_tag);
    MemElement* e = new MemElement(doc_, *valid_tag, std::move(wanted_));
    wanted_.clear();
    open_.push_back(open_element{node(e), e, text_b64, std::string()});
    if (text_b64) open_.back().name = tag;

    // Many attributes go in at once: one by one, each would move the ones
    // sorted after it.
    bool const batched = attributes_.size() > batch_threshold;
    for (std::size_t i = 0; i < attributes_.size(); ++i) {
        attribute const& at = attributes_[i];
        if (at.mark) continue;
        std::string_view name = at.name;
        std::string_view value = at.value;
        if (i == name_at) {
            if (!dir_name) continue;
            name = "dir_name";
        } else if (attributes_b64 && !kerrow::xml::b64_tag_marks::is_mark_name(at.name)) {
            value_ = kerrow::b64decode(at.value);
            value = value_;
        }
        if (!batched) {
            set_attribute(*e, name, value);
        } else if (valid_name(name)) {
            batch_.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple(value));
        } else {
            batch_.emplace_back(escaped_attribute_name(std::string(name)), std::string(value));
        }
    }
    if (batched) node_internals::content_of(*e)->store_attributes(batch_);
}

void direct_tree_builder::end_element() {
    if (open_.empty()) return;
    node finished = std::move(open_.back().handle);
    open_.pop_back();
    if (open_.empty())
        parent_->insert_before(finished, node::null);
    else
        node_internals::append_built(*open_.back().element, std::move(finished));
}

void direct_tree_builder::characters(std::string_view text) {
    if (kerrow::xml::ignorable_whitespace(text)) return;
    if (open_.empty()) {
        parent_->insert_before(doc_->create_text_node(std::string(text)), node::null);
        return;
    }
    open_element& top = open_.back();
    std::string_view content = text;
    if (top.text_b64) {
        decode(text, top.name, "text", value_);
        if (value_.empty()) return;
        content = value_;
    }
    node_internals::append_built(*top.element, node(new MemText(content)));
}

} // namespace tollary::trevo
