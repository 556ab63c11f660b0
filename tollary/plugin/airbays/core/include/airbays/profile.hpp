#pragma once
// A profile of the playout slots: one channel per element child of its
// "execution_groups" entry, kept in step with the tree. Engine thread,
// document lock.

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "airbays/channel.hpp"
#include "airbays/lumberjack.hpp"
#include "airbays/profile_activator.hpp"
#include "kerrow/log/logger.hpp"
#include "routebells/notifier.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::airbays {

class profile {
public:
    virtual ~profile();
    // Null when the profile has no channel of that name.
    virtual channel* find_channel(std::string const& name) = 0;
    // clear or fire of every channel, in ascending name order.
    virtual void clear_all() = 0;
    virtual void fire_all(std::string const& command, action_context const& context) = 0;
    // The playlist logic's initialize, armed or not.
    virtual void initialize_all() = 0;
};

class profile_trevo_impl : public profile {
public:
    profile_trevo_impl(std::shared_ptr<lumberjack> jack, trevo::node const& profile_node,
                       trevo::node const& notifications, std::shared_ptr<profile_activator> activator,
                       kerrow::logger_ptr logger);
    ~profile_trevo_impl() override;
    profile_trevo_impl(profile_trevo_impl const&) = delete;
    profile_trevo_impl& operator=(profile_trevo_impl const&) = delete;

    channel* find_channel(std::string const& name) override;
    void clear_all() override;
    void fire_all(std::string const& command, action_context const& context) override;
    void initialize_all() override;

private:
    void scan();
    void on_new_group(trevo::node const& n);
    void add_channel(trevo::node const& n);
    void remove_channel(std::string const& name);

    std::shared_ptr<lumberjack> lumberjack_;
    trevo::node groups_;
    trevo::node profile_;
    trevo::node notifications_;
    trevo::document document_;
    std::map<std::string, std::pair<std::shared_ptr<channel>, trevo::routebells::notifier>> channels_;
    trevo::routebells::notifier groups_notifier_;
    trevo::routebells::notifier channel_notifier_;
    std::string profile_path_;
    std::shared_ptr<activation_counter> counter_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin::airbays
