#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "mosbureau/ncsmgr.hpp"
#include "plexogateway/message.hpp"
#include "plexogateway/services.hpp"

namespace plexogateway::plugin::mosbureau {

struct failoverpair_impl {
    std::string main_ncsid;
    std::string buddy_ncsid;
    bool always_use_main_ncsid = false;
};

// Main/buddy newsroom-system pairs.
class failovermgr : public service {
public:
    static constexpr char const* service_name = "plexogateway::plugin::mosbureau::failovermgr";
    ~failovermgr() override;

    virtual bool forward_ro_list_all(message_ptr const& m, std::string const& ncsid) = 0;
    virtual void process_from_redundant(message_ptr& m, ncs_entry& entry) = 0;
    virtual void send_to_redundant(message_ptr const& m, std::string const& actor_type,
                                   std::string const& ncsid) = 0;
};

// True when the text's first roListAll holds at most two characters.
bool is_empty_ro_list(std::string const& text);
// The text with its first ncsID's content replaced; a text without ncsID
// (or without its end tag) unchanged.
std::string with_ncsid(std::string const& text, std::string const& ncsid);

class failovermgr_impl : public failovermgr {
public:
    // Reads custom/mosbureau/failover_ncs_pairs; call under the document lock.
    failovermgr_impl();

    bool forward_ro_list_all(message_ptr const& m, std::string const& ncsid) override;
    void process_from_redundant(message_ptr& m, ncs_entry& entry) override;
    void send_to_redundant(message_ptr const& m, std::string const& actor_type, std::string const& ncsid) override;

private:
    std::shared_ptr<failoverpair_impl> find(std::string const& ncsid) const;

    std::map<std::string, std::shared_ptr<failoverpair_impl>> pairs_;
    mutable std::mutex lock_;
};

} // namespace plexogateway::plugin::mosbureau
