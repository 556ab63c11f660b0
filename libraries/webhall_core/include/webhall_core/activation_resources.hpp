#pragma once

// Activation of a playlist on a profile (resource type "activation"): GET
// shows where the playlist is active, PUT of a playlistactivation document
// schedules the standard logic /logic/playlist/activate or
// /logic/playlist/deactivate; the tree itself is changed by that logic.

#include "kerrow/http/resource.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "webhall_core/router.hpp"

#include <stdexcept>
#include <string>

namespace tollary::plugin::webhall {

class playlistactivation_parse_error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The profile URI text of the first active_on_profile element (the maker's
// Atom namespace or none); "" when there is none or it holds no text.
// playlistactivation_parse_error for a body that is no XML.
std::string read_active_on_profile(std::string const& body);

class playlistactivation_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    // A playlist's absolute tree path, no trailing "/"; else 404.
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class playlistactivation_resource : public kerrow::http::buffered_resource {
public:
    playlistactivation_resource(kerrow::logger_ptr logger, schedule::sequencer engine, trevo::node playlist);
    ~playlistactivation_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    void put(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
             std::string const& body) override;
    void activate(kerrow::http::reply& rep, std::string const& profile_uri);
    void deactivate(kerrow::http::reply& rep);

private:
    kerrow::logger_ptr logger_;
    schedule::sequencer engine_;
    trevo::node playlist_;
};

} // namespace tollary::plugin::webhall
