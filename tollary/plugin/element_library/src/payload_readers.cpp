/*
 * Reads the XML data of an element into a payload, guided by the model in its master template. The
 * model text is parsed once and kept per thread. Entries under the data node are then mapped by
 * name, and read_fields walks the model's field definitions, finds the entry for each and hands it
 * to a reader chosen by media type and XSD type. List fields call read_fields again for each row.
 * A value that does not fit its type is logged and the rest of the payload is still read. The
 * payload can be read at once from the live nodes or later from snapshots.
 */
#include "element_library/payload_readers.hpp"

#include <algorithm>
#include <cctype>
#include <istream>
#include <limits>
#include <memory>
#include <ostream>
#include <optional>
#include <sstream>
#include <vector>
#include <stdexcept>

#include "kerrow_atom/namespaces.hpp"
#include "prepare/four_layers_scene_resolver.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"

namespace tollary::plugin {

namespace {

// An entry is a field unless its first child is another "entry" element. Only the first child is
// looked at, and an empty entry counts as a field.
bool is_field_entry(trevo::node_impl const* n) {
    trevo::node_impl const* first = n->first_child();
    return !first || first->type() != trevo::node_types::element_node || first->name() != "entry";
}

// Descends through grouping entries and stops at each field, so nothing inside a field's own
// content is taken for a field.
void collect(trevo::node_impl* n, named_field_map& map) {
    if (n->type() != trevo::node_types::element_node) return;
    if (is_field_entry(n)) {
        // With duplicate names the last one in document order stays.
        map[n->get_entry_name()] = trevo::node(n);
        return;
    }
    for (trevo::node_impl* c : n->children()) collect(c, map);
}

} // namespace

// The root itself may be a field. If it is, it is the one entry added.
void collect_named_fields(trevo::node const& root, named_field_map& map) {
    if (root) collect(root.get(), map);
}

// Starts below the node, so the node's own name is not added even if it would count as a field.
// Entries already in the map stay unless a name is repeated.
void collect_named_fields_of_children(named_field_map& map, trevo::node const& node) {
    if (!node || node->type() == trevo::node_types::text_node) return;
    for (trevo::node_impl* c : node->children()) collect(c, map);
}

} // namespace tollary::plugin

