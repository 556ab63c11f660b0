/*
 * Carries text and attribute values that XML cannot represent by writing them as base-64 under
 * marker attributes, and turns them back on reading. Both filters hold back the events of an open
 * tag, because the markers depend on, or apply to, the tag as a whole. When the next kind of event
 * shows that the tag is complete, finish_open_tag decides about it and passes the held events on.
 * The decision for body text is kept in the element's entry on the open_ stack, where marked text
 * gathers until the run ends.
 */
#include "kerrow/xml/b64_tree_filter.hpp"

#include "kerrow/core/base64.hpp"
#include "kerrow/xml/whitespace_ignoring_filter.hpp"
#include "kerrow/xml/xml_producer.hpp"
#include "xml/xml_chars.hpp"

namespace kerrow::xml {

namespace {

using detail::pending_tag_event;

std::string const text_mark = "encoding";
std::string const attribute_mark = "attribute_encoding";
std::string const b64_value = "base-64";
std::string const no_text;
std::string const name_attribute = "name";

inline bool is_mark_name(std::string const& name) { return b64_tag_marks::is_mark_name(name); }

// Text that the reading side's whitespace filter would drop: it reaches a
// reader only when encoded.
bool only_blanks(std::string_view text) noexcept { return !text.empty() && ignorable_whitespace(text); }

bool is_attribute(pending_tag_event const& e) {
    return e.kind == pending_tag_event::attribute_inspected || e.kind == pending_tag_event::attribute_added;
}

// The qualified calls bypass virtual dispatch: held events go straight to the base class and not
// back into the overrides that queued them.
void emit(tree_filter& f, pending_tag_event::kind_type kind, std::string const& name, std::string const& value) {
    switch (kind) {
    case pending_tag_event::child_element: f.tree_filter::inspect_child_element(name); break;
    case pending_tag_event::child_characters: f.tree_filter::inspect_child_characters(value); break;
    case pending_tag_event::attribute_inspected: f.tree_filter::inspect_attribute(name, value); break;
    case pending_tag_event::attribute_added: f.tree_filter::add_attribute(name, value); break;
    }
}

} // namespace

std::string const& b64_tag_marks::text_mark() noexcept { return xml::text_mark; }
std::string const& b64_tag_marks::attribute_mark() noexcept { return xml::attribute_mark; }
std::string const& b64_tag_marks::value() noexcept { return b64_value; }

bool b64_tag_marks::text_needs(std::string_view text) noexcept {
    return !chars::representable(text) || only_blanks(text);
}

bool b64_tag_marks::attribute_needs(std::string_view name, std::string_view value) noexcept {
    // Markers and the "name" attribute stay plain whatever they contain. The decoding filter
    // leaves out the same names, so the two lists must change together.
    return !is_mark_name(name) && name != name_attribute && !chars::representable(value);
}

bool b64_tag_marks::keeps(std::string_view name, std::string_view value) const noexcept {
    if (!is_mark_name(name)) return true;
    if (b64_tag_marks::is_mark(name, value)) return false;
    // An incoming attribute that has a marker's name but is not a marker survives only if this
    // filter does not write that marker itself; otherwise the tag would have the attribute twice.
    return name == xml::text_mark ? !text : !attributes;
}

namespace detail {

void pending_tag::push_slow(pending_tag_event::kind_type kind, std::string const& name, std::string const& value,
                            bool borrow) {
    // Slots are reused from tag to tag: events_ grows only when size_ has reached its end, and old
    // slots keep their string buffers for the next assign.
    if (size_ == events_.size()) events_.emplace_back();
    pending_tag_event& e = events_[size_++];
    e.kind = kind;
    // A borrowed event stores just the addresses, so the caller's strings must stay alive and
    // unchanged until the tag has been finished.
    if (borrow) {
        e.borrowed_name = &name;
        e.borrowed_value = &value;
        return;
    }
    e.borrowed_name = nullptr;
    e.borrowed_value = nullptr;
    e.own_name.assign(name);
    e.own_value.assign(value);
    owned_ = true;
}

void pending_tag::release_owned() noexcept {
    // A very long value is not kept around for the next tags.
    constexpr std::size_t keep_capacity = 64 * 1024;
    // Visits only the slots in use, so it has to run before size_ is reset. Swapping with an empty
    // string gives the memory back, which clear() would not do.
    for (std::size_t i = 0; i < size_; ++i) {
        pending_tag_event& e = events_[i];
        if (e.own_name.capacity() > keep_capacity) std::string().swap(e.own_name);
        if (e.own_value.capacity() > keep_capacity) std::string().swap(e.own_value);
    }
    owned_ = false;
}

} // namespace detail

// ---------------------------------------------------------------- encoding

void b64_encoding_tree_filter::start_document() {
    tag_open_ = false;
    pending_.clear();
    open_.clear();
    tree_filter::start_document();
}

void b64_encoding_tree_filter::end_document() {
    // The order matters here and in the element events: finishing the tag decides whether its text
    // is encoded, and only then can held text be dealt with.
    finish_tag();
    flush_text();
    tree_filter::end_document();
}

void b64_encoding_tree_filter::start_element(std::string const& name) {
    finish_tag();
    // Text held at this point belongs to the parent and must go out before the child starts. Each
    // run of text between children is thus encoded on its own.
    flush_text();
    tree_filter::start_element(name);
    open_.emplace_back();
    tag_open_ = true;
}

void b64_encoding_tree_filter::end_element(std::string const& name) {
    finish_tag();
    flush_text();
    // Popped only after the flush, which reads the text from this entry.
    if (!open_.empty()) open_.pop_back();
    tree_filter::end_element(name);
}

void b64_encoding_tree_filter::inspect_child_element(std::string const& name) {
    // Outside an open tag there is nothing to decide, so the call goes straight on. The other
    // three announcements do the same.
    if (!tag_open_) return tree_filter::inspect_child_element(name);
    pending_.push(pending_tag_event::child_element, name, no_text, borrow_);
}

void b64_encoding_tree_filter::inspect_child_characters(std::string const& text) {
    if (!tag_open_) return tree_filter::inspect_child_characters(text);
    pending_.push(pending_tag_event::child_characters, no_text, text, borrow_);
}

void b64_encoding_tree_filter::inspect_attribute(std::string const& name, std::string const& value) {
    if (!tag_open_) return tree_filter::inspect_attribute(name, value);
    pending_.push(pending_tag_event::attribute_inspected, name, value, borrow_);
}

void b64_encoding_tree_filter::add_attribute(std::string const& name, std::string const& value) {
    if (!tag_open_) return tree_filter::add_attribute(name, value);
    pending_.push(pending_tag_event::attribute_added, name, value, borrow_);
}

void b64_encoding_tree_filter::start_body() {
    finish_tag();
    tree_filter::start_body();
}

void b64_encoding_tree_filter::characters(std::string const& text) {
    finish_tag();
    // Marked text is gathered and not encoded piece by piece, because padding would end up in the
    // middle: "a" and "b" apart give "YQ==Yg==", together "YWI=".
    if (!open_.empty() && open_.back().text_b64)
        open_.back().text += text;
    else
        tree_filter::characters(text);
}

// Works in two passes: the first looks at the held events and decides which markers the tag needs,
// the second emits them. A marker has to precede the values it describes, and the need for it may
// show only in the last event.
void b64_encoding_tree_filter::finish_open_tag() {
    tag_open_ = false;
    bool text_b64 = false;
    bool attributes_b64 = false;
    bool marks_held = false;
    // The order of emission below: announcements of children, inspected
    // attributes, added attributes, each in arrival order.
    bool in_emission_order = true;
    int last_group = 0;
    // The borrowed strings of the last attribute found representable: an
    // attribute comes inspected and then added, the same strings twice.
    pending_tag_event const* checked = nullptr;
    for (auto const& e : pending_) {
        int const group = e.kind == pending_tag_event::attribute_inspected ? 1
                          : e.kind == pending_tag_event::attribute_added   ? 2
                                                                           : 0;
        // An inspected attribute (1) that follows an added one (2) breaks the order and sends the
        // tag down the general path.
        if (group < last_group) in_emission_order = false;
        last_group = group;
        // Only announced text decides; characters() later follows this decision without looking at
        // the text itself.
        if (e.kind == pending_tag_event::child_characters && b64_tag_marks::text_needs(e.value())) text_b64 = true;
        if (!is_attribute(e)) continue;
        // A marker name that is already in the input also forces the general path, where keeps()
        // can drop it.
        if (is_mark_name(e.name()))
            marks_held = true;
        else if (checked && e.borrowed_value == checked->borrowed_value && e.borrowed_name == checked->borrowed_name)
            continue;
        else if (b64_tag_marks::attribute_needs(e.name(), e.value()))
            attributes_b64 = true;
        else if (e.borrowed_value && e.borrowed_name)
            checked = &e;
    }
    // Stored for characters(), which needs the decision after the held events are gone.
    if (!open_.empty()) open_.back().text_b64 = text_b64;

    // Nothing to mark, drop or encode, and already in order: the events go
    // on as they came, which is what the general path below gives then.
    if (!text_b64 && !attributes_b64 && !marks_held && in_emission_order) {
        for (auto const& e : pending_) emit(*this, e.kind, e.name(), e.value());
        pending_.clear();
        return;
    }

    b64_tag_marks const decided{text_b64, attributes_b64};
    auto keep = [&](pending_tag_event const& e) { return decided.keeps(e.name(), e.value()); };
    // The value to emit; an encoded one lives in scratch_ until the next call.
    auto value_of = [&](pending_tag_event const& e) -> std::string const& {
        bool const encode =
            e.kind == pending_tag_event::child_characters ? text_b64 : is_attribute(e) && decided.encodes(e.name());
        if (!encode) return e.value();
        scratch_ = b64encode(e.value());
        return scratch_;
    };
    // Markers go through the same two steps as other attributes, inspected first and added later,
    // so that the filters behind this one meet them in both.
    auto marks = [&](pending_tag_event::kind_type kind) {
        if (text_b64) emit(*this, kind, text_mark, b64_value);
        if (attributes_b64) emit(*this, kind, attribute_mark, b64_value);
    };

    // Announced text is passed on in encoded form, so later filters inspect what will really be
    // written.
    for (auto const& e : pending_)
        if (!is_attribute(e)) emit(*this, e.kind, e.name(), value_of(e));
    marks(pending_tag_event::attribute_inspected);
    for (auto const& e : pending_)
        if (e.kind == pending_tag_event::attribute_inspected && keep(e)) emit(*this, e.kind, e.name(), value_of(e));
    marks(pending_tag_event::attribute_added);
    for (auto const& e : pending_)
        if (e.kind == pending_tag_event::attribute_added && keep(e)) emit(*this, e.kind, e.name(), value_of(e));
    pending_.clear();
}

void b64_encoding_tree_filter::flush_held_text() {
    // Needs an open element. Only the text is cleared, while text_b64 stays set, so text after a
    // child element is encoded too.
    std::string encoded = b64encode(open_.back().text);
    open_.back().text.clear();
    tree_filter::characters(encoded);
}

// ---------------------------------------------------------------- decoding

void b64_decoding_tree_filter::start_document() {
    // A parse_error from finish_open_tag leaves its held events and the open elements behind, so
    // each document starts by dropping them.
    tag_open_ = false;
    pending_.clear();
    open_.clear();
    tree_filter::start_document();
}

void b64_decoding_tree_filter::end_document() {
    finish_tag();
    flush_text();
    tree_filter::end_document();
}

void b64_decoding_tree_filter::start_element(std::string const& name) {
    finish_tag();
    flush_text();
    tree_filter::start_element(name);
    open_.emplace_back();
    // The name is kept for the error messages, as characters() and the flush are not given it.
    open_.back().name = name;
    tag_open_ = true;
}

void b64_decoding_tree_filter::end_element(std::string const& name) {
    finish_tag();
    flush_text();
    if (!open_.empty()) open_.pop_back();
    tree_filter::end_element(name);
}

void b64_decoding_tree_filter::inspect_child_element(std::string const& name) {
    if (!tag_open_) return tree_filter::inspect_child_element(name);
    pending_.push(pending_tag_event::child_element, name, no_text, borrow_);
}

void b64_decoding_tree_filter::inspect_child_characters(std::string const& text) {
    if (!tag_open_) return tree_filter::inspect_child_characters(text);
    pending_.push(pending_tag_event::child_characters, no_text, text, borrow_);
}

void b64_decoding_tree_filter::inspect_attribute(std::string const& name, std::string const& value) {
    if (!tag_open_) return tree_filter::inspect_attribute(name, value);
    pending_.push(pending_tag_event::attribute_inspected, name, value, borrow_);
}

void b64_decoding_tree_filter::add_attribute(std::string const& name, std::string const& value) {
    if (!tag_open_) return tree_filter::add_attribute(name, value);
    pending_.push(pending_tag_event::attribute_added, name, value, borrow_);
}

void b64_decoding_tree_filter::start_body() {
    finish_tag();
    tree_filter::start_body();
}

void b64_decoding_tree_filter::characters(std::string const& text) {
    finish_tag();
    // Pieces may split a group of four base-64 characters, so a marked run is put together before
    // it is decoded.
    if (!open_.empty() && open_.back().text_b64)
        open_.back().text += text;
    else
        tree_filter::characters(text);
}

namespace {

std::string decode(std::string const& text, std::string const& element, char const* what) {
    // Checked before decoding, so that damaged input gives an error naming the element and not
    // wrong data.
    if (!b64validate(text))
        throw parse_error("XML parse error: the " + std::string(what) + " of element <" + element +
                          "> is marked base-64 but is not valid base-64");
    return b64decode(text);
}

} // namespace

void b64_decoding_tree_filter::finish_open_tag() {
    tag_open_ = false;
    bool text_b64 = false;
    bool attributes_b64 = false;
    // A marker may come after the values it applies to, so all the events are searched before any
    // is decoded. If one appears more than once, as when inspected and then added, the last one
    // counts.
    for (auto const& e : pending_) {
        if (!is_attribute(e) || !b64_tag_marks::is_mark(e.name(), e.value())) continue;
        (e.name() == text_mark ? text_b64 : attributes_b64) = e.value() == b64_value;
    }
    std::string const& element = open_.empty() ? text_mark : open_.back().name;
    if (!open_.empty()) open_.back().text_b64 = text_b64;

    for (auto const& e : pending_) {
        // Markers end here: the filters that follow see the decoded values and no trace of the
        // encoding.
        if (is_attribute(e) && b64_tag_marks::is_mark(e.name(), e.value())) continue;
        if (e.kind == pending_tag_event::child_characters && text_b64) {
            scratch_ = decode(e.value(), element, "text");
            emit(*this, e.kind, e.name(), scratch_);
        } else if (is_attribute(e) && attributes_b64 && e.name() != "name" && !is_mark_name(e.name())) {
            // An attribute that is not valid base-64 stops the parse here, with the events before
            // it already passed on.
            scratch_ = decode(e.value(), element, ("attribute " + e.name()).c_str());
            emit(*this, e.kind, e.name(), scratch_);
        } else {
            emit(*this, e.kind, e.name(), e.value());
        }
    }
    pending_.clear();
}

void b64_decoding_tree_filter::flush_held_text() {
    std::string decoded = decode(open_.back().text, open_.back().name, "text");
    open_.back().text.clear();
    // Text that decodes to nothing produces no characters event.
    if (!decoded.empty()) tree_filter::characters(decoded);
}

} // namespace kerrow::xml
