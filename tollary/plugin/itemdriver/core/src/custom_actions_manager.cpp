#include "itemdriver/custom_actions_manager.hpp"

#include <cstdint>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

// An action waiting for its prior element. The element is looked up again
// by its path when it becomes due.
struct queued_action {
    trevo::document document;
    std::string path;
    std::string prior_element;
    bool await_action_done = false;
};

} // namespace

class custom_actions_manager_impl : public std::enable_shared_from_this<custom_actions_manager_impl> {
public:
    custom_actions_manager_impl(schedule::weak_sequencer engine,
                                std::shared_ptr<custom_action_execution_feedback> feedback, kerrow::logger_ptr logger)
        : sequencer(std::move(engine)), feedback(std::move(feedback)), logger(std::move(logger)) {}

    bool add_custom_action(trevo::node const& action, bool await_action_done);
    void set_prior_element(std::string const& key);
    void element_done(std::string const& key);
    void reset();

    schedule::weak_sequencer sequencer;
    std::shared_ptr<custom_action_execution_feedback> feedback;
    kerrow::logger_ptr logger;
    std::vector<queued_action> queue;
    std::string prior_element;
    std::string done_element;
    bool skip_custom_actions = true;
    // Counts resets: a run that ends under another reset than it started
    // in is not reported.
    std::uint64_t resets = 0;
    // The actions added since the prior element last changed; the set
    // holds the nodes, so an identity is never reused while listed.
    std::set<trevo::node> seen;

    void schedule_now(schedule::sequencer const& engine, trevo::node const& action);

private:
    void engine_gone() const {
        if (logger && logger->should_log(20)) logger->write(20, "No thing to do since the sequencer is gone!\n");
    }
};

namespace {

// The data of the item that carries one action's run: released once the
// action's item (its only child) and everything it started have run out.
class action_run_end : public kerrow::body {
public:
    action_run_end(std::weak_ptr<custom_actions_manager_impl> manager, std::uint64_t resets, trevo::node action)
        : manager_(std::move(manager)), resets_(resets), action_(std::move(action)) {}
    ~action_run_end() override {
        std::shared_ptr<custom_actions_manager_impl> const manager = manager_.lock();
        if (!manager || manager->resets != resets_) return;
        try {
            manager->feedback->ran(action_);
        } catch (std::exception const& e) {
            // A destructor lets nothing pass.
            if (manager->logger && manager->logger->should_log(20))
                manager->logger->stream(20) << "Counting the run of a custom action failed: " << e.what() << "\n";
        }
    }

private:
    std::weak_ptr<custom_actions_manager_impl> manager_;
    std::uint64_t resets_;
    trevo::node action_;
};

} // namespace

// The action runs at the engine's current moment below an item of its own,
// which tells when the run is over: only then is it reported (and counted),
// so retiring the action at its last run cannot end that run first.
void custom_actions_manager_impl::schedule_now(schedule::sequencer const& engine, trevo::node const& action) {
    schedule::item const carrier(engine, action->get_document()->create_element("custom_action_run"),
                                 engine.get_timer()->now());
    carrier.set_actor_data(std::make_shared<action_run_end>(weak_from_this(), resets, action));
    schedule::item(carrier, action).schedule();
}

bool custom_actions_manager_impl::add_custom_action(trevo::node const& action, bool await_action_done) {
    std::string const path = trevo::treeutil::path(action);
    if (prior_element.empty()) {
        feedback->not_executed(path, "No prior element was queued", true);
        return false;
    }
    if (seen.count(action) != 0) {
        skip_custom_actions = true;
        feedback->not_executed(path, "Looped add action for the same prior element", true);
        return false;
    }
    seen.insert(action);
    if (done_element != prior_element) {
        queue.push_back(queued_action{action->get_document(), path, prior_element, await_action_done});
        feedback->queued(!await_action_done);
        return true;
    }
    schedule::sequencer const engine(sequencer);
    if (!engine) {
        engine_gone();
        return true;
    }
    schedule_now(engine, action);
    feedback->executed(action, true);
    return true;
}

void custom_actions_manager_impl::set_prior_element(std::string const& key) {
    prior_element = key;
    seen.clear();
    skip_custom_actions = false;
}

void custom_actions_manager_impl::element_done(std::string const& key) {
    done_element = key;
    schedule::sequencer const engine(sequencer);
    if (!engine) {
        engine_gone();
        return;
    }
    // The walk covers the entries queued before it; what its callbacks
    // append waits for a later done event.
    std::size_t const walked = queue.size();
    std::vector<std::string> skipped;
    std::size_t last_match = 0;
    bool matched = false;
    for (std::size_t i = 0; i < walked && i < queue.size(); ++i) {
        queued_action const entry = queue[i];
        if (entry.prior_element != key) {
            if (!matched) skipped.push_back(entry.path);
            continue;
        }
        trevo::node const found = trevo::treeutil::get_entry(entry.document.as_node(), entry.path);
        if (found) {
            schedule_now(engine, found);
            feedback->executed(found, entry.await_action_done);
        } else {
            feedback->not_executed(entry.path, "It is already removed", entry.await_action_done);
        }
        matched = true;
        last_match = i;
    }
    if (!matched) return;
    for (std::string const& path : skipped)
        feedback->not_executed(path, "Skipped from incorrect sequence of 'done' event", false);
    // A reset from inside a callback may have emptied the queue already.
    if (last_match < queue.size())
        queue.erase(queue.begin(), queue.begin() + static_cast<std::ptrdiff_t>(last_match) + 1);
}

void custom_actions_manager_impl::reset() {
    queue.clear();
    prior_element.clear();
    done_element.clear();
    seen.clear();
    skip_custom_actions = true;
    ++resets;
}

custom_actions_manager::custom_actions_manager(schedule::weak_sequencer engine,
                                               std::shared_ptr<custom_action_execution_feedback> feedback,
                                               kerrow::logger_ptr logger)
    : impl_(std::make_shared<custom_actions_manager_impl>(std::move(engine), std::move(feedback), std::move(logger))) {}

bool custom_actions_manager::add_custom_action(trevo::node const& action, bool await_action_done) {
    return impl_->add_custom_action(action, await_action_done);
}

void custom_actions_manager::set_prior_element(std::string const& key) { impl_->set_prior_element(key); }

void custom_actions_manager::element_done(std::string const& key) {
    // The impl stays alive through callbacks that might let the player go.
    std::shared_ptr<custom_actions_manager_impl> const keep = impl_;
    keep->element_done(key);
}

void custom_actions_manager::reset() { impl_->reset(); }

bool custom_actions_manager::skips_custom_actions() const { return impl_->skip_custom_actions; }

} // namespace tollary::plugin
