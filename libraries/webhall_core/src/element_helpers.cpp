/*
 * Checks elements for completeness, computes CRC-32 texts, applies new payloads to elements and
 * writes the Atom entries, feeds and replies for elements and templates. The public template
 * functions, with or without a preview configuration, meet in shared implementations where a null
 * preview pointer means that no thumbnail is attempted. Thumbnail values travel through a property
 * table, filled by one function and read by write_media_thumbnail. XML goes out through scoped
 * objects that end their element when destroyed, so attributes must be written before content, and
 * a string buffer is read after the writers on it are gone.
 */
#include "webhall_core/element_helpers.hpp"

#include "webhall_core/announce_element.hpp"
#include "webhall_core/entry_feed.hpp"
#include "webhall_core/preview_configuration.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "cuecard/collection_status.hpp"
#include "element_library/composite_element.hpp"
#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/playlist_elements.hpp"
#include "element_library/ref_element.hpp"
#include "element_library/sarkel_elements.hpp"
#include "element_library/video_element.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "kerrow/xml/escape.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"
#include "morflib/morflib.hpp"
#include "morflib/readers.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils/identifiers.hpp"

#include <bit>
#include <cstring>

#include <optional>
#include <sstream>
#include <stdexcept>

namespace tollary::plugin {

// The cast selects the graphic_element overload. Without it the call would resolve to this same
// overload and recurse without end. The two overloads below rely on it too, so a derived visitor
// that handles graphic_element also handles these kinds.
void runnable_element_common_graphic_visitor::visit(playlist_element& e) { visit(static_cast<graphic_element&>(e)); }
void runnable_element_common_graphic_visitor::visit(sarkel_4layer_element& e) {
    visit(static_cast<graphic_element&>(e));
}
void runnable_element_common_graphic_visitor::visit(sarkel_simple_element& e) {
    visit(static_cast<graphic_element&>(e));
}

namespace {

// Finds what makes an element incomplete without throwing: a feed asks
// this of every entry, and most are complete or plainly not.
class check_element_completion_visitor : public runnable_element_common_graphic_visitor {
public:
    using runnable_element_common_graphic_visitor::visit;
    // The kinds with an empty body count as complete: problem stays null, and complete() reads
    // that as success.
    void visit(group_element&) override {}
    void visit(videowall_element&) override {}
    void visit(composite_element&) override {}
    void visit(video_element&) override {}
    void visit(weather_element&) override {
        problem = "Element was incomplete. Weather elements are not supported by the REST interface.";
    }
    void visit(ref_element& e) override {
        // Down a chain of references to its end, or to the loop it leads
        // round.
        if (e.chain_loop()) {
            // problem is a bare pointer, so the text it points into has to be kept in a member.
            // Assign loop first and leave it unchanged afterwards, or the pointer from c_str()
            // dangles.
            loop = e.loop_text();
            problem = loop.c_str();
            return;
        }
        // The shared owner is the caller's: shared_from_this throws
        // bad_weak_ptr once it is gone.
        e.end_of_chain()->accept(shared_from_this());
    }
    void visit(null_element&) override { problem = "Complete element not found, check the database connection"; }
    // Playlist and sarkel elements arrive here as well, through the forwarding overloads of the
    // base class, so the data node is required of them too.
    void visit(graphic_element& e) override {
        if (!e.has_data())
            problem = "Element was incomplete. Did not find the data node. Note that old "
                      "ZARN elements are not supported by the REST interface.";
    }

    // Why the element is incomplete; null when it is complete.
    char const* problem = nullptr;
    // Storage behind problem for the loop message; the other messages are string literals and need
    // none.
    std::string loop;
};

// Passing null for problem asks for the verdict alone. The message is copied into the caller's
// string while the visitor is still alive, because for a reference loop it points into the
// visitor. The visitor must be owned by a shared_ptr, since following a reference calls
// shared_from_this.
bool complete(generic_element& element, std::string* problem) {
    auto const visitor = std::make_shared<check_element_completion_visitor>();
    element.accept(visitor);
    if (visitor->problem && problem) *problem = visitor->problem;
    return visitor->problem == nullptr;
}

} // namespace

// The throwing form: an incomplete element becomes a server_error that carries the visitor's
// message.
void check_element_completion(generic_element& element) {
    std::string problem;
    if (!complete(element, &problem)) throw kerrow::http::server_error(problem);
}

bool is_element_complete(generic_element& element) { return complete(element, nullptr); }

} // namespace tollary::plugin

