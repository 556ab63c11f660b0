/*
 * Turns Atom entry and feed XML into plain records and answers questions about them, such as which
 * media file to use and where a clip starts and ends. The parse functions load the text, check the
 * root element's namespace and name, and let read_entry copy the known children into an
 * asset_entry. Bad decimals and timecodes are logged and left empty, while a wrong root throws
 * parse_asset_error. Entries share ownership of their pugixml document, so that the element handle
 * stays valid and xml_text can print it later.
 */
#include "element_library/asset_entry.hpp"

#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include <boost/lexical_cast.hpp>

#include "kerrow_atom/namespaces.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::util::asset_entry {

namespace syn = kerrow::atom::syndication;
using kerrow::xml::expanded_name;
using kerrow::xml::namespace_resolver;

namespace {

char const* const ENTRY_WARNING = "Internal warnings of parsing asset entry: ";
char const* const FEED_WARNING = "Internal warnings of parsing asset feed: ";

void warn(kerrow::logger_base* logger, std::string const& text) {
    if (logger) logger->log(30, text);
}

bool is(expanded_name const& n, char const* ns, char const* local) {
    return n.namespace_uri == ns && n.local_name == local;
}

std::string text_of(pugi::xml_node e) { return e.text().get(); }
// pugixml looks at the first character alone: 1, t, T, y or Y give true, anything else, an empty
// text included, gives false.
bool bool_of(pugi::xml_node e) { return e.text().as_bool(); }

std::string parse_error_text(pugi::xml_parse_result const& result) {
    std::ostringstream os;
    os << result.description() << " near " << result.offset;
    return os.str();
}

// With well_formed a parse error throws; otherwise it is at most logged and the document is
// returned with the nodes pugixml had built before the error. Callers must therefore check the
// root themselves.
std::shared_ptr<pugi::xml_document> load(std::string const& text, char const* warning, bool quiet,
                                         kerrow::logger_base* logger, bool well_formed = false) {
    auto doc = std::make_shared<pugi::xml_document>();
    // From the text itself, as from a stream of it: a text of megabytes is
    // not copied into a stream first.
    pugi::xml_parse_result result = doc->load_buffer(text.data(), text.size());
    // Tested before quiet, so a strict load throws even when warnings are off.
    if (!result && well_formed) throw parse_asset_error(parse_error_text(result));
    if (!result && !quiet) {
        warn(logger, warning + parse_error_text(result) + "\n");
    }
    return doc;
}

std::string print_raw(pugi::xml_node n) {
    std::ostringstream os;
    n.print(os, "", pugi::format_raw);
    return os.str();
}

// For media:group this is media; a name without a colon gives the empty text, which stands for the
// default namespace in the sets below.
std::string prefix_of(char const* name) {
    std::string s(name);
    auto colon = s.find(':');
    return colon == std::string::npos ? std::string() : s.substr(0, colon);
}

// Prefixes that the subtree uses without declaring them within itself.
// Walked with a list of its own, not one call per level: posted entries
// can nest deeper than the stack allows.
void collect_missing_prefixes(pugi::xml_node root, std::set<std::string>& missing) {
    // Each item pairs an element with the prefixes declared above it inside the subtree. The set
    // is held by value, so a declaration in one branch does not leak into its siblings.
    std::vector<std::pair<pugi::xml_node, std::set<std::string>>> todo;
    todo.emplace_back(root, std::set<std::string>());
    while (!todo.empty()) {
        pugi::xml_node const e = todo.back().first;
        std::set<std::string> declared = std::move(todo.back().second);
        todo.pop_back();
        // Declarations are gathered in a pass of their own, because an element may use a prefix
        // that a later attribute of the same element declares.
        for (auto a : e.attributes()) {
            std::string name = a.name();
            if (name == "xmlns") declared.insert("");
            else if (name.rfind("xmlns:", 0) == 0) declared.insert(name.substr(6));
        }
        // An element without a prefix belongs to the default namespace, so it needs an xmlns
        // declaration as much as a prefixed one needs its own.
        std::string p = prefix_of(e.name());
        if (!declared.count(p)) missing.insert(p);
        for (auto a : e.attributes()) {
            std::string name = a.name();
            if (name == "xmlns" || name.rfind("xmlns:", 0) == 0) continue;
            std::string ap = prefix_of(a.name());
            // Unlike an element, an attribute without a prefix is in no namespace, so the default
            // declaration does not matter to it.
            if (!ap.empty() && !declared.count(ap)) missing.insert(ap);
        }
        for (auto c : e.children())
            if (c.type() == pugi::node_element) todo.emplace_back(c, declared);
    }
}

// The content's child printed raw in a document of its own, carrying the
// declarations it borrows from its ancestors.
std::string print_with_declarations(pugi::xml_node child) {
    // The declarations are added to this copy, which leaves the source document unchanged.
    pugi::xml_document own;
    pugi::xml_node copy = own.append_copy(child);
    if (copy.type() == pugi::node_element) {
        std::set<std::string> missing;
        collect_missing_prefixes(copy, missing);
        // Climbs from the child outwards, and erase succeeds just once per prefix, so the nearest
        // declaration wins, as XML scoping demands. If content and feed both declare media, the
        // one on content is taken. Prefixes that no ancestor declares simply remain in the set.
        for (pugi::xml_node n = child; n && !missing.empty(); n = n.parent()) {
            for (auto a : n.attributes()) {
                std::string name = a.name();
                std::string p;
                if (name == "xmlns") p = "";
                else if (name.rfind("xmlns:", 0) == 0) p = name.substr(6);
                else continue;
                if (missing.erase(p)) copy.append_attribute(a.name()).set_value(a.value());
            }
        }
    }
    return print_raw(copy);
}

// The first text or CDATA child is the whole result, even when elements stand beside it; without
// one, the children are printed one after another. pugixml's default parsing, which load uses,
// drops text of white space alone, so indentation around an embedded element does not count as
// text.
std::string content_text(pugi::xml_node content) {
    for (auto c : content.children())
        if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) return c.value();
    std::string out;
    for (auto c : content.children()) out += print_with_declarations(c);
    return out;
}

