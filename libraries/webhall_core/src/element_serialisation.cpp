/*
 * Turns elements of a document tree into Atom entries, Atom feeds of members, payload documents
 * and HTTP replies. The element's class picks the form: a visitor is passed to accept, and
 * references are followed to the end of their chain before the target is visited. Entry and
 * content visitors call one another, since an entry may hold a feed whose members are entries
 * again; an element_walk handed down through them notices loops and bounds depth, member count and
 * text size. Long feeds can be written in pieces: a search lists the members, then calls with a
 * deadline write them while the tree may change in between. XML elements are closed by
 * destructors, so the order in which objects are declared and destroyed is part of the output.
 */
#include "webhall_core/element_serialisation.hpp"

#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_links.hpp"
#include "webhall_core/preview_configuration.hpp"
#include "webhall_core/video_asset_entry.hpp"

#include "feed_room.hpp"
#include "text_buffer.hpp"

#include "cuecard/cuecard.hpp"
#include "element_library/composite_element.hpp"
#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/playlist_elements.hpp"
#include "element_library/ref_element.hpp"
#include "element_library/runnable_element.hpp"
#include "element_library/sarkel_elements.hpp"
#include "element_library/timecode_moment.hpp"
#include "element_library/video_element.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/percent_encoding.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/utils/identifiers.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <optional>
#include <ostream>
#include <sstream>
#include <typeinfo>
#include <utility>

namespace tollary::plugin::webhall {

namespace atom = kerrow::atom::syndication;
namespace tu = trevo::treeutil;

namespace {

// The start tag of the current element must still be open: an XML attribute cannot follow text or
// a child element.
void write_attribute(kerrow::xml::xml_ostream_base& out, std::string_view name, std::string_view value) {
    out.start_attribute(name);
    out.write_text(value);
    out.end_attribute();
}

void write_optional_text_element(kerrow::xml::xml_ostream_base& out, std::string const& name,
                                 std::string const& value) {
    write_text_element(value, name, out);
}

// A runnable element answers through its own accessor; for other elements the plain attribute is
// read.
std::string channel_of(generic_element const& e) {
    auto const* runnable = dynamic_cast<runnable_element const*>(&e);
    return runnable ? runnable->get_channel() : e.get_attribute("channel");
}

// Words separated by white space, as `>>` into a string reads them.
template <typename F>
void for_each_word(std::string_view text, F&& f) {
    // The cast keeps bytes above 127 from reaching isspace as negative numbers, which it does not
    // accept.
    auto const space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && space(text[i])) ++i;
        std::size_t const start = i;
        while (i < text.size() && !space(text[i])) ++i;
        // The test drops the empty word that trailing white space would give. In " news  sport "
        // the words start at 1 and 7; after "sport" the index runs from 12 to 13, start equals the
        // size, and f is not called again.
        if (i > start) f(text.substr(start, i - start));
    }
}

// The media types of entry contents, as the stream operator writes them.
std::string const& payload_type_text() {
    // Made on the first call and kept, so a feed of many entries formats the type once. The
    // reference returned stays valid for later calls.
    static std::string const text = mime_type_text(kerrow::http::mime::payload);
    return text;
}
std::string const& feed_type_text() {
    static std::string const text = mime_type_text(kerrow::http::mime::atom_feed);
    return text;
}

void write_thumbnail(kerrow::xml::xml_ostream_base& out, std::string_view url, std::string_view height,
                     std::string_view width) {
    // Without a URL there is no element at all, whereas a missing height or width just leaves out
    // its attribute.
    if (url.empty()) return;
    kerrow::xml::scoped_element thumbnail(out, "media:thumbnail");
    write_attribute(out, "url", url);
    if (!height.empty()) write_attribute(out, "height", height);
    if (!width.empty()) write_attribute(out, "width", width);
}

// The Atom feed of an element's members (its content document): its head
// at once, then the members listed (list), then written a member at a
// time; the end goes with the object. A member that left the element, or
// the element the tree, since the members were listed is left out (between
// pieces of the writing the tree may change).
class member_feed {
public:
    // `walk`: what the feed is written inside (the element not yet).
    member_feed(generic_element& element, trevo::document const& doc, preview_configuration const& preview,
                kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base_uri, bool videowall,
                read_hook const& reads, element_walk const& walk)
        : node_(element.generic_element::get_node()), top_(top_of(node_.get())), walk_(walk.inside(element)),
          feed_(out, "", atom::scoped_feed::no_declaration) {
        // The feed's address is the element's path under element_collection, encoded as a path. It
        // gives both the title of a feed that is no videowall and the self link, which adds a
        // final slash.
        kerrow::net::URI const uri = base_uri / "element_collection" / kerrow::pct_encode_path(element.get_path());
        write_attribute(out, "xmlns:paext", atom::ATOM_EXT_NAMESPACE);
        feed_.author("Tollary");
        feed_.id(trevo::utils::acquire_atom_id(node_));
        feed_.title(videowall ? element.get_name() : "Element feed for " + uri.get_path());
        feed_.updated(element.get_updated());
        atom::scoped_link(out, (uri / "/").string()).rel("self").type("application/atom+xml;type=feed");
        auto const* runnable = dynamic_cast<runnable_element const*>(&element);
        // An element that is not runnable passes an empty duration here.
        write_optional_text_element(out, "paext:duration", runnable ? runnable->get_duration() : std::string());
        auto const* loop = dynamic_cast<loopable const*>(&element);
        {
            kerrow::xml::scoped_element l(out, "paext:loop");
            // The loop element is written in both cases; an element that cannot loop says "false".
            out.write_text(loop && loop->is_looping() ? "true" : "false");
        }
        if (videowall) {
            kerrow::xml::scoped_element v(out, "paext:videowall");
            out.write_text("true");
        }
        // One writer serves all members. It is inline and read-only, so the member entries carry
        // their payloads and a start time but no self, edit or media links, and it starts without
        // a referring element.
        writer_ = std::make_shared<serialize_to_element_collection_entry_visitor>(doc, preview, out, base_uri, true,
                                                                                  true, nullptr);
        writer_->tell_reads(reads);
        // A member that leads back into this element, or round a loop, is
        // left out: the rest of the feed is still what it shows.
        writer_->leave_out_loops(walk_);
    }

    void list(element_sequence members) {
        // Until this call the feed holds an empty sequence and counts as done, so the members must
        // be listed before the writing loop begins.
        members_ = std::move(members);
        next_ = 0;
    }
    // Handing out the last member is not enough. With three members of which the third is a
    // composite, next_ is 3 while that member's own feed is still being written, and the feed must
    // stay open until it ends.
    bool done() const noexcept { return next_ == members_.size() && !writer_->entry_under_way(); }
    std::size_t size() const noexcept { return members_.size(); }

