/*
 * Answers HTTP requests for a collection of elements: its feed, an element's Atom entry, and an
 * element's own content. A lookup decodes the path, finds the element under the document lock and
 * picks the resource; the resource remembers the path, and edits look the element up again by it,
 * since the tree may have changed in between. A request for a tag comes first and may leave its
 * finished text behind, which the GET that follows hands out instead of writing it again. Work on
 * large texts goes in pieces on the loop or to the thread pool when there is one, and is done at
 * once otherwise. Tree reads and changes in the resources take the document lock.
 */
#include "webhall_core/element_collection_resources.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/announce_element.hpp"
#include "webhall_core/collection_manager.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/element_updates.hpp"
#include "webhall_core/entry_in_pieces.hpp"
#include "webhall_core/feed_checksum.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/read_only_element_resources.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "element_library/element_filter.hpp"
#include "element_library/errors.hpp"
#include "element_library/path_lookup.hpp"
#include "kerrow/async/run_in_thread_pool.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

#include <sstream>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;
using kerrow::http::reply_ptr;
using kerrow::http::request_ptr;

// The weak handle is made strong for the length of this call, so a sequencer that has gone away
// ends in a server error rather than in a null access. The two functions below keep the same rule.
trevo::document engine_document(schedule::weak_sequencer const& engine) {
    schedule::sequencer strong = engine.lock();
    if (!strong)
        throw kerrow::http::server_error("bad_weak_ptr");
    return strong.element()->get_document();
}

boost::asio::io_context& engine_loop(schedule::weak_sequencer const& engine) {
    schedule::sequencer strong = engine.lock();
    if (!strong)
        throw kerrow::http::server_error("bad_weak_ptr");
    return strong.asio();
}

// The core comes back as a shared pointer, so a resource that stores it keeps it alive after the
// strong handle here is let go.
std::shared_ptr<kerrow::asyncore> engine_core(schedule::weak_sequencer const& engine) {
    schedule::sequencer strong = engine.lock();
    if (!strong)
        throw kerrow::http::server_error("bad_weak_ptr");
    return strong.shared_asyncore();
}

namespace {

// The page is fixed text except for the feed link, whose uri goes through escape_href because it
// is written inside a quoted attribute.
void write_form_page(kerrow::http::reply& rep, std::string const& uri) {
    std::ostream& out = kerrow::http::reply_start(rep, 200, kerrow::http::mime::xhtml);
    out << "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\n"
           "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.1//EN\" \"http://www.w3.org/TR/xhtml11/DTD/xhtml11.dtd\">\n"
           "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"nb\">\n"
           "  <head>\n"
           "    <meta http-equiv=\"content-type\" content=\"text/html; charset=ISO-8859-1\"/>\n"
           "    <title>Tollary Demo</title>\n"
           "    <link type=\"text/css\" href=\"/main.css\" rel=\"stylesheet\"/>\n"
           "    <script type=\"text/javascript\" src=\"/element.js\"></script>\n"
           "<link href=\""
        << escape_href(uri)
        << "\" type=\"application/atom+xml\" rel=\"alternate\" title=\"this ATOM Feed\" />  </head>\n"
           "  <body>\n"
           "<form>\n"
           "<fieldset>\n"
           " <legend>Post mosObj.</legend>\n"
           " <textarea name=\"mosxml\" rows=\"15\" cols=\"80\" /><br/>    <input class=\"button\" type=\"button\" "
           "alt=\"add element\" value=\"Add element\" onclick=\"return qor.submit_mosobj()\"/>\n"
           "</fieldset>\n"
           "</form>\n"
           "  <div name=\"output\">\n"
           "</div>\n"
           "  </body>\n"
           "</html>\n";
}

// Lookups turn the element library's failures into HTTP errors.
template <class F>
kerrow::http::resource_ptr translating(F f) {
    // A missing collection becomes 404; other collection failures and an expired weak pointer
    // become server errors carrying the same text. An exception of another type leaves unchanged,
    // which is how the not_found_error thrown inside element_resource_lookup keeps its status.
    try {
        return f();
    } catch (element_collection_not_found const& e) {
        throw kerrow::http::not_found_error(e.what());
    } catch (element_collection_error const& e) {
        throw kerrow::http::server_error(e.what());
    } catch (std::bad_weak_ptr const& e) {
        throw kerrow::http::server_error(e.what());
    }
}

bool is_atom_entry_type(kerrow::http::mime_type const& type) {
    return kerrow::http::match_optional(type, kerrow::http::media_ranges::atom, "type", "entry");
}

// Where the lookup found the element (it holds the lock): the path the
// request names.
std::string path_of(runnable_element const* element, trevo::document const& doc) {
    // A null element gives an empty path without taking the lock. The resource constructors call
    // this while the lookup still holds the lock, so the lock must be able to nest on one thread.
    if (!element) return {};
    trevo::document_lock lock(doc);
    return element->get_path();
}

// Under the document lock, when an edit changes the tree: the element
// `path` names now (element_now; one that is not runnable is 404), with its
// collection's path.
std::pair<std::shared_ptr<runnable_element>, std::string>
runnable_now(trevo::document const& doc, std::string const& path, std::shared_ptr<runnable_element> const& known,
             std::string const& known_collection, precondition_watch const& precondition, kerrow::http::reply& rep,
             kerrow::logger_ptr const& logger) {
    // The element and collection path known from the lookup go in as the starting point, and the
    // lambda is the way to find what the path names at present. The reply is passed along so that
    // a refusal can be written to it; callers take a null element to mean that they have nothing
    // more to write.
    auto [element, collection] = element_now(
        doc, path, {known, known_collection},
        [&](std::string const& p) {
            element_at_path found = find_element_at_path(doc, p, logger);
            // An element of another kind is turned into null here, which is what makes the static
            // cast below valid: the known element is runnable already, and a found one has passed
            // this test.
            if (!dynamic_cast<runnable_element*>(found.first.get())) found.first = nullptr;
            return found;
        },
        precondition, rep);
    return {std::static_pointer_cast<runnable_element>(element), std::move(collection)};
}

} // namespace

