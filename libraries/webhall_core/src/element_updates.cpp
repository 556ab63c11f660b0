/*
 * Applies the body of an update request to an existing element along two routes, each of which
 * dispatches on the element's real type through a visitor. On the collection route, put_entry runs
 * a visitor that reads an atom entry and either writes fields on the old element or builds a new
 * one and swaps it into its collection. On the resource route, the second visitor takes a whole
 * feed for videowalls, composites and videos, or a bare payload for graphic elements, and also
 * fills the reply. Since a swap can take the old object out of the tree, results are carried as
 * paths and looked up again before they are serialised.
 */
#include "webhall_core/element_updates.hpp"

#include "webhall_core/announce_element.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/entry_in_pieces.hpp"
#include "webhall_core/feed_in_pieces.hpp"

#include "element_library/composite_element.hpp"
#include "element_library/element_builder.hpp"
#include "element_library/element_factory.hpp"
#include "element_library/errors.hpp"
#include "element_library/graphic_element.hpp"
#include "element_library/playlist_elements.hpp"
#include "element_library/ref_element.hpp"
#include "element_library/runnable_element.hpp"
#include "element_library/sarkel_elements.hpp"
#include "element_library/text_helpers.hpp"
#include "element_library/video_element.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/treeutil/paths.hpp"

#include <sstream>
#include <vector>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;
namespace eb = element_builder;
using util::asset_entry::parse_asset_error;

namespace {

bool always() { return true; }

// Sent as a 400 by rebuild_element_from_entry for a mismatch of any kind, so also when a graphic
// element was expected and the entry built something else.
char const kind_change_refused[] = "Transforming an element type by doing a PUT request is only "
                                   "allowed for transforming a video to a composite element.";

// Decides between the two forms of update: an entry without content text changes fields only, one
// with content text also replaces what the element shows.
bool has_inline_content(asset_entry const& entry) { return !entry.content_text.empty(); }

// A reference that leads round a loop stands for no element: refused (500
// with the loop's text) before anything changes.
void refuse_loop(ref_element const& r) {
    // Has to run before end_of_chain() is used on the reference, as both reference visits do.
    if (r.chain_loop()) throw kerrow::http::server_error(r.loop_text());
}

// The entry of an element that the base library parses, or 400 with the
// parser's text (`prefix` and `suffix` around it): also for a text that
// is not well-formed XML, of which nothing is applied.
std::shared_ptr<asset_entry> parse_entry(std::string const& body, kerrow::logger_base* logger,
                                         std::string const& prefix = {}, std::string const& suffix = {}) {
    try {
        auto entry = util::asset_entry::parse_well_formed_asset_entry(body, logger);
        // Thrown inside the try, so the catch below turns it into the same 400 as a parser
        // failure, with prefix and suffix around the text.
        if (!entry)
            throw parse_asset_error("Root element is not an atom:entry.");
        // Never null here, so callers dereference the result without a check.
        return entry;
    } catch (parse_asset_error const& e) {
        throw bad_request_error(prefix + e.what() + suffix);
    }
}

// Replaces the payload of what a reference stands for.
class replace_element_visitor : public generic_element_visitor {
public:
    // The visitor must be owned by a shared_ptr, because the visit of a reference hands
    // shared_from_this() on to the target.
    replace_element_visitor(std::shared_ptr<asset_entry> entry, trevo::document doc)
        : entry_(std::move(entry)), document_(std::move(doc)) {}
    // The empty visits leave the target alone without an error, so the caller still goes on to
    // write the reference's own fields.
    void visit(group_element&) override {}
    void visit(videowall_element&) override {}
    void visit(composite_element&) override {}
    void visit(video_element&) override { throw bad_request_error("Not allow to update video content."); }
    void visit(weather_element&) override {}
    void visit(playlist_element& e) override { replace_payload(e); }
    void visit(sarkel_4layer_element& e) override { replace_payload(e); }
    void visit(sarkel_simple_element& e) override { replace_payload(e); }
    // A chain is followed to its end (a loop is refused before).
    void visit(ref_element& e) override { e.end_of_chain()->accept(shared_from_this()); }
    void visit(null_element&) override {}