    // The next member's entry, whole.
    void write_next() {
        // Visited directly, not through start_entry, the writer is not in pieces, so a member with
        // its own feed is finished in this call however large it is.
        if (auto const member = next_member()) member->accept(writer_);
    }
    // The next member's entry, but one with a member feed of its own only
    // begun: the next calls write on in it, each until `deadline` (a feed
    // nested in a member is as large as references make it).
    void write_on(std::chrono::steady_clock::time_point deadline, std::function<void()> const& between) {
        // An entry begun earlier must end before the next member starts, because both write to the
        // same stream. One call therefore either continues that entry or takes one new member,
        // never both.
        if (writer_->entry_under_way())
            writer_->write_members(deadline, between);
        else if (auto const member = next_member())
            writer_->start_entry(*member);
    }

private:
    // Null for one that left the element meanwhile.
    std::shared_ptr<generic_element> next_member() {
        // Advanced before the checks, so a member that has gone is passed over and not met again
        // by the next call.
        std::size_t const i = next_++;
        if (!still_member(members_.node(i))) return nullptr;
        // Counted after the check: members that are left out do not use up the limit. The count
        // throws when the limit is passed, before the entry is begun.
        walk_.count_member();
        return members_.element(i);
    }
    // Climbs to the node without a parent, which stands for the tree a node belongs to. A null
    // node gives null.
    static trevo::node_impl const* top_of(trevo::node_impl const* p) {
        while (p && p->parent()) p = p->parent();
        return p;
    }
    // Below the element, and the element where it was (in the document,
    // or in the subtree it was in when the feed began).
    bool still_member(trevo::node const& n) const {
        // Climbs from the member to its top and notes whether the element is passed on the way. A
        // member cut from the tree is its own top, so the loop ends at once with below false. The
        // climb begins at the node itself, so the element counts as its own member, which the feed
        // of a video element relies on.
        bool below = false;
        trevo::node_impl const* p = n.get();
        for (; p && p->parent(); p = p->parent())
            if (p == node_.get()) below = true;
        // The second comparison covers an element that is itself the top and so is not met inside
        // the loop. Ending at top_ also rules out a member whose element was moved to another tree
        // or detached since the feed began.
        return (below || p == node_.get()) && p == top_;
    }

    trevo::node node_;
    // Compared by address and not dereferenced after construction.
    trevo::node_impl const* top_;
    element_walk walk_; // inside the element
    element_sequence members_{std::vector<std::shared_ptr<generic_element>>()};
    atom::scoped_feed feed_;
    // Declared after feed_ and so destroyed before it: an entry still under way in the writer
    // closes its elements while the feed around it is open. Swapping the two would write the end
    // tags in the wrong order.
    std::shared_ptr<serialize_to_element_collection_entry_visitor> writer_;
    std::size_t next_ = 0;
};

} // namespace

// Shared by the copies of a walk, so the whole answer has one flag however deep the feeds nest.
struct element_walk::told {
    bool left_out = false;
};

// Shared by the copies made for nested feeds, so the limits hold for a whole text and not for one
// feed in it.
struct element_walk::counts {
    std::size_t members = 0;
    std::size_t text_bytes = 0;
};

element_walk::element_walk() : told_(std::make_shared<told>()), counts_(std::make_shared<counts>()) {}

// The copy gets counts of its own but keeps sharing the flag for the log line. An answer of three
// texts can thus write the full number of members in each of them, yet logs a left-out element
// once.
element_walk element_walk::another_text() const {
    element_walk walk = *this;
    walk.counts_ = std::make_shared<counts>();
    return walk;
}

// Returns a longer copy and leaves the caller's walk as it was. Two members side by side therefore
// do not see each other as enclosing; a feed inside a member sees that member and what is around
// it.
element_walk element_walk::inside(generic_element& element) const {
    element_walk walk = *this;
    walk.inside_.push_back(element.generic_element::get_node());
    return walk;
}

// Compares nodes and not paths, so an element reached by way of a reference is recognised as the
// same one.
bool element_walk::is_inside(trevo::node const& n) const {
    return std::find(inside_.begin(), inside_.end(), n) != inside_.end();
}

// The exchange sets the flag and tests its earlier value in one step: the first caller goes on to
// the logger and later ones return. The flag is set even when no logger is there.
void element_walk::left_out(std::string const& text) const {
    if (std::exchange(told_->left_out, true)) return;
    if (auto const logger = kerrow::get_logger_context()) logger->log(30, "Left out of the answer: " + text + "\n");
}

// The counter is raised before it is compared, so exactly max_members_written entries pass and the
// next one throws.
void element_walk::count_member() const {
    // The answer's one line is the session's "answered 500".
    if (++counts_->members > max_members_written)
        throw kerrow::http::server_error("The answer would write more than " + std::to_string(max_members_written) +
                                         " member entries inside member feeds.");
}

// Adds before comparing, so a total equal to the limit still passes. Callers report a text before
// writing it, and the one that breaks the limit does not reach the stream.
void element_walk::count_text(std::size_t bytes) const {
    counts_->text_bytes += bytes;
    if (counts_->text_bytes > max_member_text_bytes)
        throw kerrow::http::server_error("The answer would write more than " + std::to_string(max_member_text_bytes) +
                                         " bytes of payloads and texts inside member feeds.");
}

// An entry with a feed of members, written a member at a time: its parts
// close in the order opposite to their opening, with the object.
struct serialize_to_element_collection_entry_visitor::member_entry {
    // Holds a share in the element for as long as the entry is under way, since other code may
    // drop it between two pieces. As the first field it is destroyed last, after the feed and the
    // search that use it.
    std::shared_ptr<generic_element> element; // what the feed reads
    std::optional<atom::scoped_entry> entry;
    std::optional<atom::scoped_content> content;
    std::optional<member_feed> feed;
    // The members being found, until the feed has them.
    std::unique_ptr<element_search> search;
};

// Scratch space kept with the writer, so its text buffers are reused from entry to entry.
struct serialize_to_element_collection_entry_visitor::buffers {
    text_buffer content;
    text_buffer request;
    // The percent-encoded request of an element without cuecard entry: the
    // same text for every such element of one size.
    std::string plain_height;
    // Height and width are the key under which plain_request was made.
    std::string plain_width;
    // Empty until the first such request has been written, which an empty string could not tell
    // apart from a result.
    std::optional<std::string> plain_request;
    // Kept apart from plain_request, so an element with a cuecard entry does not push out the text
    // that the others share.
    std::string cuecard_request;
};

// Parses the timecode against a zero moment and takes the distance from it. The distance is whole
// milliseconds, made a double before the division, so 1500 ms gives 1.5 and not 1. An element
// without a timecode starts at 0.
double timecode_start_seconds(generic_element const& element, double frame_rate) {
    std::string const text = element.get_attribute("timecode");
    if (text.empty()) return 0;
    schedule::moment const zero(kerrow::time::zero);
    schedule::moment const at = parse_timecode_moment(zero, text, {}, static_cast<float>(frame_rate),
                                                      kerrow::get_logger_context());
    return static_cast<double>(kerrow::as_milliseconds((at - zero).system())) / 1000;
}

// %g gives at most six significant digits and drops trailing zeros: 2 becomes "2", 1.5 stays "1.5"
// and 12345.678 becomes "12345.7". The longest such text is far below 64 characters.
std::string number_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void write_number_element(kerrow::xml::xml_ostream_base& out, std::string const& name, double value) {
    kerrow::xml::scoped_element element(out, name);
    out.write_text(number_text(value));
}

// The same document as the stream form writes, collected into a string for callers that have no
// stream.
std::string snapshot_request_xml(generic_element& element, std::string const& height, std::string const& width) {
    std::ostringstream text;
    write_snapshot_request_xml(element, height, width, text);
    return text.str();
}