namespace tollary::plugin::webhall {

namespace atom = kerrow::atom::syndication;
namespace tu = trevo::treeutil;

// The result is the checksum as a decimal number without padding, not as hexadecimal.
std::string crc32_text(std::string_view text) {
    crc32_parts crc;
    crc.add(text);
    return crc.text();
}

namespace {

// The CRC-32 of zlib (the reflected polynomial 0xEDB88320) eight bytes a
// step from eight tables: a byte at a time it was 17 ms for a text field
// of 8 MiB, within one piece of an entry.
struct crc32_tables {
    // t[0][b] is the effect of byte b on an empty register; t[s][b] is the effect of the same byte
    // followed by s zero bytes. That lets eight bytes be looked up independently and combined with
    // XOR.
    std::uint32_t t[8][256];
    crc32_tables() {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            // One step per bit, lowest bit first. For i = 128 seven shifts bring the set bit down
            // to 1, and the eighth finds it and yields 0xEDB88320, so t[0][128] is the polynomial
            // itself.
            for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        // Needs t[0] complete, because the low byte of an earlier entry can point at any of its
        // 256 places. This is why the two loops can't be merged into one.
        for (std::uint32_t i = 0; i < 256; ++i)
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
    }
};

// Goes on from the register `c` (before the final XOR).
std::uint32_t crc32_update(std::uint32_t c, std::string_view text) {
    // Built by the first call and then shared; the language makes this initialisation happen once
    // even when several threads arrive together.
    static crc32_tables const tables;
    auto const& t = tables.t;
    auto const* p = reinterpret_cast<unsigned char const*>(text.data());
    std::size_t n = text.size();
    // The block step takes the first byte of the text from the low bits of lo, which holds on
    // little-endian machines only. Elsewhere the byte loop below does the whole text and gives the
    // same result.
    if constexpr (std::endian::native == std::endian::little) {
        for (; n >= 8; p += 8, n -= 8) {
            std::uint32_t lo, hi;
            // memcpy rather than a cast pointer, as p may have any alignment.
            std::memcpy(&lo, p, 4);
            std::memcpy(&hi, p + 4, 4);
            // The register is four bytes wide, so it mixes with the first four bytes of the block
            // alone; hi enters the tables as read.
            lo ^= c;
            // The table number is the count of bytes that still follow within the block: the first
            // byte has seven behind it and uses t[7], the last has none and uses t[0].
            c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
                t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        }
    }
    // Takes what the blocks left over. On a little-endian machine a text of 20 bytes is two blocks
    // and then four single bytes here.
    for (; n != 0; ++p, --n) c = (c >> 8) ^ t[0][(c ^ *p) & 0xFF];
    return c;
}

} // namespace

// The register carries over between calls, so how a text is cut makes no difference: adding "ab"
// and then "c" equals adding "abc". An empty part changes nothing.
void crc32_parts::add(std::string_view part) { remainder_ = crc32_update(remainder_, part); }

// The final XOR is applied to a copy, so remainder_ stays usable and more parts may be added after
// the text has been read. A register of 0xFFFFFFFE gives "1".
std::string crc32_parts::text() const { return std::to_string(remainder_ ^ 0xFFFFFFFFu); }

// The values run together in the key order of the map. The keys and the boundaries between values
// do not enter the checksum.
std::string crc32_of_values(std::map<std::string, std::string> const& values) {
    crc32_parts crc;
    for (auto const& [key, value] : values)
        crc.add(value);
    return crc.text();
}

std::string mime_type_text(kerrow::http::mime_type const& type) { return kerrow::http::to_string(type); }

kerrow::http::client_error bad_request_error(std::string const& message) {
    return kerrow::http::client_error("400", "Bad Request", message);
}

// Works in one pass over the input, so the ampersand of an inserted entity is not escaped again:
// a&b becomes a&amp;b. Single quotes pass through unchanged, so an attribute that holds the result
// must be in double quotes, as in the two replies below.
std::string escape_href(std::string const& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}


void reply_element_moved(kerrow::http::reply& rep, kerrow::net::URI const& uri) {
    std::ostream& body = kerrow::http::reply_start(rep, 301, kerrow::http::mime::text_html);
    rep.location(uri);
    // One escaped text serves both as the quoted href and as visible content. The Location header
    // gets the URI itself, without HTML escapes.
    std::string const text = escape_href(uri.string());
    body << "<html><a href=\"" << text << "\">This element has moved to: " << text << "</a></html>";
}

// Like reply_element_moved, but the caller chooses the status code and the page text is worded for
// resources in general.
void reply_moved(kerrow::http::reply& rep, kerrow::net::URI const& uri, int status) {
    std::ostream& body = kerrow::http::reply_start(rep, status, kerrow::http::mime::text_html);
    rep.location(uri);
    std::string const text = escape_href(uri.string());
    body << "<html><body>Resource has moved to <a href=\"" << text << "\">" << text << "</a>.</body></html>";
}

// start() leaves the start tag open so that the model attribute can still join xmlns; the tag is
// then closed here, and what the caller writes next is content. Only a pointer to the stream is
// kept, so the stream must outlive this object.
scoped_payload::scoped_payload(kerrow::xml::xml_ostream_base& out, std::string const& model_uri) : out_(&out) {
    start(out);
    out.start_attribute("model");
    out.write_text(model_uri);
    out.end_attribute();
    out.close_start_tag();
}

// Writes the end tag, so elements opened inside the payload must be finished before this object
// goes out of scope.
scoped_payload::~scoped_payload() { out_->end_element("payload"); }

// Writes the tag name and namespace and stops there. The caller may add attributes and has to
// close the start tag itself.
void scoped_payload::start(kerrow::xml::xml_ostream_base& out) {
    out.start_element("payload");
    out.start_attribute("xmlns");
    out.write_text(atom::PLEXO_TYPES_NAMESPACE);
    out.end_attribute();
}

// The inner block destroys payload and then out, in that order, before the string is read. Read
// any earlier, the document would lack its end tag.
std::string empty_payload_document(kerrow::net::URI const& model_uri) {
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        scoped_payload payload(out, model_uri.string());
    }
    return text.str();
}

