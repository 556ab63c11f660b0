#include "webhall_core/default_template_resources.hpp"

#include "kerrow/net/percent_encoding.hpp"
#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/feed_in_pieces.hpp"
#include "webhall_core/resource_helpers.hpp"

#include "kerrow/http/errors.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::webhall {

namespace {

namespace tu = trevo::treeutil;
char const root_path[] = "/system/default-templates";

class default_template_collection_resource : public kerrow::http::terminal_resource {
public:
    default_template_collection_resource(trevo::document doc, boost::asio::io_context& loop)
        : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), document_(std::move(doc)), loop_(loop) {}
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override {
        trevo::document_lock lock(document_);
        // Read anew: the templates may have gone since the lookup.
        trevo::node const templates = get_entry_or_not_found(document_, root_path);
        answer_feed_in_pieces(loop_, start_template_feed(req, templates), rep, nullptr, entry_feed_pieces);
    }

private:
    trevo::document document_;
    boost::asio::io_context& loop_;
};

class default_template_entry_resource : public kerrow::http::terminal_resource {
public:
    default_template_entry_resource(trevo::document doc, trevo::node n, std::string path)
        : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), document_(std::move(doc)), node_(std::move(n)),
          path_(std::move(path)) {}
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override {
        trevo::document_lock lock(document_);
        reply_template_entry(req, rep, node_, path_);
    }

private:
    trevo::document document_;
    trevo::node node_;
    std::string path_;
};

} // namespace

kerrow::http::resource_ptr default_template_collection_lookup::lookup(std::string const& encoded_given,
                                                                      kerrow::http::request::query_map const&) {
    // Links carry tree paths percent-encoded (pct_encode_path).
    std::string const given = kerrow::pct_decode(encoded_given);
    // The mount point itself arrives as "/" with or without its trailing
    // "/" (the mount lookup cannot tell them apart): both are the feed.
    std::string const path = given == "/" ? std::string() : given;
    if (!path.empty() && path.back() == '/') throw kerrow::http::not_found_error("Resource not found.\n");
    std::string const tree_path = root_path + path;
    trevo::document const doc = get_document();
    trevo::document_lock lock(doc);
    trevo::node const found = get_entry_or_not_found(doc, tree_path);
    if (path.empty()) return std::make_shared<default_template_collection_resource>(doc, engine_loop(engine_));
    return std::make_shared<default_template_entry_resource>(doc, found, tree_path);
}

} // namespace tollary::plugin::webhall