// -- element_collection_lookup -------------------------------------------

kerrow::http::resource_ptr element_collection_lookup::lookup(std::string const& encoded_path,
                                                             kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const path = kerrow::pct_decode(encoded_path);
    // The lock is held from the search to the end of the construction, so the element, its
    // collection path and the node looked at for composite_parent all belong to the same state of
    // the tree.
    return translating([&]() -> kerrow::http::resource_ptr {
        trevo::document const doc = engine_document(engine_);
        trevo::document_lock lock(doc);
        auto const [element, collection_path] = find_element_at_path(doc, path, logger_);
        // Null is no error in this lookup: it leads to the resource for the collection's feed. In
        // element_resource_lookup the same result is a 404.
        if (!element)
            return std::make_shared<element_collection_resource>(preview_, doc, maximum_inline_content_, logger_,
                                                                 &engine_loop(engine_), engine_core(engine_));
        // The cast gives null for an element that is not runnable. The resource is built all the
        // same, and its methods refuse the request when they find no element.
        auto runnable = std::dynamic_pointer_cast<runnable_element>(element);
        trevo::node const n = tu::get_entry(doc.as_node(), path);
        // Both the entry and its parent may be null, so each is tested before the parent is
        // wrapped in a node and examined.
        bool const composite_parent = n && n->parent() && is_composite_element_node(trevo::node(n->parent()));
        std::string stripped = path;
        // The trailing slash chooses between two views of one element: a path such as "a/b" gets
        // the Atom entry, while "a/b/" gets the element's content. The search above used the path
        // as it came, slash included.
        if (!strip_trailing_slash(stripped))
            return std::make_shared<element_collection_entry_resource>(std::move(runnable), collection_path, preview_,
                                                                       doc, logger_, composite_parent,
                                                                       &engine_loop(engine_));
        // The argument true records that the element was reached through the collection; it is
        // passed on to the visitors that write and update the content.
        return std::make_shared<element_resource>(logger_, std::move(runnable), doc, collection_path, preview_, true,
                                                  engine_core(engine_));
    });
}

// -- element_collection_resource -----------------------------------------

element_collection_resource::element_collection_resource(preview_configuration_ptr preview, trevo::document doc,
                                                         std::uint32_t maximum_inline_content,
                                                         kerrow::logger_ptr context, boost::asio::io_context* loop,
                                                         std::shared_ptr<kerrow::asyncore> core)
    : buffered_resource(kerrow::http::GET | kerrow::http::POST | kerrow::http::OPTIONS), preview_(std::move(preview)),
      document_(std::move(doc)), maximum_inline_content_(maximum_inline_content), context_(std::move(context)),
      loop_(loop), core_(std::move(core)) {}

