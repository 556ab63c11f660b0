#pragma once

// Elements written for HTTP clients: as an Atom entry of their collection
// (serialize_to_element_collection_entry_visitor), as their content
// document (a payload, or a feed of their members:
// serialize_to_content_visitor) and as the answer of their element
// resource (serialize_to_element_resource_visitor). The caller holds the
// document lock for the whole visit.

#include "element_library/chain_memo.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/generic_element.hpp"
#include "kerrow/http/reply.hpp"
#include "kerrow/net/mime_type.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/document.hpp"
#include "webhall_core/feed_in_pieces.hpp"

#include <chrono>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tollary::plugin {
class graphic_element;
}
namespace morflib {
class payload;
}
namespace kerrow::atom::syndication {
class scoped_entry;
}

namespace tollary::plugin::webhall {

class preview_configuration;

// Told, as an entry or a content document is written, each node it reads
// beyond the tree of the element it describes: a graphic's master template
// (found from the document's root) and a reference's target (found from
// the reference), as `found` (null when nothing is there) at `path` from
// `from`. What a precondition is held to besides the element
// (precondition_watch::reads).
using read_hook = std::function<void(trevo::node const& from, std::string const& path, trevo::node const& found)>;
// Tells `reads` what an entry of `element` reads beyond its tree at its own
// level: a reference's target (each link's, down a chain of references),
// the master template of the element or of what it refers to. Its members'
// entries tell theirs as they are written. Under the document lock.
void tell_entry_reads(generic_element& element, read_hook const& reads);

// The element's "timecode" as seconds from the zero moment at the frame
// rate; 0 when it has none.
double timecode_start_seconds(generic_element const& element, double frame_rate);
// The general notation with six significant digits (86399.96 gives 86400).
std::string number_text(double value);
// The element with number_text of the value.
void write_number_element(kerrow::xml::xml_ostream_base& out, std::string const& name, double value);

// <snapshotrequest xmlns=...><videomoderequest><width/><height/>
// </videomoderequest>[<context><entry key= value=/>...</context>]...
std::string snapshot_request_xml(generic_element& element, std::string const& height, std::string const& width);
// The same text written to the stream.
void write_snapshot_request_xml(generic_element& element, std::string_view height, std::string_view width,
                                std::ostream& out);

// Where the writing of one answer is among the elements it follows: inside
// the member feeds of which composites and videowalls (their nodes), so that
// a reference that leads back into one of them is not followed again; and
// whether the answer told of such a loop yet. Copies share what was told:
// one log line for the answer, however many members it leaves out.
class element_walk {
public:
    // Member feeds nest at most so deep (through references they could
    // nest without end, and each is a level of the writing's recursion):
    // an answer stays within the 1024 levels of XML nesting that the
    // server's own reader takes (kerrow::xml::max_nesting_depth), at three
    // (entry, content, feed) a member feed.
    static constexpr std::size_t max_member_feeds = 256;
    // One answer writes at most so many member entries inside member feeds,
    // all feeds and levels together, and at most so many bytes of payloads
    // and texts in them: through references a small tree stands for an
    // answer that doubles with each level. Honest documents (100,000
    // members or references at any depth) stay well within both.
    static constexpr std::size_t max_members_written = 200'000;
    static constexpr std::size_t max_member_text_bytes = std::size_t(256) << 20;