// The attribute is percent-decoded before it is parsed as a URI. An empty value gives an empty
// URI, which element_payload_link takes as a sign to build its own link.
kerrow::net::URI element_payload_uri(generic_element const& element) {
    std::string const decoded = kerrow::pct_decode(element.get_attribute("payload_uri"));
    if (decoded.empty()) return {};
    return kerrow::net::URI(decoded);
}

// A payload URI stored on the element wins and is returned as it is. The trailing_slash argument
// affects just the link built from base_uri and the element's path.
std::string element_payload_link(generic_element const& element, kerrow::net::URI const& base_uri,
                                 bool trailing_slash) {
    kerrow::net::URI const payload = element_payload_uri(element);
    if (!payload.empty()) return payload.string();
    kerrow::net::URI link = base_uri / "element_collection" / kerrow::pct_encode_path(element.get_path());
    if (trailing_slash) link = link / "/";
    return link.string();
}

// An absolute path must begin with the prefix, whose last slash is kept: "/models/morf/news/lower"
// gives "/news/lower", because the cut is at 12 and the prefix is 13 long. A path without a
// leading slash is returned whole. Any other absolute path, or no path, gives an empty string,
// which update_element_payload rejects.
std::string template_path_from_model_uri(std::string const& model_uri) {
    static std::string const prefix = "/models/morf/";
    std::string const path = kerrow::net::URI(model_uri).get_path();
    if (path.empty()) return {};
    if (path.front() != '/') return path;
    if (path.compare(0, prefix.size(), prefix) == 0) return path.substr(prefix.size() - 1);
    return {};
}

// Failure is reported through ok, so callers must test it before they use payload. texts stays
// unset in this overload.
parsed_payload parse_payload(std::string const& payload_text) {
    parsed_payload parsed;
    parsed.ok = morflib::morf_to_payload(payload_text).parse(parsed.payload) == morflib::parse_status::ok;
    return parsed;
}