element_collection_resource::~element_collection_resource() = default;

void element_collection_resource::get(request_ptr const& req, reply_ptr const& rep) {
    auto const& query = req->query();
    // The value must be exactly "yes": "?form=yes" gives the HTML page, while "?form=1" or no form
    // parameter goes on to the feed.
    if (auto const form = query.find("form"); form != query.end() && form->second == "yes") {
        write_form_page(*rep, req->uri().string());
        return;
    }
    element_collection_manager manager(req, document_, *preview_, context_);
    // The loop is passed as a pointer, and the manager made for this request supplies the feed.
    answer_feed(loop_, manager, maximum_inline_content_, rep, preview_);
}

void element_collection_resource::post(request_ptr const& req, reply_ptr const& rep, std::string const& body) {
    element_collection_manager manager(req, document_, *preview_, context_);
    // With a core the post is handed over to go in pieces, together with a shared reply; without
    // one it is carried out before this call returns.
    if (core_)
        manager.post_in_pieces(core_, rep, body, preview_);
    else
        manager.post(*rep, body);
}

// -- element_collection_entry_resource -----------------------------------

element_collection_entry_resource::element_collection_entry_resource(std::shared_ptr<runnable_element> element,
                                                                     std::string collection_path,
                                                                     preview_configuration_ptr preview,
                                                                     trevo::document doc, kerrow::logger_ptr context,
                                                                     bool composite_parent,
                                                                     boost::asio::io_context* loop)
    : buffered_resource(kerrow::http::GET | kerrow::http::DELETE | kerrow::http::PUT | kerrow::http::OPTIONS),
      element_(std::move(element)), collection_path_(std::move(collection_path)), preview_(std::move(preview)),
      document_(std::move(doc)), context_(std::move(context)), composite_parent_(composite_parent), loop_(loop) {
    // Taken once, at construction. DELETE and PUT use this path to find the element again, so it
    // stands for what the request named even if the tree changes meanwhile.
    path_ = path_of(element_.get(), document_);
}

element_collection_entry_resource::~element_collection_entry_resource() = default;

// Turns a null element into a 404. Some callers ignore the result and call this just for the
// exception, before they take a lock or start any work.
runnable_element& element_collection_entry_resource::element() const {
    if (!element_)
        throw kerrow::http::not_found_error("");
    return *element_;
}

// Writes the whole entry into a string under the document lock. The visitor is given the
// precondition's record of reads, so etag must have started the precondition before it calls this.
std::string element_collection_entry_resource::entry_text(kerrow::http::request& req) const {
    std::ostringstream text;
    {
        // The inner scope destroys the XML stream before text.str() is called, so output that the
        // stream might hold back until then is part of the result. It releases the lock as well.
        kerrow::xml::xml_ostream out(text);
        auto const visitor = std::make_shared<serialize_to_element_collection_entry_visitor>(
            document_, *preview_, out, req.base_uri(), true, false, nullptr);
        visitor->tell_reads(precondition_.reads());
        trevo::document_lock lock(document_);
        element().accept(visitor);
    }
    return text.str();
}

std::shared_ptr<feed_in_pieces> element_collection_entry_resource::start_entry(kerrow::http::request& req) const {
    // Called for its 404 on a null element; the shared pointer itself is what goes into the
    // pieces, which keeps the element alive while they are written.
    element();
    return std::make_shared<entry_in_pieces>(document_, *preview_, req.base_uri(), element_, true,
                                             precondition_.reads());
}

std::string element_collection_entry_resource::etag(request_ptr const& req) {
    // A DELETE or PUT without a precondition needs none: the entry of an
    // element that cannot be written (a reference round a loop) does not
    // keep it from being removed or changed.
    if (!tag_wanted(*req)) return {};
    // One lock covers both the start of the precondition and the writing of the text, so no edit
    // can come between what is checked later and what the tag was made of.
    trevo::document_lock lock(document_);
    precondition_.start(*req, element());
    // The text is kept with its request so that get can hand it out. The last field is true
    // because the text is complete at this point; async_etag begins with an empty text and false.
    // The tag is the checksum of exactly this text.
    entry_ = std::make_shared<tagged_text>(tagged_text{req, entry_text(*req), true});
    return crc32_text(entry_->text);
}