// Writes no XML declaration of its own. The nested blocks close width, then height, then the mode,
// before an optional context follows.
void write_snapshot_request_xml(generic_element& element, std::string_view height, std::string_view width,
                                std::ostream& target) {
    {
        kerrow::xml::xml_ostream out(target);
        kerrow::xml::scoped_element request(out, "snapshotrequest");
        write_attribute(out, "xmlns", atom::SNAPSHOT_REQUEST_NAMESPACE);
        {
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
        // The one part that depends on the element. snapshot_request_text reuses a request for
        // elements without a cuecard entry on the strength of this, so anything else read from the
        // element here would have to become part of its cache key.
        if (has_cuecard_entry(element)) {
            if (cuecard::cuecard const* entry = get_cuecard_entry(element)) {
                // Writes the first scene that has alternatives and then stops. With scenes A
                // (none), B (one value) and C (two values), A is skipped, B becomes the context
                // and C is not written.
                for (auto const& [scene, alternatives] : entry->get_alternative_variable_map()) {
                    if (alternatives.empty()) continue;
                    kerrow::xml::scoped_element context(out, "context");
                    for (auto const& [key, value] : alternatives) {
                        kerrow::xml::scoped_element item(out, "entry");
                        write_attribute(out, "key", key);
                        write_attribute(out, "value", value);
                    }
                    break;
                }
            }
        }
    }
}

// ---- entries ------------------------------------------------------------

serialize_to_element_collection_entry_visitor::serialize_to_element_collection_entry_visitor(
    trevo::document doc, preview_configuration const& preview, kerrow::xml::xml_ostream_base& out,
    kerrow::net::URI base_uri, bool inline_payload, bool read_only, ref_element* referring_element)
    : document_(std::move(doc)), preview_(preview), stream_(out), base_uri_(std::move(base_uri)),
      inline_payload_(inline_payload), read_only_(read_only), referring_element_(referring_element),
      buffers_(std::make_unique<buffers>()) {}

// Defined here, where buffers and member_entry are complete types: the unique pointers to them
// cannot be destroyed where they are only declared.
serialize_to_element_collection_entry_visitor::~serialize_to_element_collection_entry_visitor() = default;

// Behind a reference, the name, path, identifier and attributes of the entry are the reference's,
// while the content comes from the element it leads to. The visit methods use this for whatever
// describes the entry.
generic_element& serialize_to_element_collection_entry_visitor::described(generic_element& visited) const {
    return referring_element_ ? static_cast<generic_element&>(*referring_element_) : visited;
}

kerrow::net::URI serialize_to_element_collection_entry_visitor::entry_uri(generic_element& e) const {
    return base_uri_ / "element_collection" / kerrow::pct_encode_path(e.get_path());
}

// The part shared by entries of several element kinds. The caller may add attributes of its own
// before the call but not after it, because the first setter in here ends the entry's start tag.
void serialize_to_element_collection_entry_visitor::write_element_entry_common(generic_element& e,
                                                                               kerrow::atom::syndication::scoped_entry& entry,
                                                                               kerrow::net::URI const& uri) {
    // The entry's own start tag is open: scoped_entry's setters write after
    // these attributes.
    write_attribute(stream_, "xmlns:plexo", atom::PLEXO_ATOM_NAMESPACE);
    write_attribute(stream_, "xmlns:media", atom::MEDIA_NAMESPACE);
    std::string const author = e.get_author();
    std::string title = e.get_name();
    // Author and title get a stand-by text when the element has none; the summary is passed on as
    // it is, even when empty.
    entry.author(author.empty() ? "Tollary" : author);
    // The setters' elements, a large text of them perhaps deferred.
    write_text_child("title", title.empty() ? std::string("Untitled element") : std::move(title));
    entry.updated(e.get_updated());
    entry.id(trevo::utils::acquire_atom_id(e.get_node()));
    write_text_child("summary", e.get_description());
    // Entries inside a member feed are written read-only and get none of these links.
    if (!read_only_) {
        write_media_links(e, stream_, uri);
        std::string const href = uri.string();
        write_self_link(stream_, href);
        write_edit_link(stream_, href);
    }
    // One category for each word, so "news sport" gives two and a blank attribute gives none.
    for_each_word(e.get_attribute("keywords"),
                  [&](std::string_view word) { atom::scoped_category category(stream_, std::string(word)); });
    write_optional_text_element(stream_, "plexo:director_duration", e.get_attribute("director_duration"));
    write_optional_text_element(stream_, "plexo:channel", channel_of(e));
    write_optional_text_element(stream_, "plexo:alternative_concept", e.get_attribute("alternative_concept"));
    if (has_cuecard_entry(e)) {
        write_optional_text_element(stream_, "plexo:available_status", e.get_attribute("available"));
        write_optional_text_element(stream_, "plexo:loaded_status", e.get_attribute("loaded"));
    }
    {
        kerrow::xml::scoped_element v(stream_, "plexo:valid_element");
        stream_.write_text(is_element_complete(e) ? "yes" : "no");
    }
}

// The start time goes into read-only entries alone, that is, where the entry stands among others
// in a feed. Timecodes are read at 25 frames a second.
void serialize_to_element_collection_entry_visitor::write_take_duration_and_start(generic_element& e) {
    write_optional_text_element(stream_, "paext:duration", e.get_attribute("take_duration"));
    if (read_only_) write_number_element(stream_, "paext:start", timecode_start_seconds(e, 25));
}

// Two elements are in play: g holds the payload, e is what the entry describes, and they differ
// when a reference led here. Path, identifier and thumbnail are taken from e, content and template
// link from g.
void serialize_to_element_collection_entry_visitor::write_graphic_entry(graphic_element& g, bool related_link) {
    generic_element& e = described(g);
    // Its template: the thumbnail, the model, the payload's fields.
    tell_entry_reads(g, reads_);
    kerrow::net::URI const uri = entry_uri(e);
    atom::scoped_entry entry(stream_);
    // Must come before the common part, which closes the start tag with its first child element.
    write_attribute(stream_, "xmlns:paext", atom::ATOM_EXT_NAMESPACE);
    write_element_entry_common(e, entry, uri);
    write_take_duration_and_start(e);
    write_element_thumbnail(e, uri);
    write_graphic_content(g, uri);
    if (related_link) {
        // The master template is that of g, even if the entry describes a reference to it.
        std::string const master = g.get_master_template_path();
        atom::scoped_link(stream_, (base_uri_ / "template_collection" / master).string())
            .rel("related")
            .type("application/atom+xml;type=entry");
    }
}

// Chooses one of four contents: a link to the element's payload URI if it has one, a link to the
// element resource if nothing can be put inline, no content if the model is valid but there is no
// data, and otherwise the payload itself.
void serialize_to_element_collection_entry_visitor::write_graphic_content(graphic_element& g,
                                                                          kerrow::net::URI const& entry) {
    kerrow::net::URI const payload = element_payload_uri(g);
    if (!payload.empty()) {
        atom::scoped_content content(stream_, payload_type_text(), payload.string());
        return;
    }
    // Without a valid model the content is the element resource; with one
    // and without data there is none. The payload is read once (none
    // without a valid model), and only from data.
    std::optional<morflib::payload> modelled;
    // Deferred, the payload is read where it is written, from the data as
    // it is now (a text field of megabytes is not copied under the lock).
    std::optional<element_builder::shared_payload_source> source;
    bool const data = inline_payload_ && g.has_data();
    // With a defer hook the payload is only shared now, and whether it can be read from a model
    // shows in source being set; without one it is read at once into modelled. At most one of the
    // two is filled.
    if (data && defer_)
        source = g.share_payload();
    else if (data)
        modelled = g.get_payload();
    // With data, the link is written when neither form of payload came about. Without data, the
    // validity of the model decides: an invalid one gives the link, a valid one falls through to
    // the return below and the entry has no content.
    if (!inline_payload_ || (data ? !modelled && !source : !g.has_valid_model())) {
        atom::scoped_content content(stream_, payload_type_text(),
                                     element_resource_uri(entry).string());
        return;
    }
    if (!data) return;
    std::string model_url = model_url_for_element(g, base_uri_).string();
    if (source) {
        // Opened before the mark is written and closed on return, so the deferred payload lands
        // between the tags of the content element.
        atom::scoped_content content(stream_, payload_type_text());
        // The source is held through a shared pointer, so a copy of the closure does not copy the
        // payload data. Nothing of the writer or the element is captured, because the part runs
        // later, when both may have gone.
        defer([source = std::make_shared<element_builder::shared_payload_source const>(std::move(*source)),
               model_url = std::move(model_url)](std::ostream& out) {
            morflib::payload payload = source->read();
            payload.set_model_url(model_url);
            payload.serialise(out, true);
        });
        return;
    }
    modelled->set_model_url(model_url);
    // The payload is written into a buffer first, so that a failure leaves
    // no half content element (as write_payload_content writes it).
    text_buffer& text = buffers_->content;
    text.clear();
    modelled->serialise(text.stream(), true);
    // Counted before the content element is opened, so passing the limit leaves no half element.
    // At depth 0 the entry is not inside a member feed and the limit does not apply.
    if (walk_.depth() > 0) walk_.count_text(text.text().size());
    atom::scoped_content content(stream_, payload_type_text());
    stream_.write_markup(text.text());
}

// Looks for a thumbnail stored in the master template and otherwise falls back to a rendered
// snapshot. A missing template, a missing thumbnail node and an empty text all lead to the
// fallback.
void serialize_to_element_collection_entry_visitor::write_element_thumbnail(generic_element& e,
                                                                            kerrow::net::URI const& entry) {
    std::string const master = find_master_template_path(e);
    if (!master.empty()) {
        trevo::node const template_node = tu::get_entry(document_.as_node(), master);
        if (template_node) {
            trevo::node const thumbnail = tu::get_entry(template_node, "thumbnail");
            std::string const text = thumbnail ? tu::get_text_content(thumbnail) : std::string();
            if (!text.empty()) {
                // The stored text is relative to the base URI, so the link follows the base under
                // which the entry is written.
                write_media_thumbnail(
                    {{"thumbnail_uri", (base_uri_ / text).string()}, {"thumbnail_width", "256"}}, stream_);
                return;
            }
        }
    }
    write_snapshot_thumbnail(e, entry);
}

// Builds a URI at which a preview of the element can be rendered. The checks run from the general
// to the particular: a preview error is written into the entry, while an incomplete element or an
// empty URI leaves the entry without a thumbnail.
void serialize_to_element_collection_entry_visitor::write_snapshot_thumbnail(generic_element& e,
                                                                             kerrow::net::URI const& entry) {
    if (auto const error = preview_.error_text()) {
        write_thumbnail_error(stream_, *error);
        return;
    }
    if (!is_element_complete(e)) {
        if (auto const logger = kerrow::get_logger_context())
            logger->log(95, "Element is incomplete. Data node is missing.");
        return;
    }
    std::string const height = preview_.thumbnail_height();
    std::string const width = preview_.thumbnail_width();
    // A reference into the writer's buffers, good until the next call of snapshot_request_text; it
    // is used up a few lines below.
    std::string const& request = snapshot_request_text(e, height, width);
    // element_payload_link: the payload URI, else the entry URI.
    kerrow::net::URI const payload_uri = element_payload_uri(e);
    // Encoded whole, since one URI is carried inside another and its own separators must not be
    // read as those of the outer one.
    std::string const payload = kerrow::pct_encode(payload_uri.empty() ? entry.string() : payload_uri.string());
    std::string uri = snapshot_uri_for_payload_url(preview_, request, payload);
    if (uri.empty()) return;
    // A checksum of data and update time follows, so the URI changes when the element does and a
    // stored image of the older state is not taken for the new one.
    uri += '&';
    // The values "data" and "updated" in key order, as crc32_of_values
    // hashes them; fields of megabytes hashed where the payload is written.
    std::string updated = e.get_updated();
    // Taken once: hashed later for a large element, here for the others.
    std::optional<etag_hash_parts> parts;
    if (defer_) parts = share_etag_hash_parts(e);
    // Small parts are hashed at once, from the same parts object, so that the element is not read
    // a second time.
    if (parts && parts->size() > deferred_size) {
        // Repeats the layout of write_thumbnail by hand, because the attribute's value is not
        // complete yet: the known part is written now and the mark stands where the checksum will
        // go. The two must stay alike, or large and small elements would get different markup.
        kerrow::xml::scoped_element thumbnail(stream_, "media:thumbnail");
        stream_.start_attribute("url");
        stream_.write_text(uri);
        defer([parts = std::make_shared<etag_hash_parts const>(std::move(*parts)),
               updated = std::move(updated)](std::ostream& out) { out << crc32_text(parts->hash() + updated); });
        stream_.end_attribute();
        if (!height.empty()) write_attribute(stream_, "height", height);
        if (!width.empty()) write_attribute(stream_, "width", width);
        return;
    }
    // Joins hash and update time in the same order as the deferred part above. If one of them
    // changed, an element would get another URI just by crossing deferred_size.
    uri += crc32_text((parts ? parts->hash() : generate_etag_hash(e)) + updated);
    write_thumbnail(stream_, uri, height, width);
}

// The size is counted before the start tag is written, so a text over the limit leaves nothing
// behind. The text is taken by value because a deferred one is moved into the closure.
void serialize_to_element_collection_entry_visitor::write_text_child(std::string const& name, std::string text) {
    if (walk_.depth() > 0) walk_.count_text(text.size());
    kerrow::xml::scoped_element child(stream_, name);
    // A text of exactly deferred_size is still written directly.
    if (!defer_ || text.size() <= deferred_size) {
        stream_.write_text(text);
        return;
    }
    // The encoding is copied now, as the stream may be gone when the part runs. A fresh XML stream
    // then escapes the text by the same rules, so deferring does not change the result.
    defer(
        [text = std::make_shared<std::string const>(std::move(text)), encoding = stream_.encoding](std::ostream& out) {
            kerrow::xml::xml_ostream escaped(out);
            escaped.encoding = encoding;
            escaped.write_text(*text);
        });
}

// Leaves one mark character in the output and hands over what belongs there. Marks and parts are
// produced in the same order, so the n-th mark stands for the n-th part. The hook must be set,
// which the three callers test first. The mark goes out as markup so that it is not escaped.
void serialize_to_element_collection_entry_visitor::defer(deferred_part part) {
    stream_.write_markup(std::string_view(&deferred_part_mark, 1));
    defer_(std::move(part));
}

// Returns the percent-encoded request from the writer's buffers; a later call may overwrite it.
// Feeds ask for one thumbnail size over and over, so for elements without a cuecard entry the text
// is written and encoded once.
std::string const& serialize_to_element_collection_entry_visitor::snapshot_request_text(generic_element& e,
                                                                                       std::string const& height,
                                                                                       std::string const& width) {
    buffers& b = *buffers_;
    bool const plain = !has_cuecard_entry(e);
    // All three must agree: a request has been made, and for this height and this width. A new
    // size replaces the old text, as one is kept.
    if (plain && b.plain_request && b.plain_height == height && b.plain_width == width) return *b.plain_request;
    b.request.clear();
    write_snapshot_request_xml(e, height, width, b.request.stream());
    std::string encoded = kerrow::pct_encode(b.request.text());
    // The text contains this element's own variables and would be wrong for the next one, so it
    // stays out of the cache.
    if (!plain) {
        b.cuecard_request = std::move(encoded);
        return b.cuecard_request;
    }
    b.plain_height = height;
    b.plain_width = width;
    b.plain_request = std::move(encoded);
    return *b.plain_request;
}

// Writes the member feed through a content visitor, without an XML declaration since it is
// embedded. The walk is passed on, so loops and limits are judged across the nesting and not
// afresh in the inner feed.
void serialize_to_element_collection_entry_visitor::write_feed_content(generic_element& e) {
    // Buffered, so that a failure leaves no half content element.
    std::ostringstream text;
    auto const visitor =
        std::make_shared<serialize_to_content_visitor>(document_, text, preview_, base_uri_, false, false);
    visitor->tell_reads(reads_);
    visitor->set_walk(walk_);
    e.accept(visitor);
    atom::scoped_content content(stream_, feed_type_text());
    stream_.write_markup(text.str());
}

// Inside a feed the offending entry is dropped, with one log line for the answer; elsewhere the
// request fails as a server error. Callers must return straight after and must not have written
// any part of the entry.
void serialize_to_element_collection_entry_visitor::cannot_follow(std::string const& text) {
    if (!leave_out_) throw kerrow::http::server_error(text);
    walk_.left_out(text);
}

void serialize_to_element_collection_entry_visitor::write_member_feed_entry(generic_element& e,
                                                                           element_collection& members,
                                                                           bool videowall) {
    // Two elements again: d gives the entry its description, while the loop test looks at e. If A
    // contains a reference R to A, writing A's feed visits R, whose chain ends at A. R has a node
    // of its own, and only the test on A's node sees the loop.
    generic_element& d = described(e);
    // Reached again through a reference inside its own member feed.
    if (walk_.is_inside(e.generic_element::get_node()))
        return cannot_follow(d.get_path() + " leads back to " + e.get_path() + ", whose members are being written.");
    // Bounds nesting that never returns to the same element and so passes the loop test.
    if (walk_.depth() >= element_walk::max_member_feeds)
        return cannot_follow(d.get_path() + " would be written inside more than " +
                             std::to_string(element_walk::max_member_feeds) + " member feeds.");
    // Outside start_entry the entry is finished within the call, with the feed buffered first.
    if (!in_pieces_) {
        atom::scoped_entry entry(stream_);
        write_element_entry_common(d, entry, entry_uri(d));
        write_feed_content(e);
        return;
    }
    // The same bytes as the content written into a buffer first: the
    // writer keeps no element stack, so the feed's markup goes straight in.
    auto part = std::make_unique<member_entry>();
    // The entry stays local until it is fully begun. If a step below throws, its destructor closes
    // whatever was opened and under_way_ remains empty.
    part->element = e.shared_from_this();
    part->entry.emplace(stream_);
    write_element_entry_common(d, *part->entry, entry_uri(d));
    // Opened after the common part and before the feed: the feed's constructor writes its head to
    // the stream straight away, and that has to fall inside the content element.
    part->content.emplace(stream_, feed_type_text());
    part->feed.emplace(e, document_, preview_, stream_, base_uri_, videowall, reads_, walk_);
    // Found in parts too: tens of thousands of members are milliseconds of
    // walking. The element outlives the search.
    part->search = members.search_elements();
    // From here on the stream belongs to this entry until write_members ends it; other entries
    // must not be written in between.
    under_way_ = std::move(part);
}

// Returns true if the entry is complete, as it is for an element without a member feed or one that
// was left out. False means that the feed is open and write_members must be called until it
// returns true.
bool serialize_to_element_collection_entry_visitor::start_entry(generic_element& element) {
    struct visiting {
        // The guard clears the flag when accept throws too; left set, a later ordinary visit would
        // stop after the head of a feed.
        bool& flag;
        ~visiting() { flag = false; }
    } const restore{in_pieces_};
    in_pieces_ = true;
    element.accept(shared_from_this());
    return !under_way_;
}

// Zero while the search is still running as well as when no entry is under way, so zero does not
// mean that the element is empty.
std::size_t serialize_to_element_collection_entry_visitor::members_listed() const noexcept {
    return under_way_ && !under_way_->search ? under_way_->feed->size() : 0;
}

// Finds the members first, then writes them, and returns true once the entry is closed. A false
// result asks for another call; without an entry under way there is nothing to do and the answer
// is true.
bool serialize_to_element_collection_entry_visitor::write_members(std::chrono::steady_clock::time_point deadline,
                                                                  std::function<void()> const& between) {
    if (!under_way_) return true;
    member_feed& feed = *under_way_->feed;
    std::unique_ptr<element_search>& search = under_way_->search;
    try {
        if (search) {
            // The search keeps its place, so the next call goes on from where this one stopped.
            if (!search->step(deadline)) return false;
            feed.list(search->take());
            // An empty search pointer marks the change to the writing stage; members_listed reads
            // it in the same way.
            search.reset();
        }
        // The deadline is tested after a step, so a call that reaches this loop makes progress
        // even when its time has already run out. Nested feeds get the same deadline and the same
        // between.
        while (!feed.done()) {
            if (between) between();
            feed.write_on(deadline, between);
            if (std::chrono::steady_clock::now() >= deadline) break;
        }
    } catch (...) {
        // Closes the open elements and forgets the entry, so a later call does not resume a feed
        // that failed. What was written so far stays in the stream.
        under_way_.reset();
        throw;
    }
    if (!feed.done()) return false;
    // Destroying the entry is what writes the ends of feed, content and entry, in that order.
    under_way_.reset();
    return true;
}

// A group gets a short entry that leads into the hierarchy collection, without its members. It
// writes its fields itself, so the fallback author and title of the common part do not apply.
void serialize_to_element_collection_entry_visitor::visit(group_element& e) {
    atom::scoped_entry entry(stream_);
    write_attribute(stream_, "xmlns:plexo", atom::PLEXO_ATOM_NAMESPACE);
    write_attribute(stream_, "xmlns:paext", atom::ATOM_EXT_NAMESPACE);
    entry.id(trevo::utils::acquire_atom_id(e.generic_element::get_node()));
    entry.title(e.get_name());
    entry.author(e.get_author());
    // Names the base class to say which update time is meant, that of the collection side.
    entry.updated(e.inner_collection_side::get_updated());
    entry.summary(e.get_description());
    kerrow::net::URI const h = base_uri_ / "hierarchy_collection" / kerrow::pct_encode_path(e.get_path());
    std::string const href = h.string();
    write_self_link(stream_, href);
    write_edit_link(stream_, href);
    // The final slash sets the feed of the group's children apart from the group's own entry,
    // whose address has none.
    atom::scoped_link(stream_, href + "/").rel("down").type("application/atom+xml;type=feed");
    atom::scoped_category(stream_, "group").scheme(atom::PLEXO_TYPES_NAMESPACE);
}

// Passed twice because it plays two parts: the element that is described and the collection that
// lists the members.
void serialize_to_element_collection_entry_visitor::visit(videowall_element& e) {
    write_member_feed_entry(e, e, true);
}
void serialize_to_element_collection_entry_visitor::visit(composite_element& e) {
    write_member_feed_entry(e, e, false);
}

// Three forms. Without asset XML the entry has the common fields and perhaps a thumbnail; in a
// read-only writer the asset's own entry is written; otherwise the entry embeds a feed whose
// single member is this element.
void serialize_to_element_collection_entry_visitor::visit(video_element& e) {
    if (e.get_asset_xml().empty()) {
        generic_element& d = described(e);
        atom::scoped_entry entry(stream_);
        write_element_entry_common(d, entry, entry_uri(d));
        std::string const thumbnail = e.get_attribute("thumbnail_uri");
        if (!thumbnail.empty())
            write_media_thumbnail({{"thumbnail_uri", thumbnail}, {"thumbnail_width", "256"}}, stream_);
        return;
    }
    // This branch also ends the recursion. The feed below lists this same element, but a member
    // feed's writer is read-only, so the second visit arrives here and writes the asset entry.
    if (read_only_) {
        write_video_asset_entry(e, stream_, referring_element_);
        return;
    }
    // Parsed before anything is written: a bad asset entry leaves no half entry.
    std::string const thumbnail = video_thumbnail_uri(e);
    // Written in full before the entry is opened, for the same reason as the thumbnail above.
    std::ostringstream feed;
    auto const visitor =
        std::make_shared<serialize_to_content_visitor>(document_, feed, preview_, base_uri_, false, false);
    e.accept(visitor);
    generic_element& d = described(e);
    atom::scoped_entry entry(stream_);
    write_element_entry_common(d, entry, entry_uri(d));
    if (!thumbnail.empty())
        write_media_thumbnail({{"thumbnail_uri", thumbnail}, {"thumbnail_width", "256"}}, stream_);
    atom::scoped_content content(stream_, feed_type_text());
    stream_.write_markup(feed.str());
}

// Writes nothing, so such an element simply does not appear in a feed.
void serialize_to_element_collection_entry_visitor::visit(weather_element&) {}

void serialize_to_element_collection_entry_visitor::visit(playlist_element& e) { write_graphic_entry(e, false); }
void serialize_to_element_collection_entry_visitor::visit(sarkel_4layer_element& e) { write_graphic_entry(e, true); }
void serialize_to_element_collection_entry_visitor::visit(sarkel_simple_element& e) {
    write_graphic_entry(e, false);
}

void serialize_to_element_collection_entry_visitor::visit(ref_element& e) {
    // Tested first, because a chain that runs in a circle has no end to visit.
    if (e.chain_loop()) return cannot_follow(e.loop_text());
    tell_entry_reads(e, reads_);
    // This writer, through the reference (the first of a chain) for the
    // length of the visit of what the chain ends at, which is no reference.
    struct through_reference {
        ref_element*& referring;
        ~through_reference() { referring = nullptr; }
    } const restore{referring_element_};
    // Set for the visit alone. An entry that stays under way afterwards does not need it, since
    // everything taken from the reference is written before the visit returns.
    referring_element_ = &e;
    e.end_of_chain()->accept(shared_from_this());
}

// Reached through a reference that leads to no real element, this still gives an entry, made from
// the reference's own attributes and without content or thumbnail. A null element visited directly
// has nothing to describe and is only logged.
void serialize_to_element_collection_entry_visitor::visit(null_element&) {
    if (!referring_element_) {
        if (auto const logger = kerrow::get_logger_context())
            logger->log(20, "Attempt to serialize null_element to element_collection_entry");
        return;
    }
    ref_element& r = *referring_element_;
    atom::scoped_entry entry(stream_);
    write_attribute(stream_, "xmlns:paext", atom::ATOM_EXT_NAMESPACE);
    write_element_entry_common(r, entry, entry_uri(r));
    // An explicit duration wins over the take duration.
    std::string duration = r.get_attribute("duration");
    if (duration.empty()) duration = r.get_attribute("take_duration");
    write_optional_text_element(stream_, "paext:duration", duration);
    if (read_only_) write_number_element(stream_, "paext:start", timecode_start_seconds(r, 25));
}

// ---- what an entry reads -----------------------------------------------

void tell_entry_reads(generic_element& element, read_hook const& reads) {
    // Entries are also written without anyone listening; the lookups below are then spared.
    if (!reads) return;
    trevo::node const root = element.get_node()->get_document().as_node();
    // Reports the links of the chain one by one, because a change to any of them can alter where
    // the reference ends.
    if (auto* head = dynamic_cast<ref_element*>(&element))
        for (ref_element* r : head->links()) {
            trevo::node const own = r->generic_element::get_node();
            reads(own, tu::simple_flatten(trevo::const_node(own)), r->get_referenced_node());
        }
    // As write_element_thumbnail finds it (through a reference too).
    std::string const master = find_master_template_path(element);
    // Reported even if the lookup finds no node, so the listener also learns of a path that an
    // entry depends on and that may come to exist later.
    if (!master.empty()) reads(root, master, tu::get_entry(root, master));
}

// Joins the base URI and the preview settings into one string, so that writers whose entries would
// differ through these settings can be told apart by comparing strings.
std::string serialize_to_element_collection_entry_visitor::entry_context() const {
    // An empty error text is an error too: "ready" apart from "error ".
    std::optional<std::string> const error = preview_.error_text();
    std::string context = base_uri_.string();
    for (std::string const& part :
         {error ? "error " + *error : std::string("ready"), preview_.thumbnail_height(), preview_.thumbnail_width(),
          preview_.uri_template_for_payload_url(), preview_.uri_template_for_inline_payload()}) {
        // The separator keeps neighbouring values apart: height "12" with width "3" would
        // otherwise read the same as height "1" with width "23".
        context += '\0';
        context += part;
    }
    return context;
}

// typeid demands exactly this class, where a dynamic_cast would also accept classes derived from
// it. A cuecard entry rules the element out, as its variables enter the snapshot request.
bool serialize_to_element_collection_entry_visitor::reads_only_its_trees(generic_element& element) {
    return typeid(element) == typeid(playlist_element) && !has_cuecard_entry(element);
}

// Gives the path and node of the element's master template, or nothing if some condition for
// relying on the template alone is not met.
std::optional<serialize_to_element_collection_entry_visitor::entry_template>
serialize_to_element_collection_entry_visitor::entry_template_of(generic_element& element) {
    if (!reads_only_its_trees(element)) return std::nullopt;
    auto& g = static_cast<playlist_element&>(element);
    std::string master = g.find_master_template_path();
    // The path has to be absolute, as it is looked up from the document's root, and the element
    // needs both data and a valid model.
    if (master.empty() || master.front() != '/' || !g.has_data() || !g.has_valid_model()) return std::nullopt;
    // As write_element_thumbnail finds it.
    trevo::node const node = tu::get_entry(element.get_node()->get_document().as_node(), master);
    // Finding a node is not enough; the node must also answer to the very path it was asked for.
    if (!node || !tu::has_path(node, master)) return std::nullopt;
    return entry_template{std::move(master), node};
}

// ---- content documents --------------------------------------------------

namespace {
// Declared as not returning, so callers can go on to use what they have just tested without an
// else branch.
[[noreturn]] void not_found() { throw kerrow::http::not_found_error(""); }
} // namespace

serialize_to_content_visitor::serialize_to_content_visitor(trevo::document doc, std::ostream& out,
                                                           preview_configuration const& preview,
                                                           kerrow::net::URI base_uri, bool with_declaration,
                                                           bool element_data)
    : document_(std::move(doc)), out_(out), preview_(preview), base_uri_(std::move(base_uri)),
      with_declaration_(with_declaration), element_data_(element_data) {}

// These three kinds have no content document, and asking for one is a 404.
void serialize_to_content_visitor::visit(group_element&) { not_found(); }
void serialize_to_content_visitor::visit(weather_element&) { not_found(); }
void serialize_to_content_visitor::visit(null_element&) { not_found(); }

// The feed function also sets media_type_, so the type can be read from the visitor once the visit
// is over.
void serialize_to_content_visitor::visit(videowall_element& e) {
    write_element_feed(e, document_, e.get_element_sequence(), preview_, out_, base_uri_, media_type_, true, reads_,
                       walk_);
}

void serialize_to_content_visitor::visit(composite_element& e) {
    write_element_feed(e, document_, e.get_element_sequence(), preview_, out_, base_uri_, media_type_, false, reads_,
                       walk_);
}

// The feed consists of the video element itself. Its entry is then written by a read-only writer,
// which uses the asset XML; without that there is no document and the answer is a 404.
void serialize_to_content_visitor::visit(video_element& e) {
    if (e.get_asset_xml().empty()) not_found();
    write_element_feed(e, document_, element_sequence({e.shared_from_this()}), preview_, out_, base_uri_, media_type_,
                       false, reads_);
}

void serialize_to_content_visitor::visit(playlist_element& e) { payload(e); }
void serialize_to_content_visitor::visit(sarkel_4layer_element& e) { payload(e); }
void serialize_to_content_visitor::visit(sarkel_simple_element& e) { payload(e); }

namespace {

// What a chain of references ends at; a loop is the 500 with its text.
generic_element& end_of_chain(ref_element& r) {
    // Tested before the chain is followed. Unlike a member of a feed, the document asked for
    // cannot be left out, so a loop is an error here.
    if (r.chain_loop()) throw kerrow::http::server_error(r.loop_text());
    return *r.end_of_chain();
}

} // namespace

// The end of a chain is no reference itself, so this passes the visitor on once.
void serialize_to_content_visitor::visit(ref_element& e) { end_of_chain(e).accept(shared_from_this()); }

void serialize_to_content_visitor::payload(graphic_element& g) {
    write_payload_content(g, out_, base_uri_, with_declaration_, media_type_, element_data_);
}

kerrow::net::URI model_url_for_element(graphic_element& g, kerrow::net::URI const& base_uri) {
    // Asked of every entry of a feed: an element without a template is
    // common, and is no failure here.
    std::string const master = g.find_master_template_path();
    // A template path starting with a slash is placed under the models address of the base URI.
    // Otherwise the template's identifier serves as the URL, and without one the result is an
    // empty URI.
    if (!master.empty() && master.front() == '/') return base_uri / "models/morf" / master;
    std::optional<std::string> const id = g.find_template_id();
    return id ? kerrow::net::URI(*id) : kerrow::net::URI();
}

// With element_data the element's data is written as it is stored, and without data the request
// fails with a server error. Otherwise the payload comes through the model, and an element without
// a valid one is a 404. The media type tells the caller which form it got.
void write_payload_content(graphic_element& g, std::ostream& out, kerrow::net::URI const& base_uri,
                           bool with_declaration, kerrow::http::mime_type& media_type, bool element_data) {
    kerrow::net::URI const model = model_url_for_element(g, base_uri);
    morflib::payload payload;
    if (element_data) {
        if (!g.has_data())
            throw kerrow::http::server_error("Element was incomplete. Did not find the data node. Note that old "
                                             "ZARN elements are not supported by the REST interface.");
        payload = g.get_data_payload();
        media_type = kerrow::http::mime::payload_element;
    } else {
        // None without a valid model.
        auto modelled = g.get_payload();
        if (!modelled) not_found();
        payload = std::move(*modelled);
        media_type = kerrow::http::mime::payload;
    }
    payload.set_model_url(model.string());
    // Nothing is written before this point, so the failures above leave the output untouched.
    if (with_declaration) out << "<?xml version='1.0' encoding='UTF-8'?>";
    payload.serialise(out, true);
}

void write_element_feed(generic_element& element, trevo::document const& doc, element_sequence members,
                        preview_configuration const& preview, std::ostream& out, kerrow::net::URI const& base_uri,
                        kerrow::http::mime_type& media_type, bool videowall, read_hook const& reads,
                        element_walk const& walk) {
    kerrow::xml::xml_ostream xml(out);
    // In one step under the lock: the members share the chains they
    // resolve, with the writer this feed is written inside, when there is one.
    chain_memo* memo = chain_memo::current();
    std::optional<chain_memo> own;
    // A memo made for another document would give wrong targets, so it is replaced by one of this
    // call's own.
    if (!memo || !(memo->document() == doc)) memo = &own.emplace(doc);
    // Declared after own and therefore released before it, which keeps the memo alive for as long
    // as it is in use.
    chain_memo::in_use const using_chains(*memo);
    {
        // The block ends the feed, and with it the closing tag, while the XML stream still exists.
        member_feed feed(element, doc, preview, xml, base_uri, videowall, reads, walk);
        feed.list(std::move(members));
        while (!feed.done()) feed.write_next();
        // Set after the last member, so a failure part way leaves the caller's type as it was.
        media_type = kerrow::http::mime::atom_feed;
    }
}

// One output text with the objects that write it. The stream writes into the buffer and the feed
// into the stream, so they are declared in that order and destroyed in reverse.
struct member_content_in_pieces::text {
    text_buffer buffer;
    std::optional<kerrow::xml::xml_ostream> out;
    std::optional<member_feed> feed;
    // Grown as it goes, a text of megabytes would be copied within a piece.
    feed_room room;
};

member_content_in_pieces::member_content_in_pieces(trevo::document doc, std::shared_ptr<generic_element> element)
    : document_(std::move(doc)), element_(std::move(element)) {}

// Defined here because the texts it destroys are of a type that is complete only in this file.
member_content_in_pieces::~member_content_in_pieces() = default;

namespace {

// What a reference (a chain of them) refers to, as the content visitors
// find it.
generic_element* referred(generic_element& element) {
    if (auto* r = dynamic_cast<ref_element*>(&element)) return &end_of_chain(*r);
    return &element;
}

// A graphic element's payload document: the payload read under the lock,
// written out for every base URI (only its model URL differs) off the loop.
class payload_content_in_pieces final : public content_in_pieces {
public:
    // Reads everything that is needed from the tree and must run under the document lock. The
    // model URLs are kept in the order of the bases, which is also the order of the texts that
    // take hands out.
    payload_content_in_pieces(graphic_element& g, std::vector<kerrow::net::URI> const& bases, bool element_data) {
        // As write_payload_content reads it, failing as it fails.
        for (kerrow::net::URI const& base : bases) models_.push_back(model_url_for_element(g, base).string());
        if (element_data) {
            if (!g.has_data())
                throw kerrow::http::server_error("Element was incomplete. Did not find the data node. Note that old "
                                                 "ZARN elements are not supported by the REST interface.");
            payload_ = std::make_shared<morflib::payload>(g.get_data_payload());
            type_ = kerrow::http::mime::payload_element;
        } else {
            auto modelled = g.get_payload();
            if (!modelled) not_found();
            payload_ = std::make_shared<morflib::payload>(std::move(*modelled));
            type_ = kerrow::http::mime::payload;
        }
    }

    // The payload is its own, read from the tree when the work began.
    trevo::document document() const override { return {}; }

    // The first call does nothing but return false, which gives the caller the chance to fetch the
    // work with take_off_loop_work. If it did, it must have run that work to its end before
    // calling again, since texts_ and error_ are read here without a lock.
    bool write_piece(std::chrono::microseconds) override {
        // First the work is offered to go off the loop; not taken, it is
        // done here.
        if (!offered_) {
            offered_ = true;
            return false;
        }
        // The payload is still here, so nobody took the work: it is taken and run on the spot.
        if (payload_) take_off_loop_work()();
        // An error from the work comes out here, in the caller's own thread, and is cleared so
        // that it is thrown once.
        if (error_) std::rethrow_exception(std::exchange(error_, nullptr));
        return true;
    }
    // Hands the work out once; after that payload_ is empty and the result is null. The function
    // refers to this object by its bare address, so the object must be kept until the function has
    // run.
    std::function<void()> take_off_loop_work() override {
        if (!payload_) return nullptr;
        // Only the payload, its own, is touched: no lock.
        return [this, p = std::exchange(payload_, nullptr)] {
            // An exception is kept and not let out, because whoever runs the work need not be the
            // one waiting for its result.
            try {
                for (std::string const& model : models_) {
                    // The buffers are held by pointer so that they stay in place when the vector
                    // grows.
                    text_buffer& out = *texts_.emplace_back(std::make_unique<text_buffer>());
                    // One payload serves all the texts: its model URL is replaced before each
                    // writing and the rest stays the same.
                    p->set_model_url(model);
                    out.stream() << "<?xml version='1.0' encoding='UTF-8'?>";
                    p->serialise(out.stream(), true);
                }
            } catch (...) {
                error_ = std::current_exception();
            }
        };
    }
    using content_in_pieces::take;
    // An index without a finished text throws std::out_of_range.
    std::string take(std::size_t which) override { return texts_.at(which)->take(); }
    kerrow::http::mime_type media_type() const override { return type_; }

private:
    std::vector<std::string> models_;
    std::shared_ptr<morflib::payload> payload_;
    kerrow::http::mime_type type_;
    std::vector<std::unique_ptr<text_buffer>> texts_;
    std::exception_ptr error_;
    bool offered_ = false;
};

} // namespace

std::shared_ptr<content_in_pieces> content_in_pieces::start(generic_element& element, trevo::document const& doc,
                                                            preview_configuration const& preview,
                                                            std::vector<kerrow::net::URI> const& bases,
                                                            bool element_data, read_hook const& reads) {
    // Held until the return, so following the references and reading the payload see the same
    // state of the tree.
    trevo::document_lock lock(doc);
    generic_element* const e = referred(element);
    auto* const g = dynamic_cast<graphic_element*>(e);
    // Elements other than graphic ones go to the member feeds, which follow the references again
    // from the original element and return null for a kind without members.
    if (!g) return member_content_in_pieces::start(element, doc, preview, bases, reads);
    // A payload URI is a redirection, not a content.
    if (!element_payload_uri(*g).empty()) return nullptr;
    return std::make_shared<payload_content_in_pieces>(*g, bases, element_data);
}

kerrow::http::mime_type member_content_in_pieces::media_type() const { return kerrow::http::mime::atom_feed; }

std::shared_ptr<member_content_in_pieces> member_content_in_pieces::start(generic_element& element, trevo::document doc,
                                                                          preview_configuration const& preview,
                                                                          std::vector<kerrow::net::URI> const& bases,
                                                                          read_hook const& reads) {
    trevo::document_lock lock(doc);
    // As serialize_to_content_visitor finds the feed.
    generic_element* const e = referred(element);
    element_collection* members = nullptr;
    bool videowall = false;
    if (auto* w = dynamic_cast<videowall_element*>(e)) {
        members = w;
        videowall = true;
    } else if (auto* c = dynamic_cast<composite_element*>(e)) {
        members = c;
    }
    // No failure but an answer: the element has no member feed that could be written in pieces. A
    // video element ends up here too.
    if (!members) return nullptr;
    std::shared_ptr<member_content_in_pieces> work(new member_content_in_pieces(doc, e->shared_from_this()));
    // One answer, whatever the number of texts: one line for what it leaves out.
    element_walk const walk;
    // The feeds share one list of members and one walk for the log line, while each text has
    // limits of its own. At least one base is needed, as write_piece looks at the first text to
    // see how far the work has come.
    for (kerrow::net::URI const& base : bases) {
        auto& t = *work->texts_.emplace_back(std::make_unique<text>());
        t.out.emplace(t.buffer.stream());
        // The constructor writes the feed's head at once, so the lock is needed already here.
        t.feed.emplace(*e, work->document_, preview, *t.out, base, videowall, reads, walk.another_text());
    }
    // The element outlives the search.
    work->search_ = members->search_elements();
    // No member has been looked for yet; that begins with the first write_piece.
    return work;
}

// Does as much as fits the budget and returns true when the texts are complete. The lock is taken
// anew in each call and released after it, so the tree may change between calls, and the feeds
// check their members again for that reason.
bool member_content_in_pieces::write_piece(std::chrono::microseconds budget) {
    trevo::document_lock lock(document_);
    chain_memo::in_use const chains(chains_.under_lock(document_));
    // Taken after the lock, so time spent waiting for it is not charged to the budget.
    auto const deadline = std::chrono::steady_clock::now() + budget;
    if (search_) {
        if (!search_->step(deadline)) return false;
        // Taken once and given to the feeds alike, which keeps them in step: the same index means
        // the same member in each text.
        element_sequence const members = search_->take();
        search_.reset();
        for (auto& t : texts_) t->feed->list(members);
    }
    // The feeds go member by member together: each member is written to
    // all of them as the tree is then.
    while (!texts_.front()->feed->done()) {
        for (auto& t : texts_) {
            // Looked at before the member is written, with the number of members done so far and
            // the number in the list.
            if (!t->room.sampled()) t->room.look(t->buffer, written_, written_, t->feed->size());
            // Writes a member whole, with any feed nested in it, so a single large member can
            // carry a piece past its budget.
            t->feed->write_next();
        }
        // Counts members gone through, not entries written: one that was left out is counted too.
        ++written_;
        // Tested after a member has gone to all the texts, so they stay level and a call with a
        // spent budget still gets one member further.
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    if (!texts_.front()->feed->done()) return false;
    for (auto& t : texts_) {
        // The feed goes first because its end tag is written through the stream that is dropped
        // next.
        t->feed.reset();
        t->out.reset();
    }
    return true;
}

// Meant for after write_piece has returned true; before that the feed is still open and the text
// lacks its end.
std::string member_content_in_pieces::take(std::size_t which) { return texts_.at(which)->buffer.take(); }

// ---- element resources --------------------------------------------------

void reply_element_content(generic_element& element, trevo::document const& doc, kerrow::http::reply& rep,
                           preview_configuration const& preview, kerrow::net::URI const& base_uri, bool element_data,
                           read_hook const& reads) {
    // Collected before the reply is started: a failure during the visit can still become an error
    // answer, and the media type is known only after the visit.
    std::ostringstream text;
    auto const visitor = std::make_shared<serialize_to_content_visitor>(doc, text, preview, base_uri, true,
                                                                        element_data);
    visitor->tell_reads(reads);
    element.accept(visitor);
    kerrow::http::reply_start(rep, 200, visitor->media_type()) << text.str();
}

// An element whose payload lives at a URI of its own is answered with a permanent redirect to it;
// the others are written as a document.
void reply_graphic_content(generic_element& element, trevo::document const& doc, kerrow::http::reply& rep,
                           preview_configuration const& preview, kerrow::net::URI const& base_uri,
                           bool element_data) {
    kerrow::net::URI const payload = element_payload_uri(element);
    if (!payload.empty()) {
        reply_moved(rep, payload, 301);
        return;
    }
    reply_element_content(element, doc, rep, preview, base_uri, element_data);
}

serialize_to_element_resource_visitor::serialize_to_element_resource_visitor(trevo::document doc,
                                                                             kerrow::http::reply_ptr reply,
                                                                             preview_configuration const& preview,
                                                                             kerrow::net::URI base_uri,
                                                                             bool element_data)
    : document_(std::move(doc)), reply_(std::move(reply)), preview_(preview), base_uri_(std::move(base_uri)),
      element_data_(element_data) {}

// Answered by an exception before anything is sent through the reply.
void serialize_to_element_resource_visitor::visit(group_element&) { not_found(); }
void serialize_to_element_resource_visitor::visit(weather_element&) { not_found(); }
void serialize_to_element_resource_visitor::visit(null_element&) { not_found(); }
// Feeds are sent directly, without the test for a payload URI that the graphic elements below go
// through.
void serialize_to_element_resource_visitor::visit(videowall_element& e) {
    reply_element_content(e, document_, *reply_, preview_, base_uri_, element_data_, reads_);
}
void serialize_to_element_resource_visitor::visit(composite_element& e) {
    reply_element_content(e, document_, *reply_, preview_, base_uri_, element_data_, reads_);
}
void serialize_to_element_resource_visitor::visit(video_element& e) {
    reply_element_content(e, document_, *reply_, preview_, base_uri_, element_data_, reads_);
}
// Graphic elements may have their payload elsewhere, so they take the way that can redirect.
void serialize_to_element_resource_visitor::visit(playlist_element& e) {
    reply_graphic_content(e, document_, *reply_, preview_, base_uri_, element_data_);
}
void serialize_to_element_resource_visitor::visit(sarkel_4layer_element& e) {
    reply_graphic_content(e, document_, *reply_, preview_, base_uri_, element_data_);
}
void serialize_to_element_resource_visitor::visit(sarkel_simple_element& e) {
    reply_graphic_content(e, document_, *reply_, preview_, base_uri_, element_data_);
}
// The address asked for is the reference's, but the answer, a redirect included, is that of the
// element at the end of the chain.
void serialize_to_element_resource_visitor::visit(ref_element& e) { end_of_chain(e).accept(shared_from_this()); }

} // namespace tollary::plugin::webhall
