#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "plexogateway/mosbuilder.hpp"
#include "plexogateway/services.hpp"

namespace plexogateway::plugin::mosbureau {

// The configuration record of one newsroom system; a default record (empty
// name) stands for "none".
struct ncs_entry {
    std::string name;
    std::string mosid;
    bool always_use_mosobj = false;
    int connection_msg_per_sec = 0;
    int connection_timeout = 0;
    mos_version mos_protocol_version;
    bool handle_all_incomming = false;
    std::string mos_actor_type;
    std::string parser_type;
    int moslist_days_count = 0;
    bool push_moslist = false;
    bool push_moslist_once = false;
    std::string ro_actor_type;
    std::string remote_ip;
    std::string remote_lower_port;
    std::string remote_upper_port;
    bool send_heartbeat = false;
    bool send_mosobj_updates = false;
    bool mosobj_include_continue = false;
    bool mosobj_include_data = false;
    bool mosobj_include_media = false;
    bool accumulated_rolist = false;
};

// The configured newsroom systems.
class ncsmgr : public service {
public:
    static constexpr char const* service_name = "plexogateway::plugin::mosbureau::ncsmgr";
    ~ncsmgr() override;

    virtual std::vector<ncs_entry> get_all() const = 0;
    virtual ncs_entry get_by_ncsid(std::string const& ncsid) const = 0;
    virtual ncs_entry find_entry(std::string const& address) const = 0;
    virtual bool has_flagged_entry() const = 0;
    virtual void send_ro_req_all() = 0;
    virtual void forward_ro_list_all(ncs_entry entry) = 0;
};

class ncsmgr_impl : public ncsmgr {
public:
    // Reads custom/mosbureau/ncs_entries and sets up each system's
    // connections, when the configuration manager is registered. Call
    // under the document lock.
    ncsmgr_impl();

    std::vector<ncs_entry> get_all() const override;
    ncs_entry get_by_ncsid(std::string const& ncsid) const override;
    ncs_entry find_entry(std::string const& address) const override;
    bool has_flagged_entry() const override;
    void send_ro_req_all() override;
    void forward_ro_list_all(ncs_entry entry) override;

private:
    void set_up_connections(ncs_entry const& e);

    std::vector<ncs_entry> entries_;
    mutable std::mutex lock_;
};

} // namespace plexogateway::plugin::mosbureau