void element_collection_entry_resource::async_etag(request_ptr const& req, etag_done done) {
    // Without a loop, or when no tag is wanted, there is nothing to spread out, and the base class
    // handles the call.
    if (!loop_ || !tag_wanted(*req)) {
        buffered_resource::async_etag(req, std::move(done));
        return;
    }
    std::shared_ptr<feed_in_pieces> entry;
    // Failures go to the callback, not to the caller: a missing element or an entry that cannot be
    // started calls done with the exception. done has not been moved from yet at this point.
    try {
        trevo::document_lock lock(document_);
        precondition_.start(*req, element());
        entry = start_entry(*req);
    } catch (...) {
        done({}, std::current_exception());
        return;
    }
    // Set after the start has succeeded, so a failed start leaves entry_ as it was. The same
    // object is shared with tag_in_pieces, and get later asks it for the text.
    entry_ = std::make_shared<tagged_text>(tagged_text{req, {}, false});
    tag_in_pieces(*loop_, std::move(entry), preview_, entry_, std::move(done), entry_pieces);
}

void element_collection_entry_resource::get(request_ptr const& req, reply_ptr const& rep) {
    // The text the tag was made of: the entry as it was when the tag began.
    if (entry_ && entry_->hand_over(req, *rep, kerrow::http::mime::atom_entry)) {
        // The text is handed out once and then released, so a large entry does not stay in memory
        // with the resource.
        entry_.reset();
        return;
    }
    // No text is left from a tag: the entry is started now and written in pieces if there is a
    // loop, and otherwise written whole below.
    if (loop_) {
        answer_in_pieces(*loop_, start_entry(*req), rep, preview_, kerrow::http::mime::atom_entry, entry_pieces);
        return;
    }
    // Written into a buffer first: a failure leaves no half entry.
    std::string const text = entry_text(*req);
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_entry) << text;
}

void element_collection_entry_resource::http_delete(request_ptr const&, reply_ptr const& rep) {
    // A resource without an element answers 404 here, before the lock is taken.
    element();
    {
        trevo::document_lock lock(document_);
        // What is removed is the element the path names now, which need not be the object found at
        // lookup. The lock is held from this search through the removal, so the two cannot
        // disagree.
        auto const target =
            runnable_now(document_, path_, element_, collection_path_, precondition_, *rep, context_).first;
        if (!target) return;
        // The path is an argument and so is worked out before the call, while the element is still
        // in the tree; remove() runs inside the announcement.
        announce_element_change(document_, target->get_path(), [&] { target->remove(); }, [] { return true; });
    }
    kerrow::http::no_content(*rep);
}

void element_collection_entry_resource::put(request_ptr const& req, reply_ptr const& rep, std::string const& body) {
    // Element and content type are checked before the lock is taken, so a request that fails here
    // costs no wait for the document and changes nothing.
    if (!element_) {
        kerrow::http::bad_request(*rep, "Invalid element.");
        return;
    }
    kerrow::http::mime_type const type = req->content_type();
    if (!is_atom_entry_type(type)) {
        kerrow::http::unsupported_media_type(
            *rep, "Invalid content type. Expected application/atom+xml, found " + mime_type_text(type) + ".");
        return;
    }
    // Held until the reply is written, so the entry sent back shows the result of this PUT and not
    // of a later edit.
    trevo::document_lock lock(document_);
    auto const target = runnable_now(document_, path_, element_, collection_path_, precondition_, *rep, context_).first;
    if (!target) return;
    std::string path;
    try {
        // The path for the reply is the one put_entry returns, not path_, so the answer follows
        // the element if its path is changed by the new entry. An entry that cannot be built is
        // answered with 400; other exceptions leave this method.
        path = put_entry(document_, *target, body, context_);
    } catch (element_builder_exception const& e) {
        kerrow::http::bad_request(*rep, e.what());
        return;
    }
    reply_entry_at(*req, *rep, document_, *preview_, path, *target, context_);
}

// -- element_resource ----------------------------------------------------

kerrow::http::resource_ptr element_resource_lookup::lookup(std::string const& encoded_path,
                                                           kerrow::http::request::query_map const&) {
    std::string const path = kerrow::pct_decode(encoded_path);
    return translating([&]() -> kerrow::http::resource_ptr {
        trevo::document const doc = engine_document(engine_);
        trevo::document_lock lock(doc);
        auto const [element, collection_path] = find_element_at_path(doc, path, logger_);
        // This lookup has no feed to fall back on, so a path without an element is a 404. One that
        // is found but not runnable becomes a null element in the resource, which refuses it
        // later.
        if (!element)
            throw kerrow::http::not_found_error("");
        return std::make_shared<element_resource>(logger_, std::dynamic_pointer_cast<runnable_element>(element), doc,
                                                  collection_path, preview_, false, engine_core(engine_));
    });
}