    void replace_payload(graphic_element& e) {
        // Checked before the content type: an incomplete element ignores the payload whatever type
        // the entry declares.
        if (!is_element_complete(e))
            return;
        if (entry_->content_type != eb::PAYLOAD_MEDIA_TYPE)
            throw element_builder_exception("unexpected payload content type");
        // The false stands where update_payload passes collection_entry_, so the text is applied
        // in the same way as a payload sent to the bare element resource.
        apply_payload_to_element(e, entry_->content_text, document_, false);
    }

private:
    std::shared_ptr<asset_entry> entry_;
    trevo::document document_;
};

} // namespace

// The 501 travels as a client_error, so a handler that catches client errors catches this status
// too.
kerrow::http::client_error not_implemented_error(std::string const& message) {
    return kerrow::http::client_error("501", "Not Implemented", message);
}

// -- field writers -----------------------------------------------------------

void set_description_from_entry(generic_element& e, asset_entry const& entry) {
    // Written unconditionally: an entry with an empty summary does not keep the old description.
    e.set_attribute("description", entry.summary);
}

// Only plain categories, with neither label nor scheme, count as keywords. For example, the terms
// "news", "sport" with the label "Sport", and "live" give "news live".
void set_keywords_from_entry(generic_element& e, asset_entry const& entry) {
    std::vector<std::string> terms;
    for (auto const& c : entry.categories)
        if (c.label.empty() && c.scheme.empty())
            terms.push_back(c.term);
    // Replaces the whole former list, also when no plain category was found and the joined text is
    // empty.
    e.set_attribute("keywords", join_strings(terms, " "));
}

void set_common_fields_from_entry(generic_element& e, asset_entry const& entry) {
    e.set_attribute("channel", entry.channel);
    set_description_from_entry(e, entry);
    set_keywords_from_entry(e, entry);
}

// One entry value can feed several attributes: the duration goes to both duration and
// take_duration, and a channel "news" ends up in plexo_program here and in channel through the
// common fields.
void set_graphic_fields_from_entry(generic_element& e, asset_entry const& entry) {
    e.set_attribute("duration", entry.duration);
    e.set_attribute("take_duration", entry.duration);
    e.set_attribute("director_duration", entry.director_duration);
    e.set_attribute("plexo_program", entry.channel);
    e.set_attribute("alternative_concept", entry.alternative_concept);
    set_common_fields_from_entry(e, entry);
}

// The three choices are nested: graphic includes the common fields, and common includes the
// description. The returned path is what the callers hand to notify_element_change and keep as
// their result.
std::string update_fields_from_entry(generic_element& e, asset_entry const& entry, entry_fields fields) {
    // A new enumerator needs its own case: without one the element would be touched with nothing
    // written.
    switch (fields) {
    case entry_fields::graphic: set_graphic_fields_from_entry(e, entry); break;
    case entry_fields::common: set_common_fields_from_entry(e, entry); break;
    case entry_fields::description: set_description_from_entry(e, entry); break;
    }
    // Comes after the writes and once for all choices; the field writers themselves do not touch
    // the element.
    e.touch();
    return e.get_path();
}

// Builds a replacement for the old element and swaps it in. Whatever can refuse the entry comes
// before update_element, so a refused entry leaves the old element in its collection. Callers go
// on with the returned element or with a path, as the old object may no longer be in the tree.
std::shared_ptr<generic_element> rebuild_element_from_entry(generic_element& old, trevo::document const& doc,
                                                            asset_entry& entry, element_collection* collection,
                                                            rebuilt_kind kind,
                                                            std::shared_ptr<kerrow::logger_base> const& context) {
    // put_entry passes null when it finds no collection. That is checked only here, because
    // updates that write fields alone need none.
    if (!collection)
        throw kerrow::http::server_error("The element " + old.get_path() + " lies in no element collection.");
    trevo::node n;
    try {
        n = eb::build_element(doc, entry, context);
    } catch (element_builder_exception const& e) {
        throw bad_request_error(e.what());
    }
    // The name comes from the old element, not from the entry. update_graphic relies on this: it
    // reports the path taken before the swap.
    n->set_attribute("name", old.get_attribute("name"));
    std::shared_ptr<generic_element> const created = create_element(n, context);
    bool fits = false;
    // The test is on the type that was built, not on the type of the old element. A video arrives
    // with the kind composite, so an entry that builds a composite passes and one that builds a
    // playlist gets the 400.
    switch (kind) {
    case rebuilt_kind::graphic: fits = dynamic_cast<graphic_element*>(created.get()) != nullptr; break;
    case rebuilt_kind::composite: fits = dynamic_cast<composite_element*>(created.get()) != nullptr; break;
    case rebuilt_kind::videowall: fits = dynamic_cast<videowall_element*>(created.get()) != nullptr; break;
    }
    if (!fits)
        throw bad_request_error(kind_change_refused);
    // Filled in while the new element is still outside the collection, so the swap below brings in
    // an element that already has its fields.
    if (kind == rebuilt_kind::graphic)
        set_graphic_fields_from_entry(*created, entry);
    else
        set_common_fields_from_entry(*created, entry);
    collection->update_element(old.shared_from_this(), created);
    return created;
}