// Any refusal of the timecode library (a bad text, or a rate at which no
// time code exists, which also ends its arithmetic in an error) leaves the
// value empty: one posted entry must not fail on it.
template <class Make>
auto make_or_log(std::string const& text, double rate, char const* what, kerrow::logger_base* logger, Make make)
    -> std::shared_ptr<decltype(make(text, rate))> {
    using value = decltype(make(text, rate));
    try {
        return std::make_shared<value>(make(text, rate));
    } catch (std::exception const&) {
    }
    warn(logger, std::string(ENTRY_WARNING) + what + "\"" + text + "\"\n");
    return nullptr;
}

// Absent attributes read as empty text, 0 or false, and an absent framerate as 25. The rate must
// be read before the two timecodes, which are built with it. A start or duration that is absent or
// refused keeps its pointer unset.
media_content read_media_content(pugi::xml_node e, kerrow::logger_base* logger) {
    media_content m;
    m.type = e.attribute("type").value();
    m.url = e.attribute("url").value();
    m.width = e.attribute("width").as_uint();
    m.height = e.attribute("height").as_uint();
    m.frame_rate = e.attribute("framerate").as_double(25.0);
    m.is_default = e.attribute("isDefault").as_bool();
    std::string start = e.attribute("startTimecode").value();
    if (!start.empty())
        m.start = make_or_log(
            start, m.frame_rate, "Found invalid start timecode ", logger,
            [](std::string const& t, double r) { return timecode::make_location(t, r); });
    std::string duration = e.attribute("duration").value();
    if (!duration.empty())
        m.duration = make_or_log(
            duration, m.frame_rate, "Found invalid duration ", logger,
            [](std::string const& t, double r) { return timecode::make_duration(t, r); });
    return m;
}

} // namespace

// Accepts video/mp4 through the substring and application/mxf through the ending; case matters.
// The size test keeps the subtraction from wrapping on types shorter than three characters.
bool is_video_media(media_content const& m) {
    auto const& t = m.type;
    return t.find("video") != std::string::npos || (t.size() >= 3 && t.compare(t.size() - 3, 3, "mxf") == 0);
}

// One static object, so references to it stay valid after the call, as default_media's result
// needs.
media_content const& fallback_media() {
    static media_content const fallback;
    return fallback;
}

// Returns the text as received, not a reformatted number: 12.50 stays 12.50. The whole text must
// convert, so an empty text or one with a unit, such as 5s, gives the empty result and a warning.
std::string read_decimal(pugi::xml_node element, kerrow::logger_base* logger) {
    std::string text = text_of(element);
    double value;
    if (boost::conversion::try_lexical_convert(text, value)) return text;
    warn(logger, std::string(element.name()) + " has invalid value. Expects decimal but received " + text);
    return {};
}

