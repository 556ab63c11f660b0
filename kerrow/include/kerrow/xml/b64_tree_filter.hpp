#pragma once

#include "kerrow/xml/tree_filter.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace kerrow::xml {

// Values that XML cannot carry (control characters, bytes that are not
// UTF-8, U+FFFE and U+FFFF) travel as base-64, marked on their element:
// "encoding" = "base-64" for the element's text, "attribute_encoding" =
// "base-64" for its attribute values except "name". The marks belong to
// the serialisation; they never reach the tree.

// The encoding filter's decisions for one start tag, for a writer that
// applies them itself: one set of rules for both.
struct b64_tag_marks {
    bool text = false;       // the element's texts go base-64
    bool attributes = false; // its attribute values but "name" go base-64

    // "encoding", "attribute_encoding" and their value "base-64".
    static std::string const& text_mark() noexcept;
    static std::string const& attribute_mark() noexcept;
    static std::string const& value() noexcept;
    static bool is_mark_name(std::string_view name) noexcept {
        return (name.size() == 8 && name == text_mark()) || (name.size() == 18 && name == attribute_mark());
    }
    // A mark attribute as the encoding filter writes it (value "base-64" or
    // empty); other values of these attributes are plain data.
    static bool is_mark(std::string_view name, std::string_view value) noexcept {
        return is_mark_name(name) && (value.empty() || value == b64_tag_marks::value());
    }
    // Whether an announced text child makes the element's texts go base-64.
    static bool text_needs(std::string_view text) noexcept;
    // Whether an attribute makes the element's attribute values go base-64.
    static bool attribute_needs(std::string_view name, std::string_view value) noexcept;

    // Whether an incoming attribute is passed on: the marks' own attributes
    // give way to the marks decided here.
    bool keeps(std::string_view name, std::string_view value) const noexcept;
    // Whether the value of an attribute that is passed on goes base-64.
    bool encodes(std::string_view name) const noexcept {
        return attributes && name != "name" && !is_mark_name(name);
    }
};

namespace detail {
// The start tag being collected: announcements and attributes held until
// the marks are known.
struct pending_tag_event {
    enum kind_type { child_element, child_characters, attribute_inspected, attribute_added } kind;
    std::string const& name() const noexcept { return borrowed_name ? *borrowed_name : own_name; }
    std::string const& value() const noexcept { return borrowed_value ? *borrowed_value : own_value; }

    std::string own_name;
    std::string own_value;
    // The producer's strings, when it keeps them for the tag (see
    // b64_encoding_tree_filter::borrow_tag_events).
    std::string const* borrowed_name = nullptr;
    std::string const* borrowed_value = nullptr;
};
struct b64_open_element {
    std::string name;
    bool text_b64 = false;
    std::string text;
};
// The held events of one start tag. Their strings are kept between tags
// and assigned in place, so that holding a tag allocates nothing once the
// widest tag has been seen.
class pending_tag {
public:
    void push(pending_tag_event::kind_type kind, std::string const& name, std::string const& value, bool borrow) {
        if (size_ == events_.size() || !borrow) return push_slow(kind, name, value, borrow);
        pending_tag_event& e = events_[size_++];
        e.kind = kind;
        e.borrowed_name = &name;
        e.borrowed_value = &value;
    }
    void clear() noexcept {
        if (owned_) release_owned();
        size_ = 0;
    }
    pending_tag_event const* begin() const noexcept { return events_.data(); }
    pending_tag_event const* end() const noexcept { return events_.data() + size_; }

private:
    void push_slow(pending_tag_event::kind_type kind, std::string const& name, std::string const& value, bool borrow);
    void release_owned() noexcept;

    std::vector<pending_tag_event> events_;
    std::size_t size_ = 0;
    bool owned_ = false; // some held event since the last clear owns its strings
};
} // namespace detail

// Writing side. Marks an element's text as base-64 when one of its text
// children, as announced with inspect_child_characters, needs it (a value
// XML cannot carry, or one of only blanks and line breaks, which readers
// drop as indentation), and its
// attributes when one of their values does; then encodes every text of
// that element (adjacent texts as one) or every attribute value but
// "name". Text at the top level and text that was not announced are passed
// on as they are. Incoming "encoding" and "attribute_encoding" attributes
// with the mark values ("" or "base-64") are replaced by the filter's own
// decision; other values are kept unless the filter must set that mark.
class b64_encoding_tree_filter : public tree_filter {
public:
    explicit b64_encoding_tree_filter(tree_consumer* target = nullptr) noexcept : tree_filter(target) {}

    // The producer promises that every string it passes for a start tag
    // (announcements and attributes) stays alive and unchanged until the
    // tag's start_body (or the first event of its content): the tag is then
    // held by reference instead of by copy.
    void borrow_tag_events(bool borrow) noexcept { borrow_ = borrow; }

    void start_document() override;
    void end_document() override;
    void start_element(std::string const& name) override;
    void end_element(std::string const& name) override;
    void add_attribute(std::string const& name, std::string const& value) override;
    void start_body() override;
    void characters(std::string const& text) override;
    void inspect_attribute(std::string const& name, std::string const& value) override;
    void inspect_child_element(std::string const& name) override;
    void inspect_child_characters(std::string const& text) override;

private:
    // Most events find no tag open and no text held: checked inline.
    void finish_tag() {
        if (tag_open_) finish_open_tag();
    }
    void flush_text() {
        if (!open_.empty() && !open_.back().text.empty()) flush_held_text();
    }
    void finish_open_tag();
    void flush_held_text();

    bool tag_open_ = false;
    bool borrow_ = false;
    detail::pending_tag pending_;
    std::vector<detail::b64_open_element> open_;
    std::string scratch_; // a value encoded or decoded for one emit
};

// Reading side. Learns the marks from inspect_attribute or add_attribute
// (a validating stage before it may already have consumed the attributes),
// drops them, and decodes the marked values: the element's text (each run
// between child elements as one) or its attribute values but "name".
// Text that is marked but is not base-64 throws parse_error.
class b64_decoding_tree_filter : public tree_filter {
public:
    explicit b64_decoding_tree_filter(tree_consumer* target = nullptr) noexcept : tree_filter(target) {}

    // As b64_encoding_tree_filter::borrow_tag_events: the producer keeps a
    // start tag's strings until its start_body.
    void borrow_tag_events(bool borrow) noexcept { borrow_ = borrow; }

    void start_document() override;
    void end_document() override;
    void start_element(std::string const& name) override;
    void end_element(std::string const& name) override;
    void add_attribute(std::string const& name, std::string const& value) override;
    void start_body() override;
    void characters(std::string const& text) override;
    void inspect_attribute(std::string const& name, std::string const& value) override;
    void inspect_child_element(std::string const& name) override;
    void inspect_child_characters(std::string const& text) override;

private:
    // Most events find no tag open and no text held: checked inline.
    void finish_tag() {
        if (tag_open_) finish_open_tag();
    }
    void flush_text() {
        if (!open_.empty() && open_.back().text_b64 && !open_.back().text.empty()) flush_held_text();
    }
    void finish_open_tag();
    void flush_held_text();

    bool tag_open_ = false;
    bool borrow_ = false;
    detail::pending_tag pending_;
    std::vector<detail::b64_open_element> open_;
    std::string scratch_; // a value encoded or decoded for one emit
};

} // namespace kerrow::xml