namespace {

// Gathers the body as its pieces arrive and passes it whole to finish_put. The shared pointer
// keeps the resource alive until then. end moves the body away, so it is meant to come once, after
// the last piece.
class element_put_handler : public kerrow::http::body_handler {
public:
    explicit element_put_handler(std::shared_ptr<element_resource> resource) : resource_(std::move(resource)) {}
    void data(std::string_view piece) override { body_.append(piece); }
    void end(request_ptr const& req, reply_ptr const& rep) override {
        resource_->finish_put(req, rep, std::move(body_));
    }

private:
    std::shared_ptr<element_resource> resource_;
    std::string body_;
};

} // namespace

// core may be null: async_etag then leaves the work to its base class and finish_put applies the
// body at once, without the thread pool.
element_resource::element_resource(kerrow::logger_ptr context, std::shared_ptr<runnable_element> element,
                                   trevo::document doc, std::string collection_path, preview_configuration_ptr preview,
                                   bool reached_through_collection, std::shared_ptr<kerrow::asyncore> core)
    : terminal_resource(kerrow::http::GET | kerrow::http::DELETE | kerrow::http::PUT | kerrow::http::OPTIONS),
      context_(std::move(context)), element_(std::move(element)), document_(std::move(doc)),
      collection_path_(std::move(collection_path)), preview_(std::move(preview)),
      reached_through_collection_(reached_through_collection), core_(std::move(core)) {
    path_ = path_of(element_.get(), document_);
}

element_resource::~element_resource() = default;

runnable_element& element_resource::element() const {
    if (!element_)
        throw kerrow::http::not_found_error("");
    return *element_;
}

// Writes the content into a buffer and takes its checksum. The precondition must start before the
// visitor is given its record of reads. The base URI is empty here, while get uses the request's,
// so the address a client used has no part in the tag.
std::string element_resource::etag(request_ptr const& req) {
    runnable_element& e = element();
    trevo::document_lock lock(document_);
    check_element_completion(e);
    precondition_.start(*req, e);
    std::ostringstream text;
    auto const visitor = std::make_shared<serialize_to_element_resource_visitor>(
        document_, std::make_shared<buffered_body>(text), *preview_, kerrow::net::URI(), reached_through_collection_);
    visitor->tell_reads(precondition_.reads());
    e.accept(visitor);
    return crc32_text(text.str());
}

// Starts the content in pieces when there is a core, and reports a failure up to that point
// through done. If there is no core, or start returns null, done is still untouched and goes to
// the base class.
void element_resource::async_etag(request_ptr const& req, etag_done done) {
    std::shared_ptr<content_in_pieces> work;
    try {
        runnable_element& e = element();
        if (core_) {
            trevo::document_lock lock(document_);
            check_element_completion(e);
            precondition_.start(*req, e);
            // The tag's text as etag writes it, and the answer's.
            work = content_in_pieces::start(e, document_, *preview_, {kerrow::net::URI(), req->base_uri()},
                                            reached_through_collection_, precondition_.reads());
        }
    } catch (...) {
        done({}, std::current_exception());
        return;
    }
    if (!work) {
        terminal_resource::async_etag(req, std::move(done));
        return;
    }
    content_ = std::make_shared<tagged_text>(tagged_text{req, {}, false});
    // The media type is kept beside the text because get hands the text out without running the
    // visitor again.
    content_type_ = work->media_type();
    // The work carries two texts, in the order of the URIs given to start: the first is for the
    // tag, and take(1) fetches the second, written with the request's base URI for the answer. The
    // lambda needs work too, so it is copied here and not moved.
    tag_in_pieces(core_->get_io_service(), work, preview_, content_, std::move(done), entry_pieces,
                  [work] { return work->take(1); });
}

