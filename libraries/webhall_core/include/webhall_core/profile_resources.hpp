#pragma once

// The profiles (resource type "profile_collection", mounted at
// "/profiles"): the feed of the children of "/config/profiles", each
// profile as an Atom entry, as a payload (with its playlist info and
// commands named in a body), its live channel state with the STOMP
// addresses that publish it, and state actions on one renderer layer.
//
//   /             feed            /<p>         entry
//   /<p>/         payload         /<p>/state   channel state (Atom feed)
//   /<p>/state_op state action    /<p>/<cmd>   command (profile_commands.hpp)

#include "kerrow/http/resource.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "kerrow/xml/xml_ostream.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "webhall_core/router.hpp"

#include <map>
#include <optional>
#include <string>

namespace tollary::plugin::webhall {

struct state_handler_names {
    std::string lanewatch = "lanewatch";
    std::string stomp_host = "stomp_host";
    std::string stomp_host_ws = "lanewatch_websocket";
};

class profile_collection_lookup : public sequencer_lookup_base {
public:
    profile_collection_lookup(kerrow::logger_ptr logger, schedule::weak_sequencer engine, state_handler_names names);
    ~profile_collection_lookup() override;
    // 404 with an empty message for an unknown profile or sub-resource.
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;

private:
    state_handler_names names_;
};

class profile_collection_resource : public kerrow::http::terminal_resource {
public:
    profile_collection_resource(kerrow::logger_ptr logger, schedule::sequencer engine);
    ~profile_collection_resource() override;
    // Creates /config/profiles and the ids it lacks.
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    kerrow::logger_ptr logger_;
    schedule::sequencer engine_;
};

class profile_resource : public kerrow::http::buffered_resource {
public:
    profile_resource(kerrow::logger_ptr logger, schedule::sequencer engine, trevo::node profile);
    ~profile_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;
    // ?playlist= or ?element= and a command name as text/plain body.
    void post(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
              std::string const& body) override;

private:
    void get_playlist_info(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep);
    void run_command(kerrow::http::reply_ptr const& rep, std::string const& playlist, std::string const& element,
                     std::string const& command);

    kerrow::logger_ptr logger_;
    schedule::sequencer engine_;
    trevo::node profile_;
};

class profile_entry_resource : public kerrow::http::terminal_resource {
public:
    profile_entry_resource(kerrow::logger_ptr logger, schedule::sequencer engine, trevo::node profile);
    ~profile_entry_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    kerrow::logger_ptr logger_;
    schedule::sequencer engine_;
    trevo::node profile_;
};

class profile_state_resource : public kerrow::http::terminal_resource {
public:
    profile_state_resource(kerrow::logger_ptr logger, schedule::weak_sequencer engine, trevo::node profile,
                           state_handler_names names);
    ~profile_state_resource() override;
    // 503 when the engine is gone, 404 without a channel state.
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    kerrow::logger_ptr logger_;
    schedule::weak_sequencer engine_;
    trevo::node profile_;
    state_handler_names names_;
};

class profile_state_op_resource : public kerrow::http::buffered_resource {
public:
    profile_state_op_resource(kerrow::logger_ptr logger, trevo::document doc, std::string profile_path,
                              std::string lanewatch_handler);
    ~profile_state_op_resource() override;
    // command, channel, renderer_layer (FRONT, MAIN, MIDDLE, BACK, MVCP),
    // tl_layer*: from the query, then from a form body.
    void post(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep,
              std::string const& body) override;

private:
    kerrow::logger_ptr logger_;
    trevo::document document_;
    std::string profile_path_;
    std::string lanewatch_handler_;
};

// One profile's entry; the caller holds the document lock.
void write_profile_entry(kerrow::xml::xml_ostream_base& out, schedule::sequencer const& engine,
                         kerrow::net::URI const& base, trevo::node const& profile);
void write_external_id_index(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base,
                             std::string const& profile_name, std::string const& rel,
                             std::map<std::string, std::string> const& extra);
// The profile payload (name, channels with roles and outputs); the caller
// holds the document lock.
void write_profile_payload(kerrow::xml::xml_ostream_base& out, kerrow::net::URI const& base,
                           trevo::node const& profile);

// A port text: optional "+", digits, at most 65535; none otherwise.
std::optional<unsigned> read_port_text(std::string const& text);

} // namespace tollary::plugin::webhall
