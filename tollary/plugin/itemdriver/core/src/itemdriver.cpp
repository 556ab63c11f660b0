#include "itemdriver/itemdriver.hpp"

#include <memory>
#include <stdexcept>

#include "itemdriver/itemdriver_state.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin {

namespace {

bool is_command(trevo::node const& n) {
    if (!n) return false;
    std::string const& name = n->get_entry_name();
    return name == "stop" || name == "start" || name == "set_as_next";
}

} // namespace

itemdriver::itemdriver(schedule::sequencer const& engine, trevo::node const& handler)
    : actor_impl(trevo::node()), handler_(handler), logger_(engine.get_logger(handler)), engine_(engine) {}

itemdriver::~itemdriver() {
    if (itemdriver_state* const s = state()) {
        s->drop_player_and_beancounter();
        handler_->remove_component(itemdriver_state::component_key);
    }
}

itemdriver_state* itemdriver::state() const {
    if (!handler_) return nullptr;
    return dynamic_cast<itemdriver_state*>(handler_->get_component(itemdriver_state::component_key));
}

void itemdriver::pre(schedule::item i) {
    trevo::node const first(i.element()->first_child());
    if (is_command(first)) {
        i.move_to_run_queue();
        return;
    }
    if (!state()) {
        if (logger_->should_log(40)) logger_->write(40, "Creating itemdriver state.\n");
        handler_->set_attribute("status", "");
        try {
            handler_->set_component(itemdriver_state::component_key,
                                    std::make_shared<itemdriver_state>(engine_, i, handler_, logger_));
        } catch (std::logic_error const& e) {
            if (logger_->should_log(20)) logger_->write(20, std::string(e.what()) + "\n");
            handler_->set_attribute("status", std::string("Error: ") + e.what());
        }
    } else if (logger_->should_log(40)) {
        logger_->write(40, "Retrieved itemdriver state.\n");
    }
    i.move_to_run_queue();
}

void itemdriver::run(schedule::item i) {
    itemdriver_state* const s = state();
    if (!s) {
        if (logger_->should_log(20)) logger_->write(20, "No state object has been created. Can not continue.\n");
        return;
    }
    trevo::node const element = i.element();
    if (trevo::treeutil::find_child_element(element, "stop")) {
        if (logger_->should_log(40)) logger_->write(40, "Stop running elements.\n");
        if (running_) {
            running_ = false;
            s->stop();
        } else if (logger_->should_log(30)) {
            logger_->write(30, "Stopped while already stopped.\n");
        }
    }
    if (trevo::node const next = trevo::treeutil::find_child_element(element, "set_as_next")) {
        std::string const path = i.flatten_children(next);
        if (!path.empty())
            s->set_as_next(path);
        else if (logger_->should_log(30))
            logger_->write(30, "Scheduled set_as_next, but no node specified.");
    }
    if (trevo::treeutil::find_child_element(element, "start")) {
        if (logger_->should_log(40)) logger_->write(40, "Start running elements.\n");
        if (running_) {
            if (logger_->should_log(30)) logger_->write(30, "Started while already running.\n");
        } else {
            running_ = true;
            s->start();
        }
    }
    i.move_to_post_queue();
}

void itemdriver::post(schedule::item) {}

} // namespace tollary::plugin
