// Newsroom items: the record read from the item's XML and the dispatch
// to the builders.

#include "element_library/mos_item_builder.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <utility>

#include "kerrow/xml/escape.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "element_library/atom_tree.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin::element_builder {

namespace ae = util::asset_entry;
namespace tu = trevo::treeutil;

namespace {

// These texts are reported through mos_item::error_text; the one for objID is also thrown by
// build_unknown_item_ref.
char const* const ITEM_ID_MISSING = "Failed to create mos item. Couldn't find required 'itemID' of item.";
char const* const OBJ_ID_MISSING = "Failed to create mos item. Couldn't find required 'objID' of item.";
char const* const MOS_ID_MISSING = "Failed to create mos item. Couldn't find required 'mosID' of item.";

bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

// A null or text node gives null instead of failing, so lookups can be chained without a check
// between them, as the metadata finders below do.
trevo::node child(trevo::node const& n, std::string const& name) {
    if (!n || n->type() == trevo::node_types::text_node) return trevo::node();
    return trevo::node(n->child(name));
}

// A missing child and an empty one both give an empty string; callers that must tell them apart,
// such as the external_id check, use child instead.
std::string child_text(trevo::node const& n, std::string const& name) {
    trevo::node const c = child(n, name);
    return c ? tu::simple_flatten(c) : std::string();
}

// The whole text must be an unsigned 32-bit decimal. "250" gives 250, while "", "-1", " 25", "25f"
// and "4294967296" give nullopt.
std::optional<std::uint32_t> frame_count(std::string const& text) {
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A positive finite decimal over the whole text; else 50.
double read_frame_rate(std::string const& text) {
    if (text.empty()) return 50;
    double value = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars also accepts "inf" and "nan", hence the finiteness test. "29.97" passes and
    // "25fps" falls back to 50. Being positive, the rate can be a divisor in
    // frames_to_seconds_text.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value <= 0) return 50;
    return value;
}

// The entry name an id takes in a tree path; "." and ".." name none.
std::string path_entry(std::string const& id) { return entry_name_of_identifier(id); }

// Shared by elements, groups and unknown refs. Both channel attributes get the same value and are
// written even when it is empty, so a channel set earlier by a builder is replaced.
void set_newsroom_identity(trevo::node const& element, mos_item const& item) {
    element->set_attribute("_last_channel_received_from_mos", item.item_channel);
    element->set_attribute("channel", item.item_channel);
    element->set_attribute("mos_id", item.mos_id);
    element->set_attribute("obj_id", item.obj_id);
    element->set_attribute("ext_obj_air", item.obj_air);
}

// Every placeholder, left to right, never searching an inserted value
// again for the same placeholder.
void substitute_escaped(std::string& text, std::string const& placeholder, std::string const& value) {
    // Escaped once up front, so a value containing an ampersand or an angle bracket cannot break
    // the XML that the filled template is parsed as.
    std::string const escaped = kerrow::xml_escape_text(value);
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + escaped.size())) {
        text.replace(at, placeholder.size(), escaped);
    }
}

} // namespace

// Text that is no valid frame count gives an empty string, not a zero timecode.
std::string frames_to_timecode_text(std::string const& frames, double frame_rate) {
    auto const count = frame_count(frames);
    if (!count) return std::string();
    return timecode::location(*count, frame_rate).ndf_timecode();
}

// 75 frames at rate 50 give "1.5", and 100 give "2". The classic locale keeps the decimal point a
// dot whatever the global locale is.
std::string frames_to_seconds_text(std::string const& frames, double frame_rate) {
    auto const count = frame_count(frames);
    if (!count) return std::string();
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << std::setprecision(16) << (static_cast<double>(*count) / frame_rate);
    return out.str();
}