// Children are matched by resolved namespace, so the prefixes used in the text do not matter. When
// a simple value is repeated the last one counts, and a bad decimal there clears an earlier good
// one; categories and media contents accumulate instead.
void read_entry(namespace_resolver const& resolver, pugi::xml_node element, asset_entry& f,
                kerrow::logger_base* logger) {
    for (auto c : element.children()) {
        if (c.type() != pugi::node_element) continue;
        expanded_name n = resolver.resolve_node(c);
        auto const& l = n.local_name;
        if (n.namespace_uri == syn::ATOM_NAMESPACE) {
            if (l == "id") f.id = text_of(c);
            else if (l == "link") {
                // Links with another rel are passed over, so they cannot replace the self link.
                if (std::string(c.attribute("rel").value()) == "self") f.self_link = c.attribute("href").value();
            } else if (l == "title") f.title = text_of(c);
            else if (l == "summary") f.summary = text_of(c);
            else if (l == "content") {
                f.content_type = c.attribute("type").value();
                f.content_source = c.attribute("src").value();
                f.content_text = content_text(c);
            } else if (l == "category")
                f.categories.push_back({c.attribute("term").value(), c.attribute("label").value(),
                                        c.attribute("scheme").value()});
        } else if (n.namespace_uri == syn::MAM_NAMESPACE) {
            if (l == "derivativefilename") f.derivative_file_name = text_of(c);
            else if (l == "rotation") f.rotation = text_of(c);
        } else if (n.namespace_uri == syn::MEDIA_NAMESPACE) {
            if (l == "thumbnail") f.thumbnail_url = c.attribute("url").value();
            else if (l == "group") {
                // Media contents are taken from inside a group; one placed directly under the
                // entry is not read.
                for (auto g : c.children())
                    if (g.type() == pugi::node_element && is(resolver.resolve_node(g), syn::MEDIA_NAMESPACE, "content"))
                        f.media_contents.push_back(read_media_content(g, logger));
            }
        } else if (n.namespace_uri == syn::PLEXOMEDIA_NAMESPACE) {
            if (l == "media") f.media = text_of(c);
        } else if (n.namespace_uri == syn::ATOM_EXT_NAMESPACE) {
            if (l == "start") f.start = read_decimal(c, logger);
            else if (l == "duration") f.duration = read_decimal(c, logger);
            else if (l == "mark-in") f.mark_in = read_decimal(c, logger);
            else if (l == "mark-out") f.mark_out = read_decimal(c, logger);
            else if (l == "loop") f.loop = bool_of(c);
        } else if (n.namespace_uri == syn::PLEXO_ATOM_NAMESPACE) {
            if (l == "channel") f.channel = text_of(c);
            else if (l == "alternative_concept") f.alternative_concept = text_of(c);
            else if (l == "director_duration") f.director_duration = text_of(c);
        }
    }
}

// The document is stored beside the element because a pugixml node is just a handle into it and
// dangles once the document is gone. An empty xml_text makes asset_entry::xml_text print the
// element on demand.
asset_entry_ptr make_asset_entry(namespace_resolver const& resolver, std::shared_ptr<pugi::xml_document> const& document,
                                 pugi::xml_node element, std::string const& xml_text, kerrow::logger_base* logger) {
    auto e = std::make_shared<asset_entry>();
    read_entry(resolver, element, *e, logger);
    e->document = document;
    e->element = element;
    e->source_text = xml_text;
    return e;
}

namespace {

asset_entry_ptr read_root_entry(std::shared_ptr<pugi::xml_document> const& doc, std::string const& text,
                                kerrow::logger_base* logger) {
    namespace_resolver resolver = kerrow::xml::get_namespace_resolver(*doc);
    // Under pugixml's default parsing the XML declaration and comments create no nodes, so the
    // root element is the first child even when the text begins with them.
    pugi::xml_node root = doc->first_child();
    if (!root || root.type() != pugi::node_element || !is(resolver.resolve_node(root), syn::ATOM_NAMESPACE, "entry"))
        throw parse_asset_error("Root element is not an atom:entry.");
    return make_asset_entry(resolver, doc, root, text, logger);
}

} // namespace