void element_resource::get(request_ptr const& req, reply_ptr const& rep) {
    // Written with the tag, in its pieces: the content as it was when the tag began.
    if (content_ && content_->hand_over(req, *rep, content_type_)) {
        content_.reset();
        return;
    }
    // With no text kept from the tag, the visitor writes straight to the reply while the lock is
    // held.
    runnable_element& e = element();
    trevo::document_lock lock(document_);
    e.accept(std::make_shared<serialize_to_element_resource_visitor>(document_, rep, *preview_, req->base_uri(),
                                                                     reached_through_collection_));
}

void element_resource::http_delete(request_ptr const&, reply_ptr const& rep) {
    element();
    trevo::document_lock lock(document_);
    std::string collection_path;
    // The collection path comes from the same search as the element, so the delete visitor gets
    // the collection as it is now. The lock taken above keeps both valid until the visitor is
    // done.
    std::shared_ptr<runnable_element> const target = target_now(*rep, &collection_path);
    if (!target) return;
    target->accept(std::make_shared<delete_element_resource_visitor>(document_, collection_path, context_));
    kerrow::http::no_content(*rep);
}

kerrow::http::body_handler_ptr element_resource::put(request_ptr const&, reply_ptr const&) {
    // The handler shares ownership of this resource, so the resource itself must be held by a
    // shared pointer when put is called.
    return std::make_unique<element_put_handler>(shared_from_this());
}

void element_resource::apply_put(request_ptr const& req, reply_ptr const& rep, std::string const& body) {
    // finish_put sends a missing element here as well, whatever its content type, so this is where
    // such a PUT gets its 404.
    if (!element_) {
        kerrow::http::not_found(*rep, "");
        return;
    }
    put_parsed(req, rep, body, nullptr);
}

// Expects the caller to hold the document lock and to pass an element just looked up. Either
// parsed, or feed, or neither is given; with neither, the visitor has just the body to work from.
// parsed is a plain pointer, so its owner must outlive the call.
void element_resource::put_into(runnable_element& element, request_ptr const& req, reply_ptr const& rep,
                                std::string const& body, parsed_payload const* parsed,
                                util::asset_entry::asset_feed_ptr feed) {
    try {
        auto const visitor = std::make_shared<update_to_element_resource_visitor>(
            element.shared_from_this(), req, rep, element.get_path(), body, preview_, document_,
            reached_through_collection_, context_);
        visitor->use_parsed(parsed);
        if (core_) visitor->answer_on(&core_->get_io_service());
        if (feed) {
            // A feed replacement may go on after this method has returned, so everything it needs
            // is stored in the request by value or as a shared pointer, including the resource
            // itself in keep.
            feed_replacement_request in_parts;
            in_parts.request = req;
            in_parts.reply = rep;
            in_parts.document = document_;
            in_parts.preview = preview_;
            in_parts.context = context_;
            in_parts.core = core_;
            in_parts.keep = shared_from_this();
            // Starts the PUT over from the body text. body is copied because the reference may no
            // longer be valid when this runs, and put_parsed takes the lock and looks the element
            // up again by itself.
            in_parts.again = [self = shared_from_this(), req, rep, body] { self->put_parsed(req, rep, body, nullptr); };
            // The group is built detached: the tree changes once it is.
            in_parts.precondition = [self = shared_from_this(), rep](trevo::node const& target) {
                return self->precondition_.holds(*rep, target);
            };
            visitor->use_parsed_feed(std::move(feed), std::move(in_parts));
        }
        // The update takes place here, so what was set on the visitor above has to be in place
        // first.
        element.accept(visitor);
    } catch (pimpl_error const& e) {
        // A feed the client got wrong.
        kerrow::http::bad_request(*rep, e.what());
    }
}