// -- through a collection entry ------------------------------------------

update_element_collection_entry_visitor::update_element_collection_entry_visitor(
    trevo::document doc, std::string body, element_collection* collection,
    std::shared_ptr<kerrow::logger_base> context)
    : document_(std::move(doc)), body_(std::move(body)), collection_(collection), context_(std::move(context)) {}

// Called from inside the notification callbacks, before they write anything, so a malformed entry
// ends the update with a 400 and an unchanged element.
std::shared_ptr<asset_entry> update_element_collection_entry_visitor::parse() const {
    return parse_entry(body_, context_.get());
}

// Only the description is taken over; a channel or keywords in the entry have no effect on a
// group.
void update_element_collection_entry_visitor::visit(group_element& e) {
    notify_element_change(
        document_, [&] { return result_path_ = update_fields_from_entry(e, *parse(), entry_fields::description); },
        always);
}

void update_element_collection_entry_visitor::update_rebuildable(generic_element& e, rebuilt_kind kind) {
    notify_element_change(
        document_,
        [&] {
            auto const entry = parse();
            // After a rebuild the path is read from the new element, once it is in the collection;
            // otherwise the old element stays and gives its own path.
            if (has_inline_content(*entry))
                result_path_ = rebuild_element_from_entry(e, document_, *entry, collection_, kind, context_)->get_path();
            else
                result_path_ = update_fields_from_entry(e, *entry, entry_fields::common);
            return result_path_;
        },
        always);
}

void update_element_collection_entry_visitor::visit(videowall_element& e) {
    update_rebuildable(e, rebuilt_kind::videowall);
}
void update_element_collection_entry_visitor::visit(composite_element& e) {
    update_rebuildable(e, rebuilt_kind::composite);
}
// A video becomes a composite or stays as it is.
void update_element_collection_entry_visitor::visit(video_element& e) { update_rebuildable(e, rebuilt_kind::composite); }

// Thrown before the body is parsed, so even a malformed entry gets the 501 here.
void update_element_collection_entry_visitor::visit(weather_element&) {
    throw not_implemented_error("Updating a weather element is not supported");
}

void update_element_collection_entry_visitor::update_graphic(generic_element& e) {
    notify_element_change(
        document_,
        [&] {
            auto const entry = parse();
            // Both conditions are needed for a rebuild. An incomplete element takes only the
            // graphic fields, even from an entry that carries a payload.
            if (!is_element_complete(e) || !has_inline_content(*entry))
                return result_path_ = update_fields_from_entry(e, *entry, entry_fields::graphic);
            // The path before the replacement: the old object may have left the tree.
            result_path_ = e.get_path();
            rebuild_element_from_entry(e, document_, *entry, collection_, rebuilt_kind::graphic, context_);
            return result_path_;
        },
        always);
}

void update_element_collection_entry_visitor::visit(playlist_element& e) { update_graphic(e); }
void update_element_collection_entry_visitor::visit(sarkel_4layer_element& e) { update_graphic(e); }
void update_element_collection_entry_visitor::visit(sarkel_simple_element& e) { update_graphic(e); }

void update_element_collection_entry_visitor::visit(ref_element& e) {
    refuse_loop(e);
    // Parsed ahead of any notification, unlike in the other visits, because the content decides
    // which element's change is announced: the target's or the reference's own.
    auto const entry = parse_entry(body_, context_.get(), "Failed to parse XML:\r\n", "\n");
    if (has_inline_content(*entry)) {
        // Only the target's payload change is announced.
        e.end_of_chain()->accept(std::make_shared<replace_element_visitor>(entry, document_));
        // Comes after the target's visit, so a refusal there, such as the 400 for a video, leaves
        // the reference's own fields as they were.
        set_graphic_fields_from_entry(e, *entry);
        // Needed here because this branch calls the field writer directly; in the other branch
        // update_fields_from_entry does the touch.
        e.touch();
        result_path_ = e.get_path();
        return;
    }
    notify_element_change(
        document_, [&] { return result_path_ = update_fields_from_entry(e, *entry, entry_fields::graphic); }, always);
}