// Tolerates damaged text: if the entry's start tag was parsed before the error, the result holds
// what could be read up to there.
asset_entry_ptr parse_asset_entry(std::string const& text, bool quiet, kerrow::logger_base* logger) {
    return read_root_entry(load(text, ENTRY_WARNING, quiet, logger), text, logger);
}

asset_entry_ptr parse_well_formed_asset_entry(std::string const& text, kerrow::logger_base* logger) {
    return read_root_entry(load(text, ENTRY_WARNING, true, logger, true), text, logger);
}

// An empty result means either that the text has no atom:entry root or that the entry has no id.
// Quiet silences the parse warning, while bad values inside the entry are still logged.
std::string id_of_entry_text(std::string const& text, kerrow::logger_base* logger) {
    try {
        asset_entry_ptr const entry = parse_asset_entry(text, true, logger);
        return entry ? entry->id : std::string();
    } catch (parse_asset_error const&) {
        return {};
    }
}

// No source text is handed on, so the entry's xml_text prints from the document.
asset_entry_ptr read_entry_document(std::shared_ptr<pugi::xml_document> const& document, kerrow::logger_base* logger) {
    if (!document) throw parse_asset_error("Root element is not an atom:entry.");
    return read_root_entry(document, {}, logger);
}

// The entries share the feed's document and carry no text of their own. One bad root throws, but
// unknown children are ignored, and a repeated id or title takes the last value.
asset_feed_ptr read_feed(namespace_resolver const& resolver, std::shared_ptr<pugi::xml_document> const& document,
                         pugi::xml_node element, kerrow::logger_base* logger) {
    if (!element || element.type() != pugi::node_element ||
        !is(resolver.resolve_node(element), syn::ATOM_NAMESPACE, "feed"))
        throw parse_asset_error("Root element is not an atom:feed.");
    auto feed = std::make_shared<asset_feed>();
    for (auto c : element.children()) {
        if (c.type() != pugi::node_element) continue;
        expanded_name n = resolver.resolve_node(c);
        if (is(n, syn::ATOM_NAMESPACE, "entry")) feed->entries.push_back(make_asset_entry(resolver, document, c, {}, logger));
        else if (is(n, syn::ATOM_NAMESPACE, "id")) feed->id = text_of(c);
        else if (is(n, syn::ATOM_NAMESPACE, "title")) feed->title = text_of(c);
        else if (is(n, syn::ATOM_EXT_NAMESPACE, "duration")) feed->duration = read_decimal(c, logger);
        else if (is(n, syn::ATOM_EXT_NAMESPACE, "loop")) feed->loop = bool_of(c);
        else if (is(n, syn::ATOM_EXT_NAMESPACE, "videowall")) feed->videowall = bool_of(c);
    }
    return feed;
}

asset_feed_ptr parse_asset_feed(std::string const& text, kerrow::logger_base* logger) {
    auto doc = load(text, FEED_WARNING, false, logger);
    namespace_resolver resolver = kerrow::xml::get_namespace_resolver(*doc);
    return read_feed(resolver, doc, doc->first_child(), logger);
}

// Reads the feed embedded as the first node of the first atom content; the root's own name is not
// checked. Content holding a feed as escaped text has a text node there, so read_feed throws.
asset_feed_ptr parse_feed_in_entry(std::string const& text, kerrow::logger_base* logger) {
    auto doc = load(text, FEED_WARNING, false, logger);
    namespace_resolver resolver = kerrow::xml::get_namespace_resolver(*doc);
    for (auto c : doc->first_child().children())
        if (c.type() == pugi::node_element && is(resolver.resolve_node(c), syn::ATOM_NAMESPACE, "content"))
            return read_feed(resolver, doc, c.first_child(), logger);
    throw parse_asset_error("Cannot find content in atom:entry.");
}

// Prefers the text the entry was parsed from. Otherwise it copies the ancestors' namespace
// declarations onto the element, so that the print stands alone. This changes the shared document,
// so other users of it must not be reading at the same time; a second call finds the declarations
// present and adds none.
std::string asset_entry::xml_text() {
    if (!source_text.empty()) return source_text;
    if (!document || !element) return {};
    for (pugi::xml_node a = element.parent(); a; a = a.parent()) {
        for (auto attr : a.attributes()) {
            std::string name = attr.name();
            if (name != "xmlns" && name.rfind("xmlns:", 0) != 0) continue;
            // Walking outwards and keeping what is already there lets the innermost declaration of
            // a prefix win.
            if (element.attribute(attr.name())) continue;
            element.append_attribute(attr.name()).set_value(attr.value());
        }
    }
    return print_raw(element);
}

