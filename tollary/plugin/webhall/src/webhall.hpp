#pragma once

// The actor of the HTTP interface: reads its settings, builds the URL tree
// from the lookup tree in the document and serves it on IPv4 and IPv6.
// It schedules nothing.
//
// Settings (children of the handler entry):
//   port                         default 8580 (0: a free port, the same for
//                                both families); created when missing
//   opened_port                  written: the port listened on
//   base_uri                     default http://<host name>:<port>
//   unconditionally_rewrite_uri  forced scheme/authority/path of links
//   socket_timeout_seconds       default 30
//   lookup_tree_ref              default /config/webhall; created
//   maximum_inline_content       default 0; created

#include "kerrow/http/lookup.hpp"
#include "kerrow/net/uri_reference.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"
#include "webhall_core/api/beast_webhall.hpp"
#include "webhall_core/preview_configuration.hpp"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tollary::plugin::webhall {

class webhall : public schedule::actor_impl {
public:
    webhall(schedule::sequencer const& engine, trevo::node const& settings);
    ~webhall() override;

private:
    void start_listeners();

    schedule::sequencer engine_;
    kerrow::logger_ptr logger_;
    std::uint16_t port_ = 8580;
    kerrow::net::URI base_uri_;
    bool default_base_uri_ = false;
    std::optional<kerrow::net::URI> rewrite_uri_;
    std::uint32_t socket_timeout_ = 30;
    trevo::node lookup_tree_node_;
    preview_configuration_ptr preview_;
    std::int64_t maximum_inline_content_ = 0;
    kerrow::http::lookup_ptr root_lookup_;
    std::vector<std::string> product_tokens_;
    std::shared_ptr<api::beast_webhall> ipv4_;
    std::shared_ptr<api::beast_webhall> ipv6_;
};

} // namespace tollary::plugin::webhall