namespace tollary::plugin::element_builder {

namespace {

void log_line(std::shared_ptr<kerrow::logger_base> const& logger, int level, std::string const& text) {
    if (logger) logger->log(level, text);
}

std::string flattened(trevo::node const& entry) {
    return entry ? trevo::treeutil::simple_flatten(trevo::const_node(entry.get())) : std::string();
}

// Optional sign and digits only, the whole text, within 32 bits.
bool parse_int32(std::string const& text, std::int32_t& out) {
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses empty text and a sign with no digits.
    if (i == text.size()) return false;
    std::int64_t value = 0;
    for (; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        value = value * 10 + (text[i] - '0');
        // One more than the maximum is let through so that -2147483648 can be read. Testing after
        // each digit also keeps the 64-bit value from overflowing on long input.
        if (value > std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1) return false;
    }
    if (negative) value = -value;
    // This refuses 2147483648 without a minus sign, which the loop let through.
    if (value > std::numeric_limits<std::int32_t>::max()) return false;
    out = static_cast<std::int32_t>(value);
    return true;
}

// False on overflow of the 64-bit digits.
bool push_digit(std::uint64_t& digits, int digit) {
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Tested before multiplying, because unsigned overflow would wrap unnoticed. With
    // 1844674407370955161 read so far, a 5 still fits and gives the maximum, while a 6 is refused.
    if (digits > (max - std::uint64_t(digit)) / 10) return false;
    digits = digits * 10 + std::uint64_t(digit);
    return true;
}

} // namespace

// Reads a sign, digits and an optional fraction as an integer with a scale: "-12.5" becomes 125
// with scale 1 and the negative flag. The caller's value is assigned only on success. Reading
// stops at the first character that does not belong to the number.
std::istream& operator>>(std::istream& in, xsd_decimal& value) {
    std::istream::sentry ok(in); // skips leading white space
    if (!ok) return in;
    xsd_decimal result;
    auto is_digit = [](int c) { return c != std::char_traits<char>::eof() && std::isdigit(c); };
    int c = in.peek();
    if (c == '-' || c == '+') {
        result.negative = c == '-';
        in.get();
        c = in.peek();
    }
    bool any = false;
    bool overflow = false;
    while (is_digit(c)) {
        any = true;
        int const digit = in.get() - '0';
        // After an overflow the remaining digits are still consumed, but push_digit is no longer
        // called.
        overflow = overflow || !push_digit(result.digits, digit);
        c = in.peek();
    }
    if (c == '.') {
        in.get();
        c = in.peek();
        while (is_digit(c)) {
            any = true;
            int const digit = in.get() - '0';
            overflow = overflow || !push_digit(result.digits, digit) ||
                       result.scale == std::numeric_limits<std::uint16_t>::max();
            // The scale counts the fraction digits that went into the number, so it moves only
            // when the digit was accepted.
            if (!overflow) ++result.scale;
            c = in.peek();
        }
    }
    if (c == std::char_traits<char>::eof()) in.clear(in.rdstate() | std::ios::eofbit);
    // ".5" and "5." are accepted, while a lone sign or point is not, as it has no digit.
    if (!any || overflow) {
        in.setstate(std::ios::failbit);
        return in;
    }
    // Drops zeros at the end of the fraction, so "1.50" goes from 150 with scale 2 to 15 with
    // scale 1. The test on the scale leaves "100" alone and ends the loop for zero.
    while (result.scale > 0 && result.digits % 10 == 0) {
        result.digits /= 10;
        --result.scale;
    }
    value = result;
    return in;
}

std::ostream& operator<<(std::ostream& out, xsd_decimal const& value) { return out << to_string(value); }

std::string to_string(xsd_decimal const& value) {
    std::string out = value.negative ? "-" : "";
    std::string const s = std::to_string(value.digits);
    std::size_t const scale = value.scale;
    if (scale == 0) return out + s;
    // The point falls before the first digit, so zeros fill the gap: digits 5 with scale 3 give
    // "0.005".
    if (s.size() < scale) return out + "0." + std::string(scale - s.size(), '0') + s;
    if (s.size() == scale) return out + "0." + s;
    // Digits 1234 with scale 2 give "12.34".
    return out + s.substr(0, s.size() - scale) + "." + s.substr(s.size() - scale);
}

// The whole text must be the number. White space in front is skipped by the stream, but anything
// after the number, even a space, makes it fail. On failure the value is left as it was.
bool parse_xsd_decimal(std::string const& text, xsd_decimal& value) {
    std::istringstream in(text);
    xsd_decimal read;
    if (!(in >> read)) return false;
    if (in.peek() != std::char_traits<char>::eof()) return false;
    value = read;
    return true;
}

// Puts the text into the form the type calls for. Text that does not fit, or whose type is not
// known, is logged and stored unchanged, so the input is not lost.
void read_typed_text(trevo::node const& entry, std::string const& xsd_type, morflib::field& field,
                     std::shared_ptr<kerrow::logger_base> const& logger) {
    std::string text = flattened(entry);
    if (xsd_type.empty()) {
        // Moved: a text field of megabytes is copied once, out of the tree.
        field.set_value(std::move(text));
    } else if (xsd_type == "boolean") {
        // Empty text stays empty and does not turn into "false".
        if (text.empty() || text == "true" || text == "false") return field.set_value(text);
        std::int32_t number = 0;
        // A number counts as a Boolean by being zero or not: "5" gives "true" and "0" gives
        // "false".
        if (parse_int32(text, number)) return field.set_value(number != 0 ? "true" : "false");
        log_line(logger, 20, "Field '" + field.get_name() + "' expected Boolean value\n");
        field.set_value(text);
    } else if (xsd_type == "decimal") {
        xsd_decimal d;
        // Stores the shortened form, so "+01.50" becomes "1.5".
        if (parse_xsd_decimal(text, d)) return field.set_value(to_string(d));
        log_line(logger, 20, "Field '" + field.get_name() + "' has invalid XSD decimal value '" + text + "'\n");
        field.set_value(text);
    } else {
        log_line(logger, 60, "Field '" + field.get_name() + "' has unknown XSD type '" + xsd_type + "'\n");
        field.set_value(text);
    }
}

namespace {

char const* const FO_NAMESPACE = "http://www.w3.org/1999/XSL/Format";

std::string indented(pugi::xml_node const& n) {
    std::ostringstream os;
    n.print(os, "", pugi::format_indent);
    return os.str();
}

// A refusal is only logged, so the caller goes on with the next field.
void set_foreign_xml(morflib::field& field, std::string const& text,
                     std::shared_ptr<kerrow::logger_base> const& logger) {
    if (field.set_xml_value(text) != morflib::parse_status::ok)
        log_line(logger, 20, "Field '" + field.get_name() + "' expected foreign XML\n");
}

} // namespace

void read_field(trevo::node const& entry, morflib::fielddef const& def, morflib::field& field,
                std::shared_ptr<kerrow::logger_base> const& logger) {
    if (def.get_type() == morflib::fielddef_type::listdef) read_list_field(entry, def, field, logger);
    else read_value_field(entry, def, field, logger);
}

void read_value_field(trevo::node const& entry, morflib::fielddef const& def, morflib::field& field,
                      std::shared_ptr<kerrow::logger_base> const& logger) {
    // Without a media type no value is read. When the call comes through read_fields, the field
    // itself has already been created and stays without one.
    if (def.get_mediatype().empty()) return;
    // The common type, read as the parsed one would be (every field of
    // every element in a feed comes here).
    if (def.get_mediatype() == "text/plain") return read_typed_text(entry, def.get_xsdtype(), field, logger);
    kerrow::http::mime_type type;
    if (!kerrow::http::parse_mime_type(def.get_mediatype(), type)) {
        log_line(logger, 20, "Fielddef '" + def.get_name() + "' contains an invalid MIME type\n");
        return;
    }
    std::string const& sub = type.subtype();
    if (type.type() == "text" && sub == "plain") return read_typed_text(entry, def.get_xsdtype(), field, logger);
    // This test and the rich text one must come before the "+xml" suffix test, since both types
    // end in "+xml" and would otherwise be stored as plain foreign XML.
    if (kerrow::http::media_range("application", "atom+xml").match(type))
        return read_asset_xml(entry, type, field, logger);
    if (type.type() == "application" && sub == "vnd.morvane.richtext+xml") return read_richtext(entry, field, logger);
    if (sub.size() >= 4 && sub.compare(sub.size() - 4, 4, "+xml") == 0)
        return set_foreign_xml(field, flattened(entry), logger);
    // Any other media type is stored as flattened text.
    field.set_value(flattened(entry));
}

// Accepts either a complete XML entry or a bare text. A bare text for audio, image or video is
// wrapped in an Atom entry whose content element has the matching type.
void read_asset_xml(trevo::node const& entry, kerrow::http::mime_type const& type, morflib::field& field,
                    std::shared_ptr<kerrow::logger_base> const& logger) {
    using kerrow::http::media_range;
    static media_range const ranges[] = {
        media_range("application", "atom+xml", {{"type", "entry"}, {"media", "audio"}}),
        media_range("application", "atom+xml", {{"type", "entry"}, {"media", "image"}}),
        media_range("application", "atom+xml", {{"type", "entry"}, {"media", "video"}})};
    // Paired with the ranges above by index, so the two arrays must keep the same order and
    // length, as must the loop bound below.
    static char const* const content_types[] = {"application/vnd.morvane.plexo.audio",
                                                "application/vnd.morvane.plexo.image",
                                                "application/vnd.morvane.plexo.video"};
    std::string const text = flattened(entry);
    // Only text with a "<" is tried as XML. If parsing fails, the same text goes on to be wrapped
    // as content.
    if (text.find('<') != std::string::npos && field.set_xml_value(text) == morflib::parse_status::ok) return;
    for (std::size_t i = 0; i < 3; ++i) {
        if (!ranges[i].match(type)) continue;
        pugi::xml_document doc;
        pugi::xml_node root = doc.append_child("entry");
        root.append_attribute("xmlns") = kerrow::atom::syndication::ATOM_NAMESPACE;
        pugi::xml_node content = root.append_child("content");
        content.append_attribute("type") = content_types[i];
        // The text is set as a node value, so characters such as "<" and "&" are escaped when the
        // document is printed.
        if (!content.text().set(text.c_str()))
            log_line(logger, 20, "Unexpected behavior happened: XML node could not get text\n");
        if (field.set_xml_value(indented(doc)) != morflib::parse_status::ok)
            log_line(logger, 20, "Unexpected behavior happened: MORFLIB could not parse foreign XML\n");
        return;
    }
    // No media kind matched, so the text has to be XML in its own right. Empty text leaves the
    // field alone without a log line.
    if (!text.empty()) set_foreign_xml(field, text, logger);
}

// True when the top level has exactly one element, a wrapper in the FO namespace, with nothing but
// white space as text around it. An empty document gives false.
bool is_single_fo_wrapper(pugi::xml_document const& doc) {
    bool seen = false;
    for (pugi::xml_node n : doc.children()) {
        switch (n.type()) {
        case pugi::node_cdata:
            return false;
        case pugi::node_pcdata:
            if (std::string(n.value()).find_first_not_of(" \t\r\n") != std::string::npos) return false;
            break;
        case pugi::node_element: {
            if (seen) return false;
            seen = true;
            std::string const name = n.name();
            std::string attribute;
            // The prefix is free, but its declaration must be on the element itself: "fo:wrapper"
            // needs "xmlns:fo" and a plain "wrapper" needs "xmlns".
            if (name == "wrapper") attribute = "xmlns";
            else if (auto colon = name.find(':'); colon != std::string::npos && colon > 0 &&
                                                  name.substr(colon + 1) == "wrapper")
                attribute = "xmlns:" + name.substr(0, colon);
            else return false;
            pugi::xml_attribute a = n.attribute(attribute.c_str());
            if (!a || std::string(a.value()) != FO_NAMESPACE) return false;
            break;
        }
        default:
            break;
        }
    }
    return seen;
}

// Makes sure the stored rich text has a single FO wrapper as its root, adding one when needed.
// Text that does not parse is logged and the field keeps what it had.
void read_richtext(trevo::node const& entry, morflib::field& field,
                   std::shared_ptr<kerrow::logger_base> const& logger) {
    std::string const text = flattened(entry);
    pugi::xml_document parsed;
    // Fragment parsing lets in text without a single root, such as "Hello <b>you</b>".
    pugi::xml_parse_result r =
        parsed.load_buffer(text.data(), text.size(), pugi::parse_default | pugi::parse_fragment);
    if (!r) {
        log_line(logger, 20, "Field '" + field.get_name() + "' expected vnd.morvane.richtext:" + r.description() + "\n");
        return;
    }
    pugi::xml_document result;
    if (is_single_fo_wrapper(parsed)) {
        // Takes only the element, so white space around it is dropped.
        result.append_copy(parsed.document_element());
    } else {
        pugi::xml_node wrapper = result.append_child("fo:wrapper");
        wrapper.append_attribute("xmlns:fo") = FO_NAMESPACE;
        for (pugi::xml_node n : parsed.children()) wrapper.append_copy(n);
    }
    if (field.set_xml_value(indented(result)) != morflib::parse_status::ok)
        log_line(logger, 20, "Generated foreign XML content for field '" + field.get_name() +
                                 "' was rejected by MORFLIB\n");
}

// Expects the rows as "element" nodes under xml/entry, each with a "data" child. If xml or the
// inner entry is missing, no rows are added.
void read_list_field(trevo::node const& entry, morflib::fielddef const& def, morflib::field& field,
                     std::shared_ptr<kerrow::logger_base> const& logger) {
    trevo::node xml(entry->child("xml"));
    if (!xml || !xml->first_child()) return;
    trevo::node inner(xml->child("entry"));
    if (!inner) return;
    for (trevo::node_impl* c : inner->children()) {
        if (c->type() != trevo::node_types::element_node || c->name() != "element") continue;
        trevo::node data(c->child("data"));
        // Checked before the row is added, so an element without data leaves no empty row behind.
        if (!data) continue;
        morflib::payload& row = field.add_row_to_list();
        // Rows have no alternatives, so a column that its definition ties to an alternative gets
        // no value here. Lists inside a row are read the same way through this call.
        read_fields(data, trevo::node(), def.get_list_schema(), row, logger);
    }
}

// Finds the field at the path, creating each missing step on the way. For a path of "a" and "b" in
// an empty payload it adds "a" and then "b" below it. The reference is to a field held by the
// payload.
morflib::field& acquire_field_by_path(morflib::payload& payload, field_path const& path) {
    if (path.empty()) throw std::invalid_argument("empty field path");
    morflib::field* f = payload.get_field_by_name(path[0]);
    if (!f) {
        payload.add_field(std::make_unique<morflib::field>(path[0], false));
        // Looked up again because ownership of the new field went to the payload. The same is done
        // for subfields below.
        f = payload.get_field_by_name(path[0]);
    }
    for (std::size_t i = 1; i < path.size(); ++i) {
        morflib::field* sub = f->get_subfield_by_name(path[i]);
        if (!sub) {
            f->add_subfield(std::make_unique<morflib::field>(path[i], false));
            sub = f->get_subfield_by_name(path[i]);
        }
        f = sub;
    }
    return *f;
}

// The model drives the reading: an entry in the data that no definition names is ignored, and a
// definition without an entry adds no field.
void read_fields(trevo::node const& data, trevo::node const& alternatives, morflib::model const& model,
                 morflib::payload& payload, std::shared_ptr<kerrow::logger_base> const& logger) {
    named_field_map named;
    if (data) collect_named_fields(data, named);
    for (fielddef_path_iterator it(model); !it.done(); it.next()) {
        morflib::fielddef const& def = it.fielddef();
        std::optional<std::string> alternative;
        for (std::string const& v : def.get_publishing_variables()) {
            for (std::string const prefix : {"alternative_", "layer_alternative_"}) {
                if (v.rfind(prefix, 0) == 0) {
                    // "alternative_headline" names the child "headline" of the alternatives node.
                    // The first publishing variable with one of the prefixes decides.
                    alternative = v.substr(prefix.size());
                    break;
                }
            }
            if (alternative) break;
        }
        trevo::node entry;
        if (alternative) {
            // A field tied to an alternative is never looked up in the data, even when there is no
            // alternatives node or no such child.
            if (alternatives) entry = trevo::node(alternatives->child(*alternative));
        } else if (auto found = named.find(join_field_path(it.path())); found != named.end()) {
            entry = found->second;
        }
        if (entry) read_field(entry, def, acquire_field_by_path(payload, it.path()), logger);
    }
}

namespace {

// The last few model texts read on this thread and what they gave: a feed
// of a thousand elements of one template reads the same model for each of
// them (twice or three times per entry), and parsing or even copying it was
// a large part of the feed's work. Keyed by the whole text, so a changed
// template is simply another entry; the models are shared, so one handed
// out outlives its entry.
struct parsed_model {
    std::string text;
    std::shared_ptr<morflib::model const> model; // null: the text is no valid model
};

// The reference points into the thread's own list and holds only until the next call on this
// thread, which may move or drop the item. Callers should copy the shared pointer, as
// shared_template_model does.
parsed_model const& parse_model_cached(std::string const& text) {
    constexpr std::size_t kept = 8;
    // One list per thread, so no lock is needed.
    thread_local std::vector<parsed_model> recent;
    for (std::size_t i = 0; i < recent.size(); ++i) {
        if (recent[i].text != text) continue;
        // Moves the hit to the front and keeps the order of the rest: a, b, c with a hit on c
        // becomes c, a, b. The back is therefore the item unused for longest.
        if (i != 0) std::rotate(recent.begin(), recent.begin() + static_cast<std::ptrdiff_t>(i),
                                recent.begin() + static_cast<std::ptrdiff_t>(i) + 1);
        return recent.front();
    }
    auto model = std::make_shared<morflib::model>();
    parsed_model made{text, nullptr};
    // A failed parse is kept as well, with a null model, so the same invalid text is not parsed
    // again while it stays in the list.
    if (morflib::morf_to_model(text).parse(*model) == morflib::parse_status::ok) made.model = std::move(model);
    // Makes room before inserting, so the list never holds more than the limit.
    if (recent.size() == kept) recent.pop_back();
    recent.insert(recent.begin(), std::move(made));
    return recent.front();
}

} // namespace

// Null when the element has no master template or the model text is invalid. Only the second case
// is logged, and it is logged on each call, even when the result comes from the cache.
std::shared_ptr<morflib::model const> shared_template_model(trevo::node const& element,
                                                         std::shared_ptr<kerrow::logger_base> const& logger) {
    trevo::node master = prepare::master_template_node(element);
    if (!master) return nullptr;
    std::string const text = flattened(trevo::node(master->child("model_xml")));
    parsed_model const& parsed = parse_model_cached(text);
    if (!parsed.model) log_line(logger, 20, "Found model is invalid\n");
    return parsed.model;
}

// Gives the caller a copy of its own. Where reading is enough, shared_template_model avoids that
// copy.
std::optional<morflib::model> read_template_model(trevo::node const& element,
                                                  std::shared_ptr<kerrow::logger_base> const& logger) {
    auto const model = shared_template_model(element, logger);
    if (!model) return std::nullopt;
    return *model;
}

bool has_valid_model(trevo::node const& element, std::shared_ptr<kerrow::logger_base> const& logger) {
    return shared_template_model(element, logger) != nullptr;
}

namespace {

// The fields are read first and the filled payload is then bound to the model.
morflib::payload read_element_payload(trevo::node const& data, trevo::node const& alternatives,
                                      morflib::model const& model, std::shared_ptr<kerrow::logger_base> const& logger) {
    morflib::payload payload;
    read_fields(data, alternatives, model, payload, logger);
    morflib::null_report report;
    payload.bind_to_model(model, report, false, false);
    return payload;
}

trevo::const_node_data_ptr snapshot_of(trevo::node_impl const* n) { return n ? n->create_snapshot() : nullptr; }

} // namespace

// Reads from the live nodes during the call. An element without a usable model gives no payload,
// while one without data still gives a payload bound to the model.
std::optional<morflib::payload> get_element_payload(trevo::node const& element,
                                                    std::shared_ptr<kerrow::logger_base> const& logger) {
    auto const model = shared_template_model(element, logger);
    if (!model) return std::nullopt;
    return read_element_payload(trevo::node(element->child("data")),
                                trevo::node(element->child("default_alternatives")), *model, logger);
}

// Takes what read() needs, the shared model and snapshots of the two nodes, so the payload can be
// built later without going back to the element.
std::optional<shared_payload_source> share_element_payload(trevo::node const& element,
                                                           std::shared_ptr<kerrow::logger_base> const& logger) {
    auto model = shared_template_model(element, logger);
    if (!model) return std::nullopt;
    return shared_payload_source{std::move(model), snapshot_of(element->child("data")),
                                 snapshot_of(element->child("default_alternatives")), logger};
}

morflib::payload shared_payload_source::read() const {
    // Live copies in a document of their own, which nobody else sees.
    trevo::scoped_document own;
    // Declared after the document, so it is released before the document goes away, and held while
    // the copies are made and read.
    trevo::document_lock lock(own.document());
    return read_element_payload(trevo::treeutil::copy(data, own.document()),
                                trevo::treeutil::copy(alternatives, own.document()), *model, logger);
}

// The entry must not be null. An "xml" first child with content gives the markup of that content's
// first node, while an empty one falls through to the flattened text.
std::string entry_text_or_xml(trevo::node const& entry) {
    trevo::node_impl* first = entry->first_child();
    if (first && first->type() == trevo::node_types::element_node && first->name() == "xml" &&
        first->first_child()) {
        std::ostringstream os;
        trevo::write_xml(trevo::node(first->first_child()), os);
        return os.str();
    }
    return flattened(entry);
}

// Works without a model: each named entry becomes a top-level text field, with no type checks and
// no subfields. An element without data gives an empty payload.
morflib::payload get_data_payload(trevo::node const& element) {
    morflib::payload payload;
    trevo::node data(element->child("data"));
    if (!data) return payload;
    named_field_map fields;
    collect_named_fields(data, fields);
    for (auto const& [name, entry] : fields) {
        auto field = std::make_unique<morflib::field>(name, false);
        field->set_value(entry_text_or_xml(entry));
        payload.add_field(std::move(field));
    }
    return payload;
}

} // namespace tollary::plugin::element_builder
