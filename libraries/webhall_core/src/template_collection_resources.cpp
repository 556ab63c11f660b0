#include "webhall_core/template_collection_resources.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/preview_service_document.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "element_library/element_filter.hpp"
#include "element_library/scene_import.hpp"
#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow/protocols/http/client_interface.hpp"
#include "kerrow/protocols/http/http_error.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "kerrow/protocols/http/request.hpp"
#include "kerrow_atom/namespace_resolver.hpp"
#include "kerrow_atom/namespaces.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

#include <pugixml.hpp>

namespace tollary::plugin::webhall {

namespace {

namespace tu = trevo::treeutil;
namespace http = kerrow::http;
namespace client = kerrow::protocols::http;

std::string const import_failed = "Failed to import videowall scene. ";
char const atom_ns[] = "http://www.w3.org/2005/Atom";

void log_at(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger) logger->log(level, text);
}

http::client_error shutting_down() {
    return http::client_error("503", "Service Unavailable", "The server is shutting down.");
}

// Answers the import once the asset store's GET of the model ends.
class model_receiver : public client::http_receiver_interface {
public:
    model_receiver(schedule::weak_sequencer engine, std::weak_ptr<preview_configuration> preview,
                   model_import_request request, kerrow::net::URI base, http::request_ptr req, http::reply_ptr rep,
                   kerrow::logger_ptr logger)
        : engine_(std::move(engine)), preview_(std::move(preview)), import_(std::move(request)),
          base_(std::move(base)), req_(std::move(req)), rep_(std::move(rep)), logger_(std::move(logger)) {}

    void on_response(client::response const& r) override {
        schedule::sequencer engine = engine_.lock();
        auto const preview = preview_.lock();
        if (!engine || !preview) {
            // Answered, not left as an empty 200.
            http::reply_start(*rep_, 503, http::mime::text_plain) << "The server is shutting down.";
            return;
        }
        if (r.status_code == "401") {
            rep_->status(401);
            rep_->body() << "A valid authorization header is required for Fenmoor at " << import_.model_uri;
            return;
        }
        if (r.status_code != "200") {
            on_error("Got the error response:\n" + r.status_code + " " + r.reason + "\n" + r.body);
            return;
        }
        trevo::document const doc = engine.element()->get_document();
        trevo::document_lock lock(doc);
        std::string path;
        try {
            path = fenmoor_client::import_scene_model(import_.id, import_.show_path, r.body, doc, logger_);
        } catch (fenmoor_client::scene_import_error const& e) {
            log_at(logger_, 20, import_failed + e.what() + "\n");
            if (e.invalid_model)
                http::internal_server_error(*rep_, "The document located at " + import_.model_uri +
                                                       " was not a videowall model document.\n" + e.what());
            else
                http::bad_request(*rep_, "Failed to import the scene.\n" + std::string(e.what()));
            return;
        }
        trevo::node const created = tu::get_entry(doc.as_node(), path);
        std::string base = base_.string();
        if (!base.empty() && base.back() == '/') base.pop_back();
        kerrow::net::URI const location(base + "/template_collection" + path);
        reply_created_template_entry(*preview, rep_, base_, location, created, path);
    }

    void on_error(std::string const& text) override {
        std::string const message =
            "Failed to retrieve the model document located at " + import_.model_uri + ".\n" + text;
        log_at(logger_, 20, message + "\n");
        http::internal_server_error(*rep_, message);
    }

private:
    schedule::weak_sequencer engine_;
    std::weak_ptr<preview_configuration> preview_;
    model_import_request import_;
    kerrow::net::URI base_;
    http::request_ptr req_;
    http::reply_ptr rep_;
    kerrow::logger_ptr logger_;
};

class template_collection_resource : public http::buffered_resource {
public:
    template_collection_resource(kerrow::logger_ptr logger, trevo::node show, schedule::weak_sequencer engine,
                                 preview_configuration_ptr preview, boost::asio::io_context& loop)
        : buffered_resource(http::GET | http::POST | http::OPTIONS), logger_(std::move(logger)),
          show_(std::move(show)), engine_(std::move(engine)), preview_(std::move(preview)), loop_(loop) {}

    void get(http::request_ptr const& req, http::reply_ptr const& rep) override {
        // The preview configuration lives as long as the feed.
        answer_feed_in_pieces(loop_, start_template_feed(*preview_, req, show_), rep, preview_, entry_feed_pieces);
    }

