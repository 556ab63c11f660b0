#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "plexogateway/event_log.hpp"
#include "plexogateway/services.hpp"
#include "plexogateway/trevo_synced_map.hpp"
#include "sequencer/item.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace plexogateway {

struct configinfo {
    configinfo(std::string name_, std::string value_) : name(std::move(name_)), value(std::move(value_)) {}
    std::string name;
    std::string value;
};

// The configuration maps, the gateway's road to the engine's side and its
// shut-down flag ("plexogateway::configurationmgr"). Every child entry of
// the configuration node but "custom" (any letter case) is a map, read
// from any thread without the document lock; the set of maps is fixed at
// construction. Tree work goes through add_task, never on the caller's
// thread.
class configurationmgr : public service {
public:
    static constexpr char const* service_name = "plexogateway::configurationmgr";

    // Under the document lock. `config` is not null.
    configurationmgr(tollary::schedule::item const& item, tollary::trevo::node config,
                     tollary::trevo::node handler);
    // Takes the document lock to drop the maps.
    ~configurationmgr() override;

    static std::shared_ptr<configurationmgr> get();

    // The value, or the empty text for a missing map or key (with an error
    // trace unless quiet).
    std::string get(std::string const& map, std::string const& key, bool quiet = false) const;
    // One record per pair, in no defined order; empty for a missing map.
    std::vector<configinfo> get_configinfo_list(std::string const& map) const;

    // Posts the function to the engine's low-priority task serializer; it
    // runs there with the document lock held. Dropped when the engine is gone.
    void add_task(std::function<void()> task, std::string const& name) const;

    tollary::trevo::document get_document() const { return doc_; }
    tollary::trevo::node get_config_node() const { return config_; }
    tollary::schedule::item get_item() const { return item_; }

    void set_shutdown(bool on) noexcept { shutdown_.store(on); }
    bool is_in_shutdown() const noexcept { return shutdown_.load(); }

    // -- the gateway's state and events in the tree ------------------------
    // The time is taken now; the lists are written by posted tasks named
    // "gateway: set errmsg.", one per list the level reaches.
    void report_event_to_trevo(gw_trevo_log_level level, std::string const& description, std::string const& owner,
                               std::string const& message) const;
    // Posts "gateway: set attr." for active_connections/<connection>.
    void set_attr_from_main_thread(std::string const& connection, std::string const& attribute,
                                   std::string const& value) const;
    // Store the flag, then post "gateway: set db status" with "yes" when
    // both links are up, else "no".
    void set_messagequeue_connected(bool on);
    void set_dbfecther_connected(bool on);

private:
    void set_db_status() const;
    std::shared_ptr<kerrow::task_serializer> serializer() const;

    tollary::trevo::node config_;
    tollary::trevo::document doc_;
    tollary::schedule::item item_;
    tollary::trevo::node handler_;
    std::atomic<bool> shutdown_{false};
    tollary::schedule::weak_sequencer engine_;
    std::atomic<bool> messagequeue_connected_{false};
    std::atomic<bool> dbfetcher_connected_{false};
    std::unordered_map<std::string, tollary::plugin::gateway::trevo_synced_map> maps_;
};

} // namespace plexogateway