// Missing ids do not throw. The first one found missing, in the order itemID, objID, mosID, is
// reported in error_text, and the other fields are filled all the same. The start becomes a
// timecode but the duration becomes seconds.
mos_item parse_mos_item(trevo::node const& node, std::string const& frame_rate_text) {
    mos_item item;
    item.item_id = child_text(node, "itemID");
    item.mos_id = child_text(node, "mosID");
    item.obj_id = child_text(node, "objID");
    item.obj_slug = child_text(node, "objSlug");
    item.obj_air = child_text(node, "objAir");
    item.mos_abstract = child_text(node, "mosAbstract");
    item.description = child_text(node, "description");
    item.item_slug = child_text(node, "itemSlug");
    item.item_channel = child_text(node, "itemChannel");
    // This channel name stands for no particular channel here and is treated as if none was sent.
    if (item.item_channel == "_PROGRAM_") item.item_channel.clear();
    double const rate = read_frame_rate(frame_rate_text);
    item.item_ed_start = frames_to_timecode_text(child_text(node, "itemEdStart"), rate);
    item.item_ed_dur = frames_to_seconds_text(child_text(node, "itemEdDur"), rate);
    item.asset_entry_node = find_asset_entry_payload(node);
    item.embedded_item = find_embedded_item(node);
    item.secondary_events = find_secondary_events(node);
    if (item.item_id.empty())
        item.error_text = ITEM_ID_MISSING;
    else if (path_entry(item.obj_id).empty())
        item.error_text = OBJ_ID_MISSING;
    else if (item.mos_id.empty())
        item.error_text = MOS_ID_MISSING;
    // Compared with the whole channel text, so a longer channel that merely contains these bytes
    // is kept.
    if (item.item_channel == "\xC2\xA0") item.item_channel.clear();
    return item;
}

// Returns the first metadata block whose mosSchema contains the given text, so a full schema
// address matches on its part "mosObj/assetEntry". An item can hold several blocks, each with its
// own schema.
trevo::node find_external_metadata(trevo::node const& item, std::string const& schema) {
    trevo::node const first = child(item, "mosExternalMetadata");
    if (!first) return trevo::node();
    for (trevo::node_impl* m = first.get(); m; m = m->next_sibling()) {
        // The test is for a prefix, so siblings whose entry name carries something after
        // "mosExternalMetadata" are examined too.
        if (!is_element(m) || m->get_entry_name().rfind("mosExternalMetadata", 0) != 0) continue;
        if (child_text(trevo::node(m), "mosSchema").find(schema) != std::string::npos) return trevo::node(m);
    }
    return trevo::node();
}

// Looks for an Atom entry first and for a feed only when there is none. Only children in the Atom
// namespace count.
trevo::node find_asset_entry_payload(trevo::node const& item) {
    trevo::node const payload = child(find_external_metadata(item, "mosObj/assetEntry"), "mosPayload");
    if (!payload) return trevo::node();
    namespace syn = kerrow::atom::syndication;
    if (trevo::node e = atom_tree::find_first_child_named(payload, "entry", syn::ATOM_NAMESPACE)) return e;
    return atom_tree::find_first_child_named(payload, "feed", syn::ATOM_NAMESPACE);
}

// Null when the block, its payload or the embedded_item is absent, since find_child_path stops at
// the first null.
trevo::node find_embedded_item(trevo::node const& item) {
    return find_child_path(find_external_metadata(item, "mosObj/embedded"), "mosPayload/embedded_item");
}

trevo::node find_secondary_events(trevo::node const& item) {
    trevo::node const payload = child(find_external_metadata(item, "mosObj/secondaryEvents"), "mosPayload");
    if (!payload) return trevo::node();
    // The first element: the layout text between the tags is no timeline.
    for (trevo::node_impl* c = payload->first_child(); c; c = c->next_sibling())
        if (is_element(c)) return trevo::node(c);
    return trevo::node();
}

// Empty steps are skipped, so "/a//b" leads to the same node as "a/b", and an empty path gives the
// node itself.
trevo::node find_child_path(trevo::node const& node, std::string const& path) {
    trevo::node current = node;
    std::size_t start = 0;
    while (current && start <= path.size()) {
        // Without a further slash, find gives npos and the minimum turns it into the path's size;
        // start then becomes size + 1, which ends the loop.
        std::size_t const end = std::min(path.find('/', start), path.size());
        if (end > start) current = child(current, path.substr(start, end - start));
        start = end + 1;
    }
    return current;
}

// Texts "a", "" and "b" give "a//b": the flag, rather than a test for an empty result, keeps a
// separator for empty texts, even a leading one.
std::string join_child_texts(trevo::node const& node) {
    std::string out;
    bool first = true;
    if (!node) return out;
    for (trevo::node_impl* c = node->first_child(); c; c = c->next_sibling()) {
        if (!is_element(c)) continue;
        if (!first) out += '/';
        out += tu::simple_flatten(trevo::node(c));
        first = false;
    }
    return out;
}