    void post(http::request_ptr const& req, http::reply_ptr const& rep, std::string const& body) override {
        if (body.empty()) throw bad_request_error("Missing content.");
        if (!http::media_ranges::atom_entry.match(req->content_type())) {
            std::string const message = "Supported Content-Types are \"" + http::to_string(http::mime::atom_entry) +
                                        "\".\nGot \"Content-Type: " + req->header("content-type") + "\".";
            log_at(logger_, 20, import_failed + message + "\n");
            throw http::client_error("415", "Unsupported Media Type", message);
        }
        schedule::sequencer engine = engine_.lock();
        if (!engine) throw shutting_down();
        trevo::document_lock lock(show_->get_document());
        model_import_request request = parse_model_import_request(body);
        request.show_path = tu::path(show_);
        kerrow::protocols::rfc822_headers headers;
        // The client's own authorization, only to the URL it named.
        if (std::string const auth = req->header("Authorization"); !auth.empty()) headers.set("Authorization", auth);
        url_parts parts;
        try {
            parts.parse(request.model_uri);
        } catch (kerrow::net::invalid_port_number_exception const&) {
            std::string const message =
                "Could not get controlmodel document from uri: " + request.model_uri + " (Invalid uri)";
            log_at(logger_, 20, import_failed + message + "\n");
            throw bad_request_error(message);
        }
        auto receiver = std::make_shared<model_receiver>(engine_, preview_, request, req->base_uri(), req, rep, logger_);
        auto http_client = engine.get_http_client();
        if (!http_client) throw shutting_down();
        try {
            http_client->request(client::request::GET(parts, headers), receiver);
        } catch (kerrow::http::http_error const& e) {
            // A header the client refuses to send (CR or LF in it).
            throw bad_request_error("Could not get controlmodel document from uri: " + request.model_uri + " (" +
                                    e.what() + ")");
        }
    }

private:
    kerrow::logger_ptr logger_;
    trevo::node show_;
    schedule::weak_sequencer engine_;
    preview_configuration_ptr preview_;
    boost::asio::io_context& loop_;
};

} // namespace

model_import_request parse_model_import_request(std::string const& body) {
    pugi::xml_document doc;
    pugi::xml_parse_result const parsed = doc.load_buffer(body.data(), body.size(), pugi::parse_default);
    if (!parsed)
        throw bad_request_error("Internal errors/warnings of parsing the received scene atom document found in the "
                                "<scene> element that was POSTed\n" +
                                std::string(parsed.description()));
    pugi::xml_node const entry = doc.child("entry");
    if (!entry) throw bad_request_error("The request body was not an atom:entry");
    auto const resolver = kerrow::xml::get_namespace_resolver(doc);
    model_import_request request;
    for (pugi::xml_node child = entry.first_child(); child; child = child.next_sibling()) {
        if (child.type() != pugi::node_element) continue;
        auto const name = resolver.resolve_node(child);
        if (name.namespace_uri != atom_ns) continue;
        if (name.local_name == "link" && std::string(child.attribute("rel").value()) == "controlmodel" &&
            std::string(child.attribute("type").value()) == "application/vnd.morvane.model+xml")
            request.model_uri = child.attribute("href").value();
        else if (name.local_name == "id" && child.first_child())
            request.id = child.first_child().value();
    }
    if (request.model_uri.empty()) throw bad_request_error("The request body did not contain the controlmodel link.");
    if (request.id.empty()) throw bad_request_error("The request body did not contain the atom:id.");
    if (request.id.rfind("urn:uuid:", 0) == 0) request.id.erase(0, 9);
    return request;
}

template_entry_resource::template_entry_resource(preview_configuration_ptr preview, kerrow::logger_ptr logger,
                                                 trevo::node entry, std::string path)
    : terminal_resource(http::GET | http::OPTIONS), preview_(std::move(preview)), logger_(std::move(logger)),
      entry_(std::move(entry)), path_(std::move(path)) {}

void template_entry_resource::get(http::request_ptr const& req, http::reply_ptr const& rep) {
    trevo::document_lock lock(entry_->get_document());
    reply_template_entry(*preview_, req, rep, entry_, path_);
}

kerrow::http::resource_ptr template_collection_lookup::lookup(std::string const& encoded_given,
                                                              kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const given = kerrow::pct_decode(encoded_given);
    schedule::sequencer engine = engine_.lock();
    if (!engine) throw shutting_down();
    trevo::document const doc = engine.element()->get_document();
    trevo::document_lock lock(doc);
    std::string path = given;
    trevo::node const entry = get_entry_or_not_found(doc, path);
    if (strip_trailing_slash(path)) {
        if (!tu::find_child_element(entry, "mastertemplates") || !has_mastertemplates(entry))
            throw http::not_found_error("");
        return std::make_shared<template_collection_resource>(logger_, entry, engine_, preview_, engine.asio());
    }
    trevo::node const parent = entry->parent();
    if (!parent || parent->get_entry_name() != "mastertemplates") throw http::not_found_error("");
    return std::make_shared<template_entry_resource>(preview_, logger_, entry, path);
}

} // namespace tollary::plugin::webhall