    element_walk();
    // The walk of the same answer for another text of it (one base URI
    // each, written side by side): one line for what they leave out, each
    // text counted against the bounds on its own.
    element_walk another_text() const;
    // This walk, inside the member feed of `element` too.
    element_walk inside(generic_element& element) const;
    bool is_inside(trevo::node const& n) const;
    // How many member feeds the walk is inside.
    std::size_t depth() const noexcept { return inside_.size(); }
    // A member left out (a loop, a feed nested too deep): the first of the
    // answer logged at level 30 ("Left out of the answer: " and `text`),
    // the rest not.
    void left_out(std::string const& text) const;
    // A member entry about to be written inside a member feed, and `bytes`
    // of payload or text about to be written in one: past either bound the
    // answer ends, server_error with the bound's text (the request's one
    // line is the session's "answered 500").
    void count_member() const;
    void count_text(std::size_t bytes) const;

private:
    struct told;
    struct counts;
    std::vector<trevo::node> inside_;
    std::shared_ptr<told> told_;
    std::shared_ptr<counts> counts_;
};

// One visitor may write many entries, one after the other: it keeps its
// buffers from entry to entry. An element it cannot follow without
// entering again what it is inside (a reference that leads round a loop,
// a member that leads back to a composite whose members are being
// written) fails the entry (500, server_error with the loop's text), or,
// in a feed (leave_out_loops), is left out with one line for the answer;
// so is a member whose own member feed would be nested deeper than
// element_walk::max_member_feeds. An answer past element_walk's bounds on
// member entries and their bytes ends there (500) in either case.
class serialize_to_element_collection_entry_visitor : public generic_element_visitor {
public:
    // `referring_element`: the reference through which the element is
    // written; null outside this visitor.
    serialize_to_element_collection_entry_visitor(trevo::document doc, preview_configuration const& preview,
                                                  kerrow::xml::xml_ostream_base& out, kerrow::net::URI base_uri,
                                                  bool inline_payload, bool read_only,
                                                  ref_element* referring_element);
    ~serialize_to_element_collection_entry_visitor() override;

    // The entry of `element` as accept writes it, but a feed of members
    // inside it (composites, videowalls) only up to the feed's head: the
    // member entries follow with write_members. Answers whether the entry
    // is whole.
    bool start_entry(generic_element& element);
    // Whether an entry begun by start_entry is still under way.
    bool entry_under_way() const noexcept { return under_way_ != nullptr; }
    // How many members the feed of the entry under way lists, once they
    // are found (write_members finds them first); else 0.
    std::size_t members_listed() const noexcept;
    // Member entries of the entry under way until `deadline` has passed (at
    // least one), `between` called before each, then the entry's end; a
    // member's own member feed goes the same way, a member at a time;
    // answers whether it is whole. Each call, like the start, under the
    // document lock: the feed lists the members as they were at the start,
    // less those that left the element (or it the tree) meanwhile, each as
    // it is when written.
    bool write_members(std::chrono::steady_clock::time_point deadline, std::function<void()> const& between = {});

    // Once this is set, the large parts of an entry are handed to
    // `deferred` instead of written: a graphic entry's inline payload, and a
    // title, summary or thumbnail hash of over deferred_size bytes (what the
    // hash reads is shared with the tree, not copied). Each leaves the one
    // character deferred_part_mark in the text, which `deferred` finds at
    // the end of the text written so far (the stream's held output released
    // first); the part then writes the bytes that go in its place (the same
    // bytes as written at once), on any thread: it reads nothing of the
    // tree, so the tree may change meanwhile.
    using deferred_part = std::function<void(std::ostream& out)>;
    void defer_parts(std::function<void(deferred_part)> deferred) { defer_ = std::move(deferred); }
    static constexpr char deferred_part_mark = '\x01';
    static constexpr std::size_t deferred_size = 64 * 1024;

    // What the entries written from now on read beyond their elements'
    // trees, their member entries' included, told to `reads`.
    void tell_reads(read_hook reads) { reads_ = std::move(reads); }
    read_hook const& reads() const noexcept { return reads_; }

    // The entries written from now on are members of a feed: one that would
    // lead round a loop is left out, told once for the answer (`walk`
    // shared with the answer's other writers).
    void leave_out_loops(element_walk walk = {}) {
        walk_ = std::move(walk);
        leave_out_ = true;
    }
    // What the entries written from now on are inside.
    void set_walk(element_walk walk) { walk_ = std::move(walk); }

    // Whether the entries written from now on carry their payload inline.
    void set_inline_payload(bool inline_payload) { inline_payload_ = inline_payload; }
    bool inline_payload() const noexcept { return inline_payload_; }

