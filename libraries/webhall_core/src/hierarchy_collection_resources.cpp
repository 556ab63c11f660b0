#include "webhall_core/hierarchy_collection_resources.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/announce_element.hpp"
#include "webhall_core/collection_manager.hpp"
#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_serialisation.hpp"
#include "webhall_core/element_updates.hpp"
#include "webhall_core/feed_checksum.hpp"
#include "webhall_core/feed_in_pieces.hpp"

#include "element_library/errors.hpp"
#include "element_library/path_lookup.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "trevo/document_lock.hpp"

#include "trevo/treeutil/paths.hpp"

#include <optional>
#include <sstream>

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;
using kerrow::http::reply_ptr;
using kerrow::http::request_ptr;

std::string accept_patch_value() {
    return "application/vnd.morvane.atom-reorder+xml;src-ident=any;dst-ident=any,"
           "application/vnd.morvane.atom-insert+xml;src-ident=inline;dst-ident=any";
}

kerrow::http::resource_ptr hierarchy_collection_lookup::lookup(std::string const& encoded_path,
                                                               kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const path = kerrow::pct_decode(encoded_path);
    trevo::document const doc = engine_document(engine_);
    trevo::document_lock lock(doc);
    try {
        auto const element = find_hierarchy_element(doc, path, logger_).first;
        if (!element)
            return std::make_shared<hierarchy_collection_resource>(preview_, doc, maximum_inline_content_, logger_,
                                                                   &engine_loop(engine_), engine_core(engine_));
        return std::make_shared<hierarchy_collection_entry_resource>(element, preview_, path, doc, logger_);
    } catch (element_collection_not_found const& e) {
        throw kerrow::http::not_found_error(e.what());
    }
}

// -- the collection --------------------------------------------------------

hierarchy_collection_resource::hierarchy_collection_resource(preview_configuration_ptr preview, trevo::document doc,
                                                             std::uint32_t maximum_inline_content,
                                                             kerrow::logger_ptr context, boost::asio::io_context* loop,
                                                             std::shared_ptr<kerrow::asyncore> core)
    : buffered_resource(kerrow::http::GET | kerrow::http::POST | kerrow::http::OPTIONS | kerrow::http::PATCH),
      preview_(std::move(preview)), document_(std::move(doc)), maximum_inline_content_(maximum_inline_content),
      context_(std::move(context)), loop_(loop), core_(std::move(core)) {}

hierarchy_collection_resource::~hierarchy_collection_resource() = default;

std::string hierarchy_collection_resource::etag(request_ptr const& req) {
    if (!tag_wanted(*req)) return {};
    trevo::document_lock lock(document_);
    hierarchy_collection_manager manager(req, document_, *preview_, context_);
    precondition_.start(*req, manager.node_now());
    feed_ = std::make_shared<tagged_text>(
        tagged_text{req, manager.get_feed(maximum_inline_content_, precondition_.reads()), true});
    return crc32_text(feed_->text);
}

void hierarchy_collection_resource::async_etag(request_ptr const& req, etag_done done) {
    if (!loop_ || !tag_wanted(*req)) {
        buffered_resource::async_etag(req, std::move(done));
        return;
    }
    std::shared_ptr<feed_in_pieces> feed;
    try {
        trevo::document_lock lock(document_);
        hierarchy_collection_manager manager(req, document_, *preview_, context_);
        precondition_.start(*req, manager.node_now());
        feed = manager.start_feed(maximum_inline_content_, loop_, precondition_.reads());
    } catch (...) {
        done({}, std::current_exception());
        return;
    }
    feed_ = std::make_shared<tagged_text>(tagged_text{req, {}, false});
    tag_in_pieces(*loop_, std::move(feed), preview_, feed_, std::move(done), feed_pieces);
}

void hierarchy_collection_resource::get(request_ptr const& req, reply_ptr const& rep) {
    rep->header("Accept-Patch", accept_patch_value());
    if (feed_ && feed_->hand_over(req, *rep, kerrow::http::mime::atom_feed)) {
        feed_.reset();
        return;
    }
    hierarchy_collection_manager manager(req, document_, *preview_, context_);
    answer_feed(loop_, manager, maximum_inline_content_, rep, preview_);
}

void hierarchy_collection_resource::options(request_ptr const&, reply_ptr const& rep) {
    rep->header("Accept-Patch", accept_patch_value());
    rep->header("allow", kerrow::http::method_set_text(allowed()));
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::text_plain);
}

namespace {

// An edit made at once: with a precondition, the lock is held from its
// check, on what the path names now, to the change (without one the edit
// takes it itself, not around its parse). False once 412 is answered.
bool hold_precondition(std::optional<trevo::document_lock>& lock, trevo::document const& doc,
                       precondition_watch const& precondition, collection_manager const& manager, reply_ptr const& rep) {
    if (!precondition.watching()) return true;
    lock.emplace(doc);
    return precondition.holds(*rep, manager.node_now());
}

} // namespace

