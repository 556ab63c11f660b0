#pragma once

// Where a master template asks for live updates, and what it asks: the
// `live_update` child of an element's master template names the update
// service (`url`), one `action` per command that goes through it (its own
// `url` and `timeout`), and with `take/update_interval` repeated updates
// for as long as a take stands.
//
//   <live_update>
//     <url>http://updates:8080/default</url>
//     <action name="take"><url>http://updates:8080/take</url><timeout>5</timeout>
//       <update_interval>10</update_interval></action>
//   </live_update>

#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>

#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/net/uri.hpp"
#include "kerrow/time/time.hpp"
#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::live_update {

// Every failure of the live update that fails its item.
class live_update_error : public std::runtime_error {
public:
    explicit live_update_error(std::string const& message) : std::runtime_error(message) {}
};

// The settings entry that applies to the item's `command` for the element:
// the `live_update` child of the node that the element's `master_template`
// names (a path from the element, absolute from the root), when it has a
// child named like the command. Null otherwise; nothing is logged.
trevo::node get_live_update_node(schedule::item const& i, trevo::node const& element);

// The settings of one item's live update, read once from the tree and kept
// as the item's actor data. Engine thread only.
class live_update_config : public kerrow::body {
public:
    // live_update_error "No update service url specified." (no `url`),
    // "Invalid update service url. Reason: ..." and "Invalid update
    // interval of the update service. Reason: ...".
    live_update_config(trevo::node const& settings, kerrow::logger_ptr logger);
    ~live_update_config() override;

    // The command's URL; empty (all texts empty, port 0) without an action.
    kerrow::net::uri url_for(std::string const& command) const;
    // Whole seconds; 0 (no limit) without an action.
    std::int64_t timeout_for(std::string const& command) const;
    void set_url(std::string const& command, kerrow::net::uri const& url);

    kerrow::net::uri const& default_url() const noexcept { return default_url_; }
    // Zero unless continuous; at least 2 s when continuous.
    kerrow::timedelta update_interval() const noexcept { return update_interval_; }
    bool continuous() const noexcept { return continuous_; }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }

private:
    kerrow::timedelta update_interval_;
    kerrow::logger_ptr logger_;
    kerrow::net::uri default_url_;
    std::map<std::string, kerrow::net::uri> urls_;
    std::map<std::string, std::int64_t> timeouts_;
    bool continuous_ = false;
};

} // namespace tollary::plugin::live_update
