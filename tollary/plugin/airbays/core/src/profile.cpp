/*
 * Keeps a registry of channels in step with the children of the profile's "execution_groups" node.
 * A full scan rebuilds the registry whenever that node appears or goes, while single groups are
 * added and removed through their own watches. Calls for all channels run over a copy of the
 * registry, and initialization goes straight to the shared activator.
 */
#include "airbays/profile.hpp"

#include <utility>
#include <vector>

#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::airbays {

namespace tu = trevo::treeutil;

profile::~profile() = default;

namespace {

bool is_element(trevo::node_impl const* n) { return n && n->type() == trevo::node_types::element_node; }

} // namespace

profile_trevo_impl::profile_trevo_impl(std::shared_ptr<lumberjack> jack, trevo::node const& profile_node,
                                       trevo::node const& notifications,
                                       std::shared_ptr<profile_activator> activator, kerrow::logger_ptr logger)
    : lumberjack_(std::move(jack)),
      profile_(profile_node),
      notifications_(notifications),
      document_(profile_node->get_document()),
      profile_path_(tu::path(profile_node)),
      counter_(std::make_shared<activation_counter>(std::move(activator))),
      logger_(std::move(logger)) {
    // Last, because it registers callbacks on this and creates channels from the members set
    // above.
    scan();
}

// The watches end before the channels, so no callback can scan or add a channel during the
// teardown.
profile_trevo_impl::~profile_trevo_impl() {
    groups_notifier_.reset();
    channel_notifier_.reset();
    channels_.clear();
}

// The registry keeps ownership: the pointer is good only until a scan or the removal of the group
// drops the entry.
channel* profile_trevo_impl::find_channel(std::string const& name) {
    auto const found = channels_.find(name);
    return found == channels_.end() ? nullptr : found->second.first.get();
}

void profile_trevo_impl::clear_all() {
    // Over a copy: a channel's work may reach the registry through the tree.
    std::vector<std::shared_ptr<channel>> all;
    for (auto const& [name, entry] : channels_) all.push_back(entry.first);
    for (auto const& c : all) c->clear();
}

void profile_trevo_impl::fire_all(std::string const& command, action_context const& context) {
    // Copied as in clear_all: a channel whose group is removed by an earlier fire stays alive and
    // still gets its turn.
    std::vector<std::shared_ptr<channel>> all;
    for (auto const& [name, entry] : channels_) all.push_back(entry.first);
    for (auto const& c : all) c->fire(command, context);
}

void profile_trevo_impl::initialize_all() { counter_->activator().initialize(); }

void profile_trevo_impl::scan() {
    // Old channels must be gone before new ones are made. Their destructors remove their
    // notification entries, and a new channel of the same name would otherwise acquire an entry
    // about to be taken away.
    channels_.clear();
    channel_notifier_.reset();
    trevo::node_impl* const child = profile_->child("execution_groups");
    groups_ = is_element(child) ? trevo::node(child) : trevo::node();
    if (groups_) {
        // This one notifier has two roles: with groups present it waits for their removal, without
        // them for a new child of the profile. Either event scans again and sets the role anew.
        groups_notifier_ = trevo::routebells::on_disconnect(groups_, [this] { scan(); });
        for (trevo::node_impl* c = groups_->first_child(); c; c = c->next_sibling())
            if (is_element(c)) add_channel(trevo::node(c));
        channel_notifier_ =
            trevo::routebells::on_new_child(groups_, [this](trevo::node const& n) { on_new_group(n); });
    } else {
        // Any new child of the profile may be the execution groups.
        groups_notifier_ = trevo::routebells::on_new_child(profile_, [this](trevo::node const&) { scan(); });
    }
}

void profile_trevo_impl::on_new_group(trevo::node const& n) {
    if (is_element(n.get())) add_channel(n);
    // The watch is set again after each new child, also after a text node that made no channel.
    channel_notifier_ = trevo::routebells::on_new_child(groups_, [this](trevo::node const& c) { on_new_group(c); });
}

void profile_trevo_impl::add_channel(trevo::node const& n) {
    std::string const name = n->get_entry_name();
    // The first group of a name keeps its channel; making a second one
    // would share, and on its end take away, the first one's entry.
    if (channels_.count(name)) return;
    auto made = std::make_shared<channel_trevo_impl>(lumberjack_, name, notifications_, document_, profile_path_,
                                                     counter_, logger_);
    // The watch is stored beside its channel, so both end together, and it holds the name by value
    // because it outlives this call.
    auto removal = trevo::routebells::on_disconnect(n, [this, name] { remove_channel(name); });
    channels_.emplace(name, std::make_pair(std::move(made), std::move(removal)));
}

// Ends the channel, unless a running clear_all or fire_all still holds it in its copy.
void profile_trevo_impl::remove_channel(std::string const& name) { channels_.erase(name); }

} // namespace tollary::plugin::airbays
