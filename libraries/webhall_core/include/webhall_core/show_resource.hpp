#pragma once

// A show by its GUID (resource type "show"): a small Atom feed with one
// entry for each part the show has (its elements, playlists and master
// templates), each linking to that part's feed.

#include "kerrow/http/resource.hpp"
#include "trevo/document.hpp"
#include "webhall_core/router.hpp"

#include <boost/asio/io_context.hpp>

#include <string>

namespace tollary::plugin::webhall {

class show_resource : public kerrow::http::terminal_resource {
public:
    // show_path: "/" followed by the show's GUID. With the engine's loop
    // the lookup is readied in pieces first (the show folder's index read a
    // part at a time), the feed then written at once; without, at once.
    show_resource(trevo::document doc, std::string show_path, boost::asio::io_context* loop = nullptr);
    ~show_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    trevo::document document_;
    std::string show_path_;
    boost::asio::io_context* loop_;
};

// Resources of tree nodes by resource type: "model_master_template",
// "show", and otherwise ("scene_info") the scene info of the entry.
class trevo_node_lookup : public sequencer_lookup_base {
public:
    trevo_node_lookup(kerrow::logger_ptr logger, schedule::weak_sequencer engine, std::string type)
        : sequencer_lookup_base(std::move(logger), std::move(engine)), type_(std::move(type)) {}
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;

private:
    std::string type_;
};

} // namespace tollary::plugin::webhall
