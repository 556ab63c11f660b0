// The itemdriver state: settings, construction and the listener on the
// itemdriver element's children. The play loop is in play_loop.cpp.

#include "itemdriver/itemdriver_state.hpp"

#include <stdexcept>

#include "itemdriver/elements_player_factory.hpp"
#include "sequencer/node_filters.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

char const* const itemdriver_state::component_key = "itemdriver_state";

bool is_not_custom_action_filter::use_node(schedule::item, trevo::node n, schedule::moment) {
    return !n || n->get_attribute("custom_action") != "yes";
}

void itemdriver_state_callpack::call() {
    if (std::shared_ptr<std::function<void()>> const target = target_.lock()) (*target)();
}

itemdriver_state::itemdriver_state(schedule::sequencer const& engine, schedule::item const& creator,
                                   trevo::node const& handler, kerrow::logger_ptr logger)
    : item_(creator), logger_(std::move(logger)), engine_(engine.get_weak_reference()), handler_(handler),
      self_(std::make_shared<itemdriver_state*>(this)) {
    std::string const handler_path = trevo::treeutil::path(handler_);

    if (trevo::node const setting = trevo::treeutil::find_child_element(handler_, "resume_behavior")) {
        std::string const text = item_.flatten_children(setting);
        if (text == "continue") {
            resume_behavior_ = 1;
        } else if (!text.empty() && text != "restart" && logger_->should_log(20)) {
            logger_->stream(20) << "Illegal resume_behavior setting: \"" << text
                                << "\", defaulting to \"restart\".\n";
        }
    }

    trevo::node const top(item_.element()->first_child());
    if (!top && logger_->should_log(20))
        logger_->write(20, std::string("Missing first child. No node to create top iterator") + " from.\n");
    top_iterator_ = engine.find_iterator_for(top, item_, logger_);
    if (!top_iterator_.is_null() && logger_->should_log(40))
        logger_->stream(40) << "Created top iterator from " << trevo::treeutil::path(top) << "\n";

    if (trevo::node const setting = trevo::treeutil::find_child_element(handler_, "elements_root"))
        elements_root_ = item_.flatten_children(setting);
    else
        elements_root_ = trevo::treeutil::path(top);

    trevo::node const player = trevo::treeutil::find_child_element(handler_, "player");
    if (!player) {
        if (logger_->should_log(20))
            logger_->stream(20) << "No player configuration settings was found in "
                                << "the handler " << handler_path << ".\n";
        throw std::logic_error("missing player configuration");
    }
    trevo::node const player_settings(player->first_child());
    if (!player_settings) {
        if (logger_->should_log(20))
            logger_->stream(20) << "Player configuration in handler " << handler_path << " is incomplete.\n";
        throw std::logic_error("incomplete player configuration");
    }
    std::string const player_name = player_settings->get_entry_name();
    player_ = make_elements_player(player_name, player_arguments{engine,
                                                                 bound(&itemdriver_state::player_requests_more),
                                                                 bound(&itemdriver_state::now_playing),
                                                                 bound(&itemdriver_state::element_ran_forwarder),
                                                                 bound(&itemdriver_state::element_dropped_forwarder),
                                                                 player_settings,
                                                                 item_,
                                                                 handler_->get_entry_name(),
                                                                 handler_->name(),
                                                                 logger_});
    if (!player_ && logger_->should_log(20))
        logger_->stream(20) << "The handler " << handler_path << " does not know how to construct a player called "
                            << player_name << ".\n";

    if (trevo::node const counter = trevo::treeutil::find_child_element(handler_, "beancounter")) {
        trevo::node const counter_settings(counter->first_child());
        if (!counter_settings) {
            if (logger_->should_log(20))
                logger_->stream(20) << "Beancounter configuration in handler " << handler_path
                                    << " is incomplete.\n";
            throw std::logic_error("incomplete beancounter configuration");
        }
        std::string const counter_name = counter_settings->get_entry_name();
        beancounter_ = make_elements_beancounter(counter_name, counter_settings, logger_);
        if (!beancounter_ && logger_->should_log(20))
            logger_->stream(20) << "The handler " << handler_path
                                << " does not know how to construct a beancounter called " << counter_name << ".\n";
    } else if (logger_->should_log(95)) {
        logger_->stream(95) << "No beancounter configuration settings was found in "
                            << "the handler " << handler_path << ".\n";
    }

    schedule::node_filter const settings_filter(handler_);
    if (beancounter_) {
        auto* both = new schedule::and_node();
        schedule::node_filter const combined(both);
        both->add_child(settings_filter);
        both->add_child(beancounter_->filter());
        filter_ = combined;
    } else {
        filter_ = settings_filter;
    }
    auto* no_custom = new schedule::and_node();
    no_custom_action_filter_ = schedule::node_filter(no_custom);
    no_custom->add_child(filter_);
    no_custom->add_child(schedule::node_filter(new is_not_custom_action_filter()));

    monitor_ = trevo::trevo_monitor(nullptr, bound(&itemdriver_state::child_inserted),
                                    bound(&itemdriver_state::child_removed), nullptr);
    trevo::node element = item_.element();
    monitor_.monitor_node(element);
}

itemdriver_state::~itemdriver_state() {
    // Nothing handed out may reach this state from here on.
    self_.reset();
}

void itemdriver_state::drop_player_and_beancounter() {
    player_.reset();
    beancounter_.reset();
}

void itemdriver_state::child_inserted(trevo::node const& n) {
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    auto task = bound(&itemdriver_state::new_top_child);
    engine.get_task_serializer()->add_task([task, n] { task(n); }, "Child inserted event on main thread.");
}

void itemdriver_state::new_top_child(trevo::node const& n) {
    if (!n || n->parent() != item_.element().get()) return;
    if (!top_iterator_.is_null()) {
        if (logger_->should_log(20))
            logger_->write(20, std::string("Only one child below the itemdriver is allowed. ") +
                                   "All other children will be ignored.\n");
        return;
    }
    if (logger_->should_log(40))
        logger_->stream(40) << "New top iterator. Creating top iterator from " << trevo::treeutil::path(n) << ".\n";
    schedule::sequencer const engine(engine_);
    if (!engine) return;
    top_iterator_ = engine.find_iterator_for(n, item_, logger_);
    if (waiting_) play();
}

void itemdriver_state::child_removed(trevo::node const& n) {
    if (top_iterator_.is_null() || n != top_iterator_.get_iterator_node()) return;
    if (logger_->should_log(40)) logger_->write(40, "Top iterator removed.\n");
    top_iterator_ = schedule::node_iterator();
    if (!iterator_monitor_.is_null()) {
        iterator_monitor_ = schedule::iterator_monitor();
        waiting_ = true;
    } else {
        waiting_ = false;
    }
}

} // namespace tollary::plugin