void element_resource::finish_put(request_ptr const& req, reply_ptr const& rep, std::string body) {
    // Chooses the way by content type: an Atom feed goes to put_feed, a morf payload is parsed on
    // the thread pool below, and anything else is applied at once. So is a PUT with no core or no
    // element.
    if (core_ && element_ && kerrow::http::media_ranges::atom_feed.match(req->content_type())) {
        put_feed(req, rep, std::move(body));
        return;
    }
    if (!core_ || !element_ || !kerrow::http::media_ranges::morf_payload.match(req->content_type())) {
        apply_put(req, rep, body);
        return;
    }
    // Shared and constant, because the pool, the follow-up and the fallback at the end read the
    // same text without copying it. body is empty from here on.
    auto const text = std::make_shared<std::string const>(std::move(body));
    // Null when the parse itself failed: put_parsed parses again and fails
    // the way a parse on the loop does. The field texts (a title of
    // megabytes parsed and scanned) are worked out here too.
    std::function<std::shared_ptr<parsed_payload>()> work = [text,
                                                             logger = context_]() -> std::shared_ptr<parsed_payload> {
        try {
            return std::make_shared<parsed_payload>(parse_payload(*text, logger));
        } catch (...) {
            return nullptr;
        }
    };
    auto self = shared_from_this();
    // Takes the parsed payload back to the document: put_parsed locks, looks the element up again
    // and updates it. An exception is turned into a reply here, as the call that brought the
    // request may have ended long before.
    std::function<void(std::shared_ptr<parsed_payload>)> follow_up =
        [self, req, rep, text](std::shared_ptr<parsed_payload> parsed) {
            try {
                self->put_parsed(req, rep, *text, parsed.get());
            } catch (...) {
                answer_failure(*rep, std::current_exception());
            }
            // Letting go of a large payload is work as well: done on the pool.
            if (parsed)
                self->core_->run_in_thread_pool([p = std::move(parsed)]() mutable { p.reset(); }, "payload release");
        };
    // A false result means the pool did not take the work, so the body is applied here and now.
    // Otherwise the follow-up gives the answer.
    if (!kerrow::run_in_thread_pool<std::shared_ptr<parsed_payload>>(core_, work, follow_up, "payload parse"))
        apply_put(req, rep, *text);
}

// The callers hold the document lock, so the result stays valid for as long as they keep it. A
// caller that does not need the collection's path leaves the pointer null. When no target comes
// back, the caller writes nothing further.
std::shared_ptr<runnable_element> element_resource::target_now(kerrow::http::reply& rep, std::string* collection_path) {
    // Changed while the body came or was parsed: looked up again, as the
    // request would have been had it come now.
    auto [target, collection] =
        runnable_now(document_, path_, element_, collection_path_, precondition_, rep, context_);
    if (collection_path) *collection_path = std::move(collection);
    return target;
}

// The lock spans the search and the update. With parsed null, as from apply_put or after a failed
// parse, the update starts from the body text.
void element_resource::put_parsed(request_ptr const& req, reply_ptr const& rep, std::string const& body,
                                  parsed_payload const* parsed) {
    trevo::document_lock lock(document_);
    if (std::shared_ptr<runnable_element> const target = target_now(*rep))
        put_into(*target, req, rep, body, parsed);
}

// Takes the same course as the payload in finish_put: parse on the pool, then lock, search and
// update in the follow-up. The logger is copied into a local so that the parse does not reach into
// the resource.
void element_resource::put_feed(request_ptr const& req, reply_ptr const& rep, std::string body) {
    auto const text = std::make_shared<std::string const>(std::move(body));
    kerrow::logger_ptr const logger = context_;
    // Null when the parse itself failed: the PUT at once parses again and
    // fails the way it does on the loop.
    std::function<util::asset_entry::asset_feed_ptr()> work = [text, logger]() -> util::asset_entry::asset_feed_ptr {
        try {
            return util::asset_entry::parse_asset_feed(*text, logger.get());
        } catch (...) {
            return nullptr;
        }
    };
    auto self = shared_from_this();
    std::function<void(util::asset_entry::asset_feed_ptr)> follow_up =
        [self, req, rep, text](util::asset_entry::asset_feed_ptr feed) {
            try {
                self->put_parsed_feed(req, rep, text, feed);
            } catch (...) {
                answer_failure(*rep, std::current_exception());
            }
            if (feed)
                self->core_->run_in_thread_pool([f = std::move(feed)]() mutable { f.reset(); }, "atom feed release");
        };
    // If the pool refuses the work, the whole PUT is done at once from the text, as no follow-up
    // will come to answer it.
    if (!kerrow::run_in_thread_pool<util::asset_entry::asset_feed_ptr>(core_, work, follow_up, "atom feed parse"))
        apply_put(req, rep, *text);
}

void element_resource::put_parsed_feed(request_ptr const& req, reply_ptr const& rep,
                                       std::shared_ptr<std::string const> const& body,
                                       util::asset_entry::asset_feed_ptr feed) {
    trevo::document_lock lock(document_);
    // The body goes along with the parsed feed because the replacement may have to start over from
    // the text.
    if (std::shared_ptr<runnable_element> const target = target_now(*rep))
        put_into(*target, req, rep, *body, nullptr, feed);
}

} // namespace tollary::plugin::webhall