    // What an entry reads, listed beside the writing it follows so that
    // the two change together: a copy of an entry's text (kept feed
    // entries) is right while all of it is as it was. For the elements that
    // reads_only_its_trees accepts, an entry reads the element's content
    // and path, its master template's content and path (entry_template_of),
    // whether the payload is inline, and what entry_context gives.
    //
    // What every entry of this writer shares besides that: the base URI
    // and the preview settings (their state, thumbnail size and URI
    // templates), as a text that is the same exactly when they are.
    std::string entry_context() const;
    // Whether the entry of `element` reads no more than that: a playlist
    // element without cuecard entry (other kinds find their template, or
    // write what they refer to, in ways the list does not follow). The
    // cuecard entry is a component, not content: asked again for a copy.
    static bool reads_only_its_trees(generic_element& element);
    // The master template as the entry of `element` finds it: its path in
    // printed form and the node it names.
    struct entry_template {
        std::string path;
        trevo::node node;
    };
    // The template, when the entry reads no more than listed: null unless
    // reads_only_its_trees, for an element without data or a valid model
    // (its entry is written with a log line, which a copy would leave out),
    // and for a template path that is not absolute or names its node only
    // through other nodes ("/a/../b" also needs /a).
    static std::optional<entry_template> entry_template_of(generic_element& element);

    TOLLARY_ELEMENT_VISITS_OVERRIDDEN

private:
    struct buffers;
    struct member_entry;

    generic_element& described(generic_element& visited) const;
    kerrow::net::URI entry_uri(generic_element& e) const;
    // `uri`: entry_uri of the element.
    void write_element_entry_common(generic_element& e, kerrow::atom::syndication::scoped_entry& entry,
                                    kerrow::net::URI const& uri);
    void write_take_duration_and_start(generic_element& e);
    void write_graphic_entry(graphic_element& g, bool related_link);
    void write_graphic_content(graphic_element& g, kerrow::net::URI const& entry);
    void write_element_thumbnail(generic_element& e, kerrow::net::URI const& entry);
    void write_snapshot_thumbnail(generic_element& e, kerrow::net::URI const& entry);
    // snapshot_request_xml percent-encoded; valid until the next call.
    std::string const& snapshot_request_text(generic_element& e, std::string const& height,
                                             std::string const& width);
    void write_member_feed_entry(generic_element& e, element_collection& members, bool videowall);
    void write_feed_content(generic_element& e);
    // An element the writer cannot follow (a loop, a feed nested too deep):
    // thrown, or the entry left out and told.
    void cannot_follow(std::string const& text);
    // The element `name` with the text escaped, or its text deferred.
    void write_text_child(std::string const& name, std::string text);
    // The mark written, `part` handed on.
    void defer(deferred_part part);

    trevo::document document_;
    preview_configuration const& preview_;
    kerrow::xml::xml_ostream_base& stream_;
    kerrow::net::URI base_uri_;
    bool inline_payload_;
    bool read_only_;
    ref_element* referring_element_;
    std::unique_ptr<buffers> buffers_;
    // Set while start_entry visits: a member feed is begun, not written.
    bool in_pieces_ = false;
    std::function<void(deferred_part)> defer_;
    read_hook reads_;
    std::unique_ptr<member_entry> under_way_;
    element_walk walk_;
    bool leave_out_ = false;
};

class serialize_to_content_visitor : public generic_element_visitor {
public:
    serialize_to_content_visitor(trevo::document doc, std::ostream& out, preview_configuration const& preview,
                                 kerrow::net::URI base_uri, bool with_declaration, bool element_data);

    TOLLARY_ELEMENT_VISITS_OVERRIDDEN

    // What was written; empty before.
    kerrow::http::mime_type const& media_type() const { return media_type_; }
    // What the member entries of a feed read, told to `reads`.
    void tell_reads(read_hook reads) { reads_ = std::move(reads); }
    // What the content is written inside (a member feed's of an entry).
    void set_walk(element_walk walk) { walk_ = std::move(walk); }

private:
    void payload(graphic_element& g);

    trevo::document document_;
    std::ostream& out_;
    preview_configuration const& preview_;
    kerrow::net::URI base_uri_;
    bool with_declaration_;
    kerrow::http::mime_type media_type_;
    bool element_data_;
    read_hook reads_;
    element_walk walk_;
};

class serialize_to_element_resource_visitor : public generic_element_visitor {
public:
    serialize_to_element_resource_visitor(trevo::document doc, kerrow::http::reply_ptr reply,
                                          preview_configuration const& preview, kerrow::net::URI base_uri,
                                          bool element_data);

    TOLLARY_ELEMENT_VISITS_OVERRIDDEN