void hierarchy_collection_resource::post(request_ptr const& req, reply_ptr const& rep, std::string const& body) {
    std::optional<trevo::document_lock> lock;
    hierarchy_collection_manager manager(req, document_, *preview_, context_);
    if (!hold_precondition(lock, document_, precondition_, manager, rep)) return;
    manager.post(*rep, body);
}

void hierarchy_collection_resource::patch(request_ptr const& req, reply_ptr const& rep, std::string const& body) {
    hierarchy_collection_manager manager(req, document_, *preview_, context_);
    kerrow::http::mime_type const type = req->content_type();
    std::optional<trevo::document_lock> lock;
    if (kerrow::http::media_ranges::atom_insert.match(type)) {
        if (hold_precondition(lock, document_, precondition_, manager, rep)) manager.insert(*rep, body);
    } else if (kerrow::http::media_ranges::atom_reorder.match(type)) {
        bool const prefer = parse_prefer_return(req->header("Prefer")) == "representation";
        if (loop_)
            manager.reorder_in_pieces(*loop_, core_, rep, body, prefer, maximum_inline_content_, preview_,
                                      precondition_);
        else if (!hold_precondition(lock, document_, precondition_, manager, rep))
            return;
        else if (manager.reorder(*rep, body, prefer))
            answer_feed(loop_, manager, maximum_inline_content_, rep, preview_);
    } else {
        kerrow::http::unsupported_media_type(*rep, "We expected mime-type: \"application/vnd.morvane.atom-reorder+xml\" "
                                                   "or \"application/vnd.morvane.atom-insert+xml\".");
    }
}

// -- one entry -------------------------------------------------------------

hierarchy_collection_entry_resource::hierarchy_collection_entry_resource(std::shared_ptr<generic_element> element,
                                                                         preview_configuration_ptr preview,
                                                                         std::string path, trevo::document doc,
                                                                         kerrow::logger_ptr context)
    : buffered_resource(kerrow::http::GET | kerrow::http::DELETE | kerrow::http::PUT | kerrow::http::OPTIONS),
      element_(std::move(element)), preview_(std::move(preview)), path_(std::move(path)),
      document_(std::move(doc)), context_(std::move(context)) {}

hierarchy_collection_entry_resource::~hierarchy_collection_entry_resource() = default;

std::string hierarchy_collection_entry_resource::entry_text(kerrow::http::request& req) const {
    std::ostringstream text;
    {
        kerrow::xml::xml_ostream out(text);
        auto const visitor = std::make_shared<serialize_to_element_collection_entry_visitor>(
            document_, *preview_, out, req.base_uri(), true, false, nullptr);
        visitor->tell_reads(precondition_.reads());
        trevo::document_lock lock(document_);
        element_->accept(visitor);
    }
    return text.str();
}

std::string hierarchy_collection_entry_resource::etag(request_ptr const& req) {
    trevo::document_lock lock(document_);
    precondition_.start(*req, *element_);
    return crc32_text(entry_text(*req));
}

std::shared_ptr<generic_element> hierarchy_collection_entry_resource::target_now(kerrow::http::reply& rep) const {
    return element_now(
               document_, path_, {element_, {}},
               [&](std::string const& path) { return find_hierarchy_element(document_, path, context_); },
               precondition_, rep)
        .first;
}

void hierarchy_collection_entry_resource::get(request_ptr const& req, reply_ptr const& rep) {
    std::string const text = entry_text(*req);
    kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_entry) << text;
}

void hierarchy_collection_entry_resource::http_delete(request_ptr const&, reply_ptr const& rep) {
    {
        trevo::document_lock lock(document_);
        std::shared_ptr<generic_element> const target = target_now(*rep);
        if (!target) return;
        announce_element_change(
            document_,
            [&] {
                std::string path = target->get_path();
                target->remove();
                return path;
            },
            [] { return true; });
    }
    kerrow::http::no_content(*rep);
}

void hierarchy_collection_entry_resource::put(request_ptr const& req, reply_ptr const& rep,
                                              std::string const& body) {
    kerrow::http::mime_type const type = req->content_type();
    if (!kerrow::http::match_optional(type, kerrow::http::media_ranges::atom, "type", "entry")) {
        kerrow::http::unsupported_media_type(
            *rep, "Invalid content type. Expected application/atom+xml, found " + mime_type_text(type) + ".");
        return;
    }
    trevo::document_lock lock(document_);
    std::shared_ptr<generic_element> const target = target_now(*rep);
    if (!target) return;
    std::string path;
    try {
        path = put_entry(document_, *target, body, context_);
    } catch (element_builder_exception const& e) {
        kerrow::http::bad_request(*rep, e.what());
        return;
    }
    reply_entry_at(*req, *rep, document_, *preview_, path, *target, context_);
}

} // namespace tollary::plugin::webhall