// The item's name, identity and description are set after the build, so they win over what the
// asset entry supplied.
trevo::node set_mos_identity(trevo::document const& doc, mos_item const& item, asset_entry& entry,
                             kerrow::logger_ptr const& logger) {
    trevo::node const element = build_element(doc, entry, logger);
    set_element_name(element, item.item_id);
    set_newsroom_identity(element, item);
    element->set_attribute("description", item.mos_abstract);
    return element;
}

// As with single elements, the newsroom values are written last and override those of the feed.
trevo::node build_mos_group_element(trevo::document const& doc, asset_feed const& feed, mos_item const& item,
                                    kerrow::logger_ptr const& logger) {
    trevo::node const group = build_group_element(doc, feed, logger);
    set_element_name(group, item.item_id);
    group->set_attribute("description", item.mos_abstract);
    set_newsroom_identity(group, item);
    group->set_attribute("iterate", "run");
    group->set_attribute("present", "no");
    return group;
}

// Builds an element from the embedded item alone, with no asset entry. Both the external_id and
// fields nodes are required, though either may be empty: without field elements the sequence and
// the description come out empty.
trevo::node build_embedded_item_element(trevo::document const& doc, mos_item const& item,
                                        bool use_duration_attribute) {
    std::string const failed = "Failed to create embedded mos item. ";
    trevo::node const external_id = child(item.embedded_item, "external_id");
    std::string const external_text = external_id ? tu::simple_flatten(external_id) : std::string();
    // An external_id with empty text is accepted, but a text that yields no entry name, such as
    // "..", is refused because it is used as a step in the reference path below.
    if (!external_id || (!external_text.empty() && path_entry(external_text).empty()))
        throw invalid_mos_item_exception(failed + "Couldn't find required 'external_id' node of item.");
    trevo::node const fields = child(item.embedded_item, "fields");
    if (!fields) throw invalid_mos_item_exception(failed + "Couldn't find required 'fields' node of item.");

    trevo::node const element = doc->create_element("element");
    set_element_name(element, item.item_id);
    // The channel also goes under the name that graphic_element::get_channel falls back to.
    element->set_attribute("plexo_program", item.item_channel);
    set_newsroom_identity(element, item);
    element->set_attribute("timecode", item.item_ed_start);
    // The caller picks the attribute that holds the duration in seconds; the other one is not
    // written.
    element->set_attribute(use_duration_attribute ? "duration" : "take_duration", item.item_ed_dur);
    element->set_attribute("externalid", external_text);
    element->set_attribute("description", join_child_texts(fields));

    trevo::node const ref = doc->create_element("ref");
    ref->set_attribute("name", "master_template");
    // The id is turned into an entry name first, so it stays a single step of the path.
    ref->insert_before(doc->create_text_node("/external/quenbydb/extid/" + path_entry(external_text)),
                       trevo::node::null);
    element->insert_before(ref, trevo::node::null);

    trevo::node const sequence = doc->create_element("data_sequence");
    // One item per field element, in document order; layout text between the fields is skipped and
    // so shifts no position.
    for (trevo::node_impl* f = fields->first_child(); f; f = f->next_sibling()) {
        if (!is_element(f)) continue;
        trevo::node const entry = doc->create_element("item");
        entry->insert_before(doc->create_text_node(tu::simple_flatten(trevo::node(f))), trevo::node::null);
        sequence->insert_before(entry, trevo::node::null);
    }
    element->insert_before(sequence, trevo::node::null);
    return element;
}

// Fills the placeholders in the text first and parses the result afterwards. Bracketed names
// outside this table stay in the text as they are, and the match is case-sensitive.
trevo::node fill_mos_item_template(trevo::document const& doc, std::string const& template_text,
                                   mos_item const& item) {
    std::string text = template_text;
    std::pair<char const*, std::string const*> const fields[] = {
        {"[mosID]", &item.mos_id},           {"[objID]", &item.obj_id},
        {"[objSlug]", &item.obj_slug},       {"[objAir]", &item.obj_air},
        {"[itemSlug]", &item.item_slug},     {"[itemID]", &item.item_id},
        {"[itemChannel]", &item.item_channel}, {"[itemEdStart]", &item.item_ed_start},
        {"[itemEdDur]", &item.item_ed_dur},
    };
    for (auto const& [placeholder, value] : fields) substitute_escaped(text, placeholder, *value);
    trevo::node const element = tu::xml_to_element(doc, text);
    // The message carries the filled text, not the template, so the values that went in can be
    // seen.
    if (!element)
        throw invalid_mos_item_exception("Failed to create mos item. Couldn't deduce valid external ref for mos "
                                         "device with id: '" + item.mos_id + "', external_ref: '" + text + "'");
    return element;
}