void update_element_collection_entry_visitor::visit(null_element&) { throw kerrow::http::not_found_error(""); }

std::string put_entry(trevo::document const& doc, generic_element& element, std::string const& body,
                      std::shared_ptr<kerrow::logger_base> const& context) {
    // Owns the collection for the length of the call: the visitor holds only a raw pointer to it,
    // so this must outlive the visit.
    std::shared_ptr<element_collection> collection;
    trevo::node const n = element.get_node();
    // An element without a node, or outside a collection, is no error yet: the collection stays
    // null and only a rebuild then fails, with a 500.
    std::string const collection_path = n ? find_collection_path(n) : std::string();
    if (trevo::node const c = collection_path.empty() ? trevo::node() : tu::get_entry(doc.as_node(), collection_path))
        collection = create_element_collection(c, context);
    auto const visitor = std::make_shared<update_element_collection_entry_visitor>(doc, body, collection.get(), context);
    element.accept(visitor);
    // The visits that set no path throw instead, so control does not get here from them.
    return visitor->result_path();
}

void reply_entry_at(kerrow::http::request& req, kerrow::http::reply& rep, trevo::document const& doc,
                    preview_configuration const& preview, std::string const& path, generic_element& fallback,
                    std::shared_ptr<kerrow::logger_base> const& context) {
    // The element is looked up afresh, because the update may have replaced the object the caller
    // holds. The fallback is serialised when the path is empty or leads to no node.
    trevo::node const n = path.empty() ? trevo::node() : tu::get_entry(doc.as_node(), path);
    std::shared_ptr<generic_element> const now = n ? create_generic_element(n, context) : nullptr;
    // Written into a buffer first: a failure leaves no half entry.
    std::ostringstream text;
    {
        // The enclosing braces end the XML stream before text is read, so whatever it writes on
        // closing is in the buffer too.
        kerrow::xml::xml_ostream out(text);
        (now ? *now : fallback)
            .accept(std::make_shared<serialize_to_element_collection_entry_visitor>(doc, preview, out, req.base_uri(),
                                                                                    true, false, nullptr));
    }
    // The 200 is set only once serialising has succeeded, so an exception before this can still
    // become an error reply.
    kerrow::http::reply_start(rep, 200, kerrow::http::mime::atom_entry) << text.str();
}

// -- through the element resource ----------------------------------------

bool check_feed_media_type(kerrow::http::request& req, kerrow::http::reply& rep) {
    // False lets the caller go on. True, returned below, means the refusal is already written, and
    // the caller must return at once, as replace_from_feed does.
    if (kerrow::http::media_ranges::atom_feed.match(req.content_type()))
        return false;
    kerrow::http::unsupported_media_type(rep, "We expected mime-type: \"application/atom+xml;type=feed\"");
    return true;
}

// Turns a feed into an element that is not yet in any collection. A feed that cannot be parsed and
// one that cannot be built both end as pimpl_error, told apart by their text.
std::shared_ptr<generic_element> build_element_from_feed(std::string const& name, std::string const& description,
                                                         trevo::document const& doc, std::string const& body,
                                                         std::shared_ptr<kerrow::logger_base> const& context) {
    util::asset_entry::asset_feed_ptr feed;
    try {
        feed = util::asset_entry::parse_asset_feed(body, context.get());
    } catch (parse_asset_error const& e) {
        throw pimpl_error(std::string("invalid feed specified. ") + e.what());
    }
    trevo::node n;
    try {
        n = eb::build_group_element(doc, *feed, context);
    } catch (element_builder_exception const& e) {
        throw pimpl_error(std::string("Unable to create specified atom feed. Reason: ") + e.what());
    }
    // Overrides what the feed gave: replace_from_feed passes the old element's name and
    // description, so a feed can neither rename nor redescribe it.
    n->set_attribute("name", name);
    n->set_attribute("description", description);
    return create_element(n, context);
}