    // What the member entries of a content feed read, told to `reads`.
    void tell_reads(read_hook reads) { reads_ = std::move(reads); }

private:
    trevo::document document_;
    kerrow::http::reply_ptr reply_;
    preview_configuration const& preview_;
    kerrow::net::URI base_uri_;
    bool element_data_;
    read_hook reads_;
};

// An element's content document (as reply_element_content writes it)
// written in pieces (feed_in_pieces), once for each base URI, the texts of
// one state of the tree: for the tag of one (under another base URI) and
// the answer of the other, made side by side.
class content_in_pieces : public feed_in_pieces {
public:
    // Takes the document lock: the content of a graphic element (also
    // through a reference) that has no payload URI (its payload read now,
    // written out off the loop: `element_data` as write_payload_content
    // takes it, failing as it fails), or of an element whose content is a
    // feed of its members (a composite, a videowall); null for other kinds.
    // What the member entries read is told to `reads` as they are written.
    // A chain of references is followed to its end; one that leads round a
    // loop is the 500 server_error with the loop's text.
    static std::shared_ptr<content_in_pieces> start(generic_element& element, trevo::document const& doc,
                                                    preview_configuration const& preview,
                                                    std::vector<kerrow::net::URI> const& bases, bool element_data,
                                                    read_hook const& reads = {});

    // The text for the first base URI.
    std::string take() override { return take(0); }
    // The text for the base URI `which`, once write_piece answered true.
    virtual std::string take(std::size_t which) = 0;
    // The content's media type.
    virtual kerrow::http::mime_type media_type() const = 0;
};

// The member feed as write_element_feed writes it when nothing changes
// between pieces, each under the document lock: its members found in
// parts, then written a member at a time to every text at once; a member
// that left the element meanwhile is left out.
class member_content_in_pieces final : public content_in_pieces {
public:
    // Under the document lock; null unless the element (or what it refers
    // to) is a composite or a videowall.
    static std::shared_ptr<member_content_in_pieces> start(generic_element& element, trevo::document doc,
                                                           preview_configuration const& preview,
                                                           std::vector<kerrow::net::URI> const& bases,
                                                           read_hook const& reads = {});
    ~member_content_in_pieces() override;

    trevo::document document() const override { return document_; }
    bool write_piece(std::chrono::microseconds budget) override;
    using content_in_pieces::take;
    std::string take(std::size_t which) override;
    kerrow::http::mime_type media_type() const override;

    struct text;

private:
    member_content_in_pieces(trevo::document doc, std::shared_ptr<generic_element> element);

    trevo::document document_;
    std::shared_ptr<generic_element> element_; // what the feeds read
    std::unique_ptr<element_search> search_;
    std::vector<std::unique_ptr<text>> texts_;
    std::size_t written_ = 0;
    // The chains of references the members resolved, for the feed's length.
    writer_chain_memo chains_;
};

// The content document (with declaration) into a buffer, then 200 with
// its media type: an error of the visit reaches the client as its own
// status, since nothing was sent. What a member feed's entries read is
// told to `reads`.
void reply_element_content(generic_element& element, trevo::document const& doc, kerrow::http::reply& rep,
                           preview_configuration const& preview, kerrow::net::URI const& base_uri, bool element_data,
                           read_hook const& reads = {});
// 301 to the payload URI when the element has one, else reply_element_content.
void reply_graphic_content(generic_element& element, trevo::document const& doc, kerrow::http::reply& rep,
                           preview_configuration const& preview, kerrow::net::URI const& base_uri,
                           bool element_data);

// The payload document of a graphic element: its own data (element_data;
// 500 without "data") or the payload built against its template model
// (404 without a readable model), with the model URL of the element.
void write_payload_content(graphic_element& g, std::ostream& out, kerrow::net::URI const& base_uri,
                           bool with_declaration, kerrow::http::mime_type& media_type, bool element_data);
// base/models/morf/<master template path> for an absolute path, else a
// bare path: the template id; empty when neither can be read.
kerrow::net::URI model_url_for_element(graphic_element& g, kerrow::net::URI const& base_uri);
// The Atom feed of an element's members, each a read-only entry; what they
// read is told to `reads`. `walk`: what the feed is written inside.
void write_element_feed(generic_element& element, trevo::document const& doc, element_sequence members,
                        preview_configuration const& preview, std::ostream& out, kerrow::net::URI const& base_uri,
                        kerrow::http::mime_type& media_type, bool videowall, read_hook const& reads = {},
                        element_walk const& walk = {});

} // namespace tollary::plugin::webhall