parsed_payload parse_payload(std::string const& payload_text, std::shared_ptr<kerrow::logger_base> const& logger) {
    parsed_payload parsed = parse_payload(payload_text);
    // texts is built from a payload that parsed, so it is present only when ok is true.
    // update_element_payload hands it on when it is there.
    if (parsed.ok) parsed.texts.emplace(parsed.payload, logger);
    return parsed;
}

// A caller that has parsed the text already can pass the result and save a second parse; it must
// come from the same payload_text, since that text is stored beside the payload. A parse error, an
// unusable model URI and a template that does not match are each refused with a 400 before the
// element is changed.
void update_element_payload(graphic_element& element, std::string const& payload_text, trevo::document const& doc,
                            bool skip_model_check, parsed_payload const* parsed) {
    // Owns the parse made here. It is declared at function level because parsed points into it
    // until the end.
    std::optional<parsed_payload> here;
    if (!parsed) parsed = &here.emplace(parse_payload(payload_text));
    if (!parsed->ok) throw bad_request_error("Invalid MORF, parse error");
    morflib::payload const& payload = parsed->payload;
    std::string const template_path = template_path_from_model_uri(payload.get_model_url());
    if (template_path.empty()) throw bad_request_error("invalid model uri specified");
    if (!element.matches_template(template_path))
        throw bad_request_error("model URI does not match the model URI of the element to update.");
    try {
        // The change runs inside the callback, which returns the path of the element.
        announce_element_change(
            doc,
            [&] {
                // Set before the XML text: if this throws, set_payload_xml is not reached and the
                // stored text is not replaced.
                element.set_payload(payload, !skip_model_check, parsed->texts ? &*parsed->texts : nullptr);
                element.set_payload_xml(payload_text);
                return element.get_path();
            },
            [] { return true; });
    } catch (element_builder_exception const& e) {
        // Only element_builder_exception is turned into a client error; exceptions of other types
        // go on to the caller.
        throw bad_request_error(std::string("invalid payload: ") + e.what());
    }
}

// Height comes first in the arguments although width is written first in the document. Both are
// strings, so swapped arguments would compile unnoticed.
std::string template_snapshot_request_xml(std::string const& height, std::string const& width) {
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        kerrow::xml::scoped_element request(out, "snapshotrequest");
        out.start_attribute("xmlns");
        out.write_text(atom::SNAPSHOT_REQUEST_NAMESPACE);
        out.end_attribute();
        // Named objects keep both elements open to the end of the enclosing block, where they
        // close in reverse order. The small blocks around width and height close those two at
        // once, which makes them siblings.
        kerrow::xml::scoped_element mode(out, "videomoderequest");
        {
            kerrow::xml::scoped_element w(out, "width");
            out.write_text(width);
        }
        {
            kerrow::xml::scoped_element h(out, "height");
            out.write_text(height);
        }
    }
    return text.str();
}

// A thumbnail is optional: when the preview configuration reports an error nothing is added, and a
// runtime_error on the way is logged instead of failing the entry. The size may then be in the
// table without a URI, which does no harm, as write_media_thumbnail starts by looking for the URI.
void add_template_thumbnail_properties(preview_configuration const& preview, trevo::node const& template_node,
                                       property_table& properties, kerrow::net::URI const& base_uri) {
    if (preview.error_text()) return;
    try {
        std::string const height = preview.thumbnail_height();
        std::string const width = preview.thumbnail_width();
        properties["thumbnail_height"] = height;
        properties["thumbnail_width"] = width;
        std::string const request = template_snapshot_request_xml(height, width);
        std::string const payload = empty_payload_document(base_uri / "models/morf" / tu::path(template_node));
        // The request and the payload are whole XML documents, so both are percent-encoded to fit
        // into the URI.
        properties["thumbnail_uri"] =
            snapshot_uri_for_inline_payload(preview, kerrow::pct_encode(request), kerrow::pct_encode(payload));
    } catch (std::runtime_error const& e) {
        if (auto logger = kerrow::get_logger_context())
            logger->log(30, std::string("No thumbnail URI generated for template, reason: ") + e.what() + "\n");
    }
}