// Finds the collection by the element's path in the document, whereas put_entry starts from the
// element's node. A replacement cannot do without a collection, so a missing one is a 500 at once.
std::shared_ptr<element_collection> containing_collection(trevo::document const& doc, generic_element& element,
                                                          std::shared_ptr<kerrow::logger_base> const& context) {
    trevo::node const n = tu::get_entry(doc.as_node(), element.get_path());
    std::string const path = n ? find_collection_path(n) : std::string();
    trevo::node const collection_node = path.empty() ? trevo::node() : tu::get_entry(doc.as_node(), path);
    // Covers three cases in one: the element is not in the document, it has no collection path, or
    // that path leads to no node.
    if (!collection_node)
        throw kerrow::http::server_error("The element " + element.get_path() + " lies in no element collection.");
    return create_element_collection(collection_node, context);
}

std::shared_ptr<generic_element> replace_in_collection(element_collection& collection, generic_element& old_element,
                                                       std::shared_ptr<generic_element> const& new_element,
                                                       trevo::document const& doc,
                                                       std::shared_ptr<kerrow::logger_base> const& context) {
    std::string path;
    notify_element_change(
        doc,
        [&] {
            // Read before the swap, while the old element still has its place in the tree.
            path = old_element.get_path();
            collection.update_element(old_element.shared_from_this(), new_element);
            return path;
        },
        always);
    // Gives the caller an element made from the node that now stands at the path; if nothing
    // stands there, the new element itself is returned.
    trevo::node const now = tu::get_entry(doc.as_node(), path);
    return now ? create_element(now, context) : new_element;
}

// Writes straight into the reply body, without the buffer of reply_entry_at, so the status is set
// before the element is serialised.
void reply_element_entry(kerrow::http::request& req, kerrow::http::reply& rep, trevo::document const& doc,
                         preview_configuration const& preview, generic_element& element) {
    std::ostream& body = kerrow::http::reply_start(rep, 200, kerrow::http::mime::atom_entry);
    kerrow::xml::xml_ostream out(body);
    element.accept(std::make_shared<serialize_to_element_collection_entry_visitor>(doc, preview, out, req.base_uri(),
                                                                                   true, false, nullptr));
}

// The order matters: media type, feed and resulting type are all checked before the collection is
// changed, so a refused feed leaves the old element in place.
void replace_from_feed(generic_element& element, kerrow::http::request& req, kerrow::http::reply& rep,
                       std::string const& body, trevo::document const& doc, preview_configuration const& preview,
                       std::shared_ptr<kerrow::logger_base> const& context, bool videowall) {
    if (check_feed_media_type(req, rep))
        return;
    std::shared_ptr<generic_element> const created = build_element_from_feed(
        element.get_attribute("name"), element.get_attribute("description"), doc, body, context);
    // A plain video is also replaced with videowall false, so its feed has to build a composite.
    bool const fits = videowall ? dynamic_cast<videowall_element*>(created.get()) != nullptr
                                : dynamic_cast<composite_element*>(created.get()) != nullptr;
    if (!fits)
        throw pimpl_error("Invalid feed representation.");
    std::shared_ptr<element_collection> const collection = containing_collection(doc, element, context);
    std::shared_ptr<generic_element> const now = replace_in_collection(*collection, element, created, doc, context);
    // Serialises the element found after the swap, not the parameter, which may have left the
    // tree.
    reply_element_entry(req, rep, doc, preview, *now);
}

// element_ stays the element the request addressed, even when a visit reaches another one through
// a reference. Redirects and payload replies are made from it.
update_to_element_resource_visitor::update_to_element_resource_visitor(
    std::shared_ptr<generic_element> element, kerrow::http::request_ptr const& request,
    kerrow::http::reply_ptr const& reply, std::string element_path, std::string body, preview_configuration_ptr preview,
    trevo::document const& doc, bool collection_entry, std::shared_ptr<kerrow::logger_base> context)
    : element_(std::move(element)), request_(request), reply_(reply), document_(doc), preview_(std::move(preview)),
      element_path_(std::move(element_path)), body_(std::move(body)), collection_entry_(collection_entry),
      context_(std::move(context)) {}