// Makes a placeholder reference to an object known only by its id. The description comes from the
// slug, where the other builders use the abstract or the fields.
trevo::node build_unknown_item_ref(trevo::document const& doc, mos_item const& item, bool use_duration_attribute) {
    // Checked again here, since parse_mos_item only records a bad objID and still returns the
    // item.
    std::string const object = path_entry(item.obj_id);
    if (object.empty()) throw invalid_mos_item_exception(OBJ_ID_MISSING);
    trevo::node const ref = doc->create_element("ref");
    set_element_name(ref, item.item_id);
    ref->set_attribute("status", "unknown");
    ref->set_attribute("plexo_program", item.item_channel);
    set_newsroom_identity(ref, item);
    ref->set_attribute("timecode", item.item_ed_start);
    ref->set_attribute(use_duration_attribute ? "duration" : "take_duration", item.item_ed_dur);
    ref->set_attribute("description", item.obj_slug);
    ref->set_attribute("fallback_description", item.obj_slug);
    ref->insert_before(doc->create_text_node("/external/quenbydb/elements/" + object), trevo::node::null);
    return ref;
}

// An empty resolver is allowed and acts like one that returns empty text: both lead to the unknown
// reference.
trevo::node build_item_from_external_ref(trevo::document const& doc, mos_item const& item,
                                         bool use_duration_attribute, external_ref_resolver const& resolver) {
    std::string const template_text = resolver ? resolver(item.mos_id) : std::string();
    if (!template_text.empty()) return fill_mos_item_template(doc, template_text, item);
    return build_unknown_item_ref(doc, item, use_duration_attribute);
}

// Chooses the builder. Without an asset entry, an objID of "EMBEDDED" together with an embedded
// item gives an embedded element, and anything else goes by external reference. With an asset
// entry, the outcome depends on whether it parses as an entry or a feed, then on its media and
// content type.
trevo::node build_mos_item_element(trevo::document const& doc, mos_item const& item, bool use_duration_attribute,
                                   external_ref_resolver const& resolver, kerrow::logger_ptr const& logger) {
    if (!item.asset_entry_node) {
        if (item.obj_id == "EMBEDDED" && item.embedded_item)
            return build_embedded_item_element(doc, item, use_duration_attribute);
        return build_item_from_external_ref(doc, item, use_duration_attribute, resolver);
    }
    // The payload node is written out as XML again because the asset parsers take text, not nodes.
    std::string const text = tu::element_to_xml(item.asset_entry_node);
    ae::asset_entry_ptr entry;
    try {
        entry = ae::parse_asset_entry(text, false, logger.get());
    } catch (ae::parse_asset_error const&) {
        // Text that is no entry is tried as a feed. If that fails as well, the feed parser's
        // exception reaches the caller.
        ae::asset_feed_ptr const feed = ae::parse_asset_feed(text, logger.get());
        // Taken only after parsing, so the document is not locked for that time.
        trevo::document_lock const lock(doc);
        return build_mos_group_element(doc, *feed, item, logger);
    }
    if (entry->media == "video") {
        if (!item.secondary_events) return set_mos_identity(doc, item, *entry, logger);
        // A video without secondary events becomes a plain element. Events that contain an Atom
        // entry make it a group, and other events make it a video element.
        if (atom_tree::has_atom_entry(item.secondary_events))
            return build_group_element_node(doc, item, *entry, logger);
        return build_video_element(doc, item, *entry, logger);
    }
    // Other content types are built without taking the lock here; for payload entries it is held
    // until the finished element is returned.
    if (entry->content_type != PAYLOAD_MEDIA_TYPE) return set_mos_identity(doc, item, *entry, logger);
    trevo::document_lock const lock(doc);
    return set_mos_identity(doc, item, *entry, logger);
}

trevo::node build_mos_item_element(trevo::document const& doc, mos_item const& item,
                                   kerrow::logger_ptr const& logger) {
    // Durations go to "take_duration" and there is no resolver, so an item with neither an asset
    // entry nor usable embedded content becomes an unknown reference.
    return build_mos_item_element(doc, item, false, external_ref_resolver(), logger);
}

} // namespace tollary::plugin::element_builder