namespace {

// An absent key and an empty value look the same to the caller, and the lookup adds nothing to the
// table.
std::string value_of(property_table const& properties, char const* key) {
    auto const at = properties.find(key);
    return at == properties.end() ? std::string() : at->second;
}

// Usable only while the start tag of the current element is still open, so call it before any text
// or child element is written.
void write_attribute(kerrow::xml::xml_ostream_base& out, std::string_view name, std::string_view value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

} // namespace

void write_media_thumbnail(property_table const& properties, kerrow::xml::xml_ostream_base& out) {
    std::string const url = value_of(properties, "thumbnail_uri");
    // Without a URL no element is written, even when a size is known.
    if (url.empty()) return;
    kerrow::xml::scoped_element thumbnail(out, "media:thumbnail");
    write_attribute(out, "url", url);
    std::string const height = value_of(properties, "thumbnail_height");
    if (!height.empty()) write_attribute(out, "height", height);
    std::string const width = value_of(properties, "thumbnail_width");
    if (!width.empty()) write_attribute(out, "width", width);
}

// Gives one detail element per line of error_text: "a\nb" gives two, a closing line feed adds an
// empty one, and an empty text still gives a single empty detail.
void write_thumbnail_error(kerrow::xml::xml_ostream_base& out, std::string const& error_text) {
    kerrow::xml::scoped_element error(out, "error");
    write_attribute(out, "xmlns", atom::ERROR_NAMESPACE);
    {
        kerrow::xml::scoped_element description(out, "description");
        out.write_text("Could not provide thumbnail URL for this element.");
    }
    std::size_t from = 0;
    while (true) {
        auto const end = error_text.find('\n', from);
        kerrow::xml::scoped_element detail(out, "detail");
        // On the last line end is npos, and as a count npos means the rest of the text.
        out.write_text(std::string_view(error_text).substr(from, end == std::string::npos ? end : end - from));
        if (end == std::string::npos) break;
        from = end + 1;
    }
}

// Value comes before name here. An empty value leaves the element out altogether, so callers pass
// properties without testing them first.
void write_text_element(std::string const& value, std::string const& name, kerrow::xml::xml_ostream_base& out) {
    if (value.empty()) return;
    kerrow::xml::scoped_element element(out, name);
    out.write_text(value);
}

// Turns a property table into one Atom entry. The namespace attributes come first because the
// start tag must still be open and the prefixed elements further down need them. An empty author
// or title is replaced by a fixed text, while the optional links and elements are left out when
// their value is empty.
void write_element_entry_from_properties(kerrow::xml::xml_ostream_base& out, property_table& properties) {
    atom::scoped_entry entry(out);
    write_attribute(out, "xmlns:plexo", atom::PLEXO_ATOM_NAMESPACE);
    write_attribute(out, "xmlns:media", atom::MEDIA_NAMESPACE);
    std::string const author = properties["author"];
    entry.author(author.empty() ? "Tollary" : author);
    std::string const title = properties["title"];
    entry.title(title.empty() ? "Untitled element" : title);
    entry.updated(properties["last_updated"]);
    entry.id(properties["unique_id"]);
    entry.summary(properties["description"]);
    if (std::string const morf = properties["morf_uri"]; !morf.empty())
        atom::scoped_link(out, morf).rel("alternate").type("application/vnd.morvane.payload+xml;type=element");
    atom::scoped_link(out, properties["entry_uri"]).rel("self").type("application/atom+xml;type=entry");
    if (std::string const related = properties["template_entry_uri"]; !related.empty())
        atom::scoped_link(out, related).rel("related").type("application/atom+xml;type=entry");
    // Looked up with find, so a table without keywords simply gives no categories.
    if (auto const keywords = properties.find("keywords"); keywords != properties.end()) {
        std::istringstream words(keywords->second);
        // Split at spaces only: a tab or line feed stays inside a term.
        std::string word;
        // Several spaces in a row produce empty words, which are skipped: "news  live" gives the
        // two terms news and live.
        while (std::getline(words, word, ' '))
            if (!word.empty()) atom::scoped_category category(out, word);
    }
    write_text_element(properties["director_duration"], "plexo:director_duration", out);
    // The value "plexo_program" is the one channel that is not written out; an empty one is
    // dropped by write_text_element.
    if (std::string const program = properties["plexo_program"]; program != "plexo_program")
        write_text_element(program, "plexo:channel", out);
    write_text_element(properties["alternative_concept"], "plexo:alternative_concept", out);
    write_text_element(properties["available"], "plexo:available_status", out);
    write_text_element(properties["loaded"], "plexo:loaded_status", out);
    write_text_element(properties["valid_element"], "plexo:valid_element", out);
    write_media_thumbnail(properties, out);
}

namespace {

// Writes the entry for a template in one of three forms: with no preview it ends after the links,
// with a preview in error it carries an error element, and otherwise it carries a thumbnail if one
// could be made.
void write_template_entry_impl(preview_configuration const* preview, kerrow::xml::xml_ostream_base& out,
                               kerrow::net::URI const& entry_uri, kerrow::net::URI const& base_uri,
                               trevo::node const& template_node, std::string const& template_path) {
    atom::scoped_entry entry(out);
    write_attribute(out, "xmlns:plexo", atom::PLEXO_ATOM_NAMESPACE);
    write_attribute(out, "xmlns:media", atom::MEDIA_NAMESPACE);
    std::string const name = template_node->get_entry_name();
    entry.title(name);
    entry.author(get_or_set_author(template_node));
    entry.updated(tu::acquire_updated(template_node));
    entry.id(trevo::utils::acquire_atom_id(template_node));
    entry.summary("Template " + name);
    atom::scoped_link(out, entry_uri.string()).rel("self").type("application/atom+xml;type=entry");
    atom::scoped_link(out, (base_uri / "models/morf" / template_path).string())
        .rel("alternate")
        .type("application/vnd.morvane.model+xml");
    if (!preview) return;
    if (auto const error = preview->error_text()) {
        write_thumbnail_error(out, *error);
        return;
    }
    // A fresh table used just to pass the thumbnail values between the next two calls. If no URI
    // was produced, the second call writes nothing.
    property_table properties;
    add_template_thumbnail_properties(*preview, template_node, properties, base_uri);
    write_media_thumbnail(properties, out);
}

std::shared_ptr<feed_in_pieces> start_template_feed_impl(preview_configuration const* preview,
                                                         kerrow::http::request_ptr const& req, trevo::node const& n) {
    kerrow::net::URI const base = req->base_uri();
    kerrow::net::URI const self = req->uri();
    // The first callback writes the head of the feed and the second supplies its entries. The
    // entry writer keeps its own copies of base and self but holds preview as a bare pointer, so
    // the configuration must outlive the writer.
    return std::make_shared<entry_feed>(
        n->get_document(), base.string(), atom::scoped_feed::no_declaration,
        [&](kerrow::xml::xml_ostream_base& out, atom::scoped_feed& feed) {
            write_attribute(out, "xmlns:plexo", atom::PLEXO_ATOM_NAMESPACE);
            feed.author("Tollary");
            feed.updated(tu::acquire_updated(n));
            feed.id(trevo::utils::acquire_atom_id(n));
            feed.title("Template feed for " + self.get_path());
            atom::scoped_link(out, self.string()).rel("self");
        },
        [&] {
            // Without "mastertemplates" the feed has no entries.
            return element_child_entries(tu::find_child_element(n, "mastertemplates"),
                                         [preview, base, self](kerrow::xml::xml_ostream_base& out, atom::scoped_feed&,
                                                               trevo::node const& child) {
                // Builds the entry link from the request URI, whereas the model link inside the
                // entry is built from base and the path of the node.
                kerrow::net::URI const entry_uri = self / "mastertemplates" / child->get_attribute("name");
                write_template_entry_impl(preview, out, entry_uri, base, child, tu::path(child));
            });
        });
}

// The entry URI is used twice, as the Location header and as the self link, so the two agree.
void reply_entry(preview_configuration const* preview, kerrow::http::reply& rep, int status,
                 kerrow::net::URI const& base_uri, kerrow::net::URI const& entry_uri, trevo::node const& n,
                 std::string const& path) {
    std::ostream& body = kerrow::http::reply_start(rep, status, kerrow::http::mime::atom_entry);
    rep.location(entry_uri);
    kerrow::xml::xml_ostream out(body);
    write_template_entry_impl(preview, out, entry_uri, base_uri, n, path);
}

} // namespace

void write_template_entry(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& entry_uri,
                          kerrow::net::URI const& base_uri, trevo::node const& template_node,
                          std::string const& template_path) {
    write_template_entry_impl(nullptr, out, entry_uri, base_uri, template_node, template_path);
}

// Passes the address of the configuration on, which is how the shared code tells this overload
// from the one without thumbnails.
void write_template_entry(preview_configuration const& preview, kerrow::xml::xml_ostream_base& out,
                          kerrow::net::URI const& entry_uri, kerrow::net::URI const& base_uri,
                          trevo::node const& template_node, std::string const& template_path) {
    write_template_entry_impl(&preview, out, entry_uri, base_uri, template_node, template_path);
}

std::shared_ptr<feed_in_pieces> start_template_feed(kerrow::http::request_ptr const& req, trevo::node const& n) {
    return start_template_feed_impl(nullptr, req, n);
}

// The feed's entry writer refers to this configuration by address, so do not pass a temporary.
std::shared_ptr<feed_in_pieces> start_template_feed(preview_configuration const& preview,
                                                    kerrow::http::request_ptr const& req, trevo::node const& n) {
    return start_template_feed_impl(&preview, req, n);
}

// The request URI doubles as the entry URI here, so the request must have addressed the entry
// itself.
void reply_template_entry(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
                          trevo::node const& template_node, std::string const& template_path) {
    reply_entry(nullptr, *rep, 200, req->base_uri(), req->uri(), template_node, template_path);
}

void reply_template_entry(preview_configuration const& preview, kerrow::http::request_ptr const& req,
                          kerrow::http::reply_ptr const& rep, trevo::node const& template_node,
                          std::string const& template_path) {
    reply_entry(&preview, *rep, 200, req->base_uri(), req->uri(), template_node, template_path);
}

// Answers 201 and takes the URI of the new entry from the caller, unlike the 200 replies, which
// use the URI of the request.
void reply_created_template_entry(preview_configuration const& preview, kerrow::http::reply_ptr const& rep,
                                  kerrow::net::URI const& base_uri, kerrow::net::URI const& entry_uri,
                                  trevo::node const& template_node, std::string const& template_path) {
    reply_entry(&preview, *rep, 201, base_uri, entry_uri, template_node, template_path);
}

// The text of the active_profile entry is a path resolved from the document root, not from n. A
// missing entry or an empty path gives the null node, which the caller tests for.
trevo::node get_active_profile(trevo::node const& n) {
    trevo::node const entry = tu::get_entry(n, "active_profile");
    if (!entry) return trevo::node::null;
    std::string const path = tu::get_text_content(entry);
    if (path.empty()) return trevo::node::null;
    return tu::get_entry(n->get_document().as_node(), path);
}

namespace {

// With no set, no errors object or an empty one, the outer element is left out too. Null entries
// among the errors are skipped.
void write_errors(kerrow::xml::xml_ostream_base& out, char const* name,
                  std::shared_ptr<cuecard::observable_progress_set> const& set) {
    if (!set) return;
    cuecard::error_set const* errors = set->get_errors();
    if (!errors || errors->empty()) return;
    kerrow::xml::scoped_element outer(out, name);
    for (auto const& error : *errors) {
        if (!error) continue;
        kerrow::xml::scoped_element message(out, "plexo:error_message");
        out.write_text(*error);
    }
}

} // namespace

// Writes into an element the caller has open, with the plexo prefix already declared. The two
// states come from attributes of the node, while the error lists come from the collection status,
// which can be null; the states are then written without errors.
void write_element_profile_status(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base_uri,
                                  trevo::node const& collection_node) {
    if (trevo::node const profile = get_active_profile(collection_node)) {
        kerrow::xml::scoped_element active(out, "plexo:active_on_profile");
        out.write_text((base_uri / "profiles" / profile->get_attribute("name")).string());
    }
    write_text_element(collection_node->get_attribute("loaded"), "plexo:loaded_status", out);
    write_text_element(collection_node->get_attribute("available"), "plexo:available_status", out);
    if (auto* status = cuecard::get_playlist_collection_status(collection_node)) {
        write_errors(out, "plexo:loaded_errors", status->get_aggregated_loaded_progress_set());
        write_errors(out, "plexo:available_errors", status->get_aggregated_available_progress_set());
    }
}

} // namespace tollary::plugin::webhall