void update_to_element_resource_visitor::visit(group_element&) {
    throw kerrow::http::not_found_error("Group is not supported.");
}
// in_parts_ is dereferenced without a check, so it has to be set whenever feed_ is. An element
// reached through a reference has another address than element_ and takes the second branch.
void update_to_element_resource_visitor::replace(generic_element& e, bool videowall) {
    // Through a reference the reference is touched after the visit: that
    // order stays, at once.
    if (feed_ && &e == element_.get())
        replace_from_feed_in_parts(e, feed_, videowall, *in_parts_);
    else
        replace_from_feed(e, *request_, *reply_, body_, document_, *preview_, context_, videowall);
}
void update_to_element_resource_visitor::visit(videowall_element& e) { replace(e, true); }
void update_to_element_resource_visitor::visit(composite_element& e) { replace(e, false); }
void update_to_element_resource_visitor::visit(video_element& e) { replace(e, false); }
void update_to_element_resource_visitor::visit(weather_element&) {
    throw kerrow::http::not_found_error("Weather element is not supported.");
}
void update_to_element_resource_visitor::visit(playlist_element& e) { update_payload(e); }
void update_to_element_resource_visitor::visit(sarkel_4layer_element& e) { update_payload(e); }
void update_to_element_resource_visitor::visit(sarkel_simple_element& e) { update_payload(e); }
void update_to_element_resource_visitor::visit(ref_element& e) {
    refuse_loop(e);
    // What the chain ends at (a null element: 404), then each reference,
    // the innermost first.
    e.end_of_chain()->accept(shared_from_this());
    // For a reference A to a reference B to a playlist, the playlist is updated first, then B is
    // touched, then A.
    std::vector<ref_element*> const links = e.links();
    for (auto link = links.rbegin(); link != links.rend(); ++link) (*link)->touch();
}
void update_to_element_resource_visitor::visit(null_element&) { throw kerrow::http::not_found_error(""); }

// Works with two elements: the payload goes into the visited one, while the redirect and the
// answer concern element_. They differ when the request addressed a reference, whose own entry or
// representation is then returned.
void update_to_element_resource_visitor::update_payload(generic_element& visited) {
    kerrow::http::mime_type const type = request_->content_type();
    bool const is_payload = kerrow::http::media_ranges::morf_payload.match(type);
    // The two media type checks mirror each other: with collection_entry_ set, the payload type
    // passes only with type=element; without it, only when the type parameter is absent or empty.
    if (collection_entry_ && !(is_payload && type.get_parameter("type") == "element")) {
        kerrow::http::unsupported_media_type(
            *reply_, "We expected mime-type: \"application/vnd.morvane.payload+xml;type=element\"");
        return;
    }
    if (!collection_entry_ && !(is_payload && type.get_parameter("type").empty())) {
        kerrow::http::unsupported_media_type(*reply_, "We expected mime-type: \"application/vnd.morvane.payload+xml\"");
        return;
    }
    kerrow::net::URI const moved = payload_uri(*element_);
    // An address here means the payload is to be sent elsewhere, so nothing is applied. A 307
    // makes the client repeat the same method and body there.
    if (!moved.empty()) {
        reply_redirect(*reply_, moved, 307);
        return;
    }
    // The cast is unchecked and holds because only the playlist and the two sarkel visits call
    // this method. Any new caller must pass a graphic element too.
    apply_payload_to_element(static_cast<graphic_element&>(visited), body_, document_, collection_entry_, parsed_);
    // Only the collection entry can be answered in pieces, and only with a loop to run them on.
    // This branch must return, as the code below would write a second answer into the same reply.
    if (collection_entry_ && loop_) {
        // The entry of megabytes (its payload written out on the pool) is
        // as long again as the apply: the loop serves others between pieces.
        answer_in_pieces(*loop_,
                         std::make_shared<entry_in_pieces>(document_, *preview_, request_->base_uri(), element_, true),
                         reply_, preview_, kerrow::http::mime::atom_entry, entry_pieces);
        return;
    }
    kerrow::http::reply_start(*reply_, 200, kerrow::http::mime::atom_entry);
    if (collection_entry_) {
        kerrow::xml::xml_ostream out(reply_->body());
        element_->accept(std::make_shared<serialize_to_element_collection_entry_visitor>(
            document_, *preview_, out, request_->base_uri(), true, false, nullptr));
    } else {
        // Starts the reply again with the representation's own status and type.
        element_->accept(std::make_shared<serialize_to_element_resource_visitor>(document_, reply_, *preview_,
                                                                                 request_->base_uri(), false));
    }
}

} // namespace tollary::plugin::webhall