// Takes the first content marked default if it is video, else the first video one, else the
// fallback. With a default image/jpeg followed by video/mp4, the mp4 is chosen. A fallback that is
// itself video wins when nothing is marked default. The result refers into this entry or to the
// fallback, so both must outlive its use.
media_content const& asset_entry::default_media(media_content const& fallback) const {
    media_content const* chosen = &fallback;
    for (auto const& m : media_contents)
        if (m.is_default) {
            chosen = &m;
            break;
        }
    if (is_video_media(*chosen)) return *chosen;
    for (auto const& m : media_contents)
        if (is_video_media(m)) return m;
    return fallback;
}

// Collects the video contents of the smallest width, then prefers the first whose type contains
// wanted. Widths 1920, 640, 1280, 640 leave the two of 640. An absent width was read as 0 and so
// counts as narrowest. Without video contents the result is empty.
std::string choose_media(asset_entry const& entry, std::string const& wanted) {
    std::vector<media_content const*> narrowest;
    for (auto const& m : entry.media_contents) {
        if (!is_video_media(m)) continue;
        if (!narrowest.empty() && m.width > narrowest.front()->width) continue;
        // A strictly narrower content discards those gathered so far; one of equal width joins
        // them in document order.
        if (!narrowest.empty() && m.width < narrowest.front()->width) narrowest.clear();
        narrowest.push_back(&m);
    }
    if (narrowest.empty()) return {};
    if (!wanted.empty())
        for (auto const* m : narrowest)
            if (m->type.find(wanted) != std::string::npos) return m->url;
    return narrowest.front()->url;
}

std::string entry_title_or(pugi::xml_node element, std::shared_ptr<pugi::xml_document> const& document,
                           namespace_resolver const& resolver, std::string const& xml_text, std::string const& fallback) {
    auto entry = make_asset_entry(resolver, document, element, xml_text);
    return entry->title.empty() ? fallback : entry->title;
}

// The entry in asset_xml takes precedence; the element's own rate, start and end are used when it
// is absent, empty or has no atom:entry root. An item without an element gives the default timing.
asset_timing timing_from_item(schedule::item const& item, kerrow::logger_base* logger) {
    trevo::node element = item.element();
    asset_timing timing;
    if (!element) return timing;
    trevo::node asset_xml(element->child("asset_xml"));
    std::string text = asset_xml ? item.flatten_children(asset_xml) : std::string();
    if (!text.empty()) {
        try {
            auto entry = parse_asset_entry(text, false, logger);
            media_content const& m = entry->default_media(fallback_media());
            timing.start = m.start;
            // The end is derived: a start of 00:00:10:00 and a duration of 00:00:05:00 give
            // 00:00:15:00. If either is unset, the end is too.
            if (m.start && m.duration) {
                try {
                    timing.end = std::make_shared<timecode::location>(*m.start + *m.duration);
                } catch (std::exception const&) {
                    // Rounding refused (a rate of 0): no end.
                }
            }
            timing.frame_rate = m.frame_rate;
            // An entry that was read settles the timing even if it had no usable start; the
            // element's own fields are then not consulted.
            return timing;
        } catch (parse_asset_error const&) {
        }
    }
    auto entry_text = [&](char const* name) { return trevo::treeutil::simple_flatten(trevo::const_node(element->child(name))); };
    double rate;
    // The rate is set explicitly on failure, since the conversion's output cannot be relied on
    // then, and it must be settled before the locations below are built with it.
    if (!boost::conversion::try_lexical_convert(entry_text("rate"), rate)) rate = 25;
    timing.frame_rate = rate;
    auto location = [&](std::string const& t) -> std::shared_ptr<timecode::location> {
        try {
            return std::make_shared<timecode::location>(timecode::make_location(t, rate));
        } catch (std::exception const&) {
            // Refused text, or a rate at which the library has no location.
        }
        return nullptr;
    };
    // Each location fails on its own, so a bad end leaves a good start in place.
    timing.start = location(entry_text("start"));
    timing.end = location(entry_text("end"));
    return timing;
}

} // namespace tollary::plugin::util::asset_entry
