#pragma once

#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "plexogateway/properties.hpp"
#include "plexogateway/services.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/node.hpp"

namespace plexogateway::plugin::mosbureau {

// The routing record of one running order.
struct map_entry_imp {
    std::string name;
    std::string remote_ip;
    std::string backup_qor_ip;
    std::string ncsid;
    std::string slug;
    std::string channel;
    std::string ed_start;
    std::string ed_dur;
    std::string trigger;
    std::time_t timestamp = 0;
    bool ready_to_air = false;
};
using map_entry_ptr = std::shared_ptr<map_entry_imp>;

// The fields of a record that an update sets (routingmgr::update_entry);
// none only stamps it.
struct entry_fields {
    bool slug = false;
    bool ips = false; // remote_ip and backup_qor_ip
};

// "/" as "_SLASH_", then XML-escaped: the table key and tree entry name.
std::string routing_key(std::string const& id);
// "2024-Mar-05 14:03:27" of a local time.
std::string timestamp_text(std::time_t t);
// Reads that form back (the month also as a number); throws
// std::runtime_error on any other text.
std::time_t parse_timestamp(std::string const& text);
// The text form of a record as written into the tree.
std::string entry_text(map_entry_imp const& e);
// Now, local wall-clock time to the second.
std::time_t local_now();

// Running-order id to engine address routing, mirrored into the tree.
class routingmgr : public service {
public:
    static constexpr char const* service_name = "plexogateway::plugin::mosbureau::routingmgr";
    ~routingmgr() override;

    virtual std::optional<std::string> find_channel_ip(std::string const& channel) const = 0;
    virtual std::string get_default_routing() const = 0;
    virtual void fill_entry(map_entry_ptr const& e) = 0;
    virtual void add_roid_to_qorip_entry(map_entry_ptr const& e) = 0;
    virtual std::vector<map_entry_ptr> get_entries_of_ncs(std::string const& ncsid) = 0;
    virtual map_entry_ptr create_entry(std::string const& ncsid, std::string const& roid,
                                       std::string const& slug) = 0;
    // One change of a running order's record, table and tree: the record
    // as the table has it (the caller's when it has none) with the fields
    // named in `taken` from the caller's, stamped now; `e` becomes it.
    virtual void update_entry(map_entry_ptr const& e, entry_fields taken) = 0;
    virtual bool set_ready_to_air(std::string const& ncsid, std::string const& roid, bool flag) = 0;
    virtual void remove_roid_to_qorip_entry(map_entry_ptr const& e) = 0;
};

class routingmgr_impl : public routingmgr {
public:
    // Needs the configuration manager; call under the document lock.
    routingmgr_impl(tollary::schedule::sequencer* engine, std::shared_ptr<properties_interface> const& props);

    std::optional<std::string> find_channel_ip(std::string const& channel) const override;
    std::string get_default_routing() const override { return default_routing_; }
    void fill_entry(map_entry_ptr const& e) override;
    void add_roid_to_qorip_entry(map_entry_ptr const& e) override;
    std::vector<map_entry_ptr> get_entries_of_ncs(std::string const& ncsid) override;
    map_entry_ptr create_entry(std::string const& ncsid, std::string const& roid, std::string const& slug) override;
    void update_entry(map_entry_ptr const& e, entry_fields taken) override;
    bool set_ready_to_air(std::string const& ncsid, std::string const& roid, bool flag) override;
    void remove_roid_to_qorip_entry(map_entry_ptr const& e) override;

    int days_to_live() const noexcept { return days_to_live_; }
    // The ageing pass on one system's subtree (engine thread, document lock).
    static void age_subtree(tollary::trevo::node const& subtree, int days_to_live);

private:
    void count_call(std::string const& ncsid);
    void post(std::function<void(tollary::trevo::node const&)> task, std::string const& name) const;
    // Posts the tree write of a record (a copy of the table's).
    void write_to_tree(std::shared_ptr<map_entry_imp const> record) const;

    tollary::trevo::node config_;
    tollary::schedule::weak_sequencer engine_;
    int days_to_live_ = 5;
    std::string default_routing_;
    std::map<std::string, std::string> channels_;
    std::unordered_map<std::string, map_entry_ptr> table_;
    int counter_ = 0;
    mutable std::mutex lock_;
};

} // namespace plexogateway::plugin::mosbureau
