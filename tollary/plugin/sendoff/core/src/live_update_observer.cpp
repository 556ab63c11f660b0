#include "sendoff/live_update_observer.hpp"

#include "cuecard/command_receiver.hpp"
#include "sendoff/live_update_config.hpp"
#include "sendoff/live_update_dispatch.hpp"
#include "sequencer/actor.hpp"
#include "sequencer/feedback.hpp"

namespace tollary::plugin::live_update {

live_update_observer::~live_update_observer() = default;

live_update_dispatch_observer_base::live_update_dispatch_observer_base(schedule::weak_sequencer engine,
                                                                       schedule::item i, kerrow::logger_ptr logger)
    : engine_(std::move(engine)), item_(std::move(i)), logger_(std::move(logger)) {}

live_update_dispatch_observer_base::~live_update_dispatch_observer_base() = default;

void live_update_dispatch_observer_base::update_failed(std::string const& message) {
    if (logger_ && logger_->should_log(20)) logger_->write(20, item_log_prefix(item_) + message + "\n");
    schedule::actor const handler = item_.action_handler();
    if (handler && handler.impl().configuration())
        handler.impl().configuration()->set_attribute("status", "Error: " + message);
}

void live_update_dispatch_observer_base::update_canceled(std::string const& reason) {
    if (logger_ && logger_->should_log(50))
        logger_->write(50, item_log_prefix(item_) + "Operation canceled. Reason: " + reason + "\n");
}

void live_update_dispatch_observer::update_succeeded() {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    engine.schedule_children(item_, item_.element(), item_.when());
    item_.move_to_run_queue();
}

void live_update_dispatch_observer::update_failed(std::string const& message) {
    live_update_dispatch_observer_base::update_failed(message);
    ::declare_failure(item_);
}

void live_update_dispatch_continuous_observer::update_succeeded() {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    engine.schedule_children(item_, item_.element(), item_.when());
    requeue_continuous_update(item_, engine);
}

void live_update_dispatch_continuous_observer::update_failed(std::string const& message) {
    live_update_dispatch_observer_base::update_failed(message);
    if (schedule::sequencer const engine = engine_.lock()) requeue_continuous_update(item_, engine);
}

continuous_operation_tracker::continuous_operation_tracker(std::string element, kerrow::logger_ptr logger)
    : element_(std::move(element)), logger_(std::move(logger)) {
    if (logger_ && logger_->should_log(50))
        logger_->write(50, "The continuous live update operation for element: " + element_ + ", is started.\n");
}

continuous_operation_tracker::~continuous_operation_tracker() {
    try {
        if (logger_ && logger_->should_log(50))
            logger_->write(50, "The continuous live update operation for element: " + element_ + ", is cancelled.\n");
    } catch (...) {
    }
}

void start_live_update(schedule::sequencer const& engine, schedule::item const& i, trevo::node const& element,
                       kerrow::logger_ptr const& logger) {
    auto observer = std::make_shared<live_update_dispatch_observer>(engine.get_weak_reference(), i, logger);
    post_payload(engine, i, element, std::move(observer), logger);
}

void start_continuous_updates(schedule::sequencer const& engine, schedule::item const& i,
                              kerrow::logger_ptr const& logger) {
    auto const config = i.get_actor_data<live_update_config>();
    if (!config || !config->continuous()) return;
    trevo::node const cursor = cuecard::get_live_update_cursor_node(i);
    if (!cursor) return;
    schedule::item const parent = i.parent();
    schedule::item const cursor_item = parent ? schedule::item(parent, cursor) : schedule::item(engine, cursor, i.when());
    cursor_item.set_actor_data(std::make_shared<continuous_operation_tracker>(i.variable("element"), logger));
    i.parent(cursor_item);
    requeue_continuous_update(i, engine);
}

void continue_live_update(schedule::sequencer const& engine, schedule::item const& i, trevo::node const& element,
                          kerrow::logger_ptr const& logger) {
    auto const config = i.get_actor_data<live_update_config>();
    if (!config) throw live_update_error("Live update error: the item carries no live-update settings.");
    if (config->url_for("update").empty()) config->set_url("update", config->default_url());
    auto observer = std::make_shared<live_update_dispatch_continuous_observer>(engine.get_weak_reference(), i, logger);
    post_payload(engine, i, element, std::move(observer), logger);
}

void requeue_continuous_update(schedule::item const& i, schedule::sequencer const& engine) {
    auto const config = i.get_actor_data<live_update_config>();
    if (!config) return;
    schedule::moment next = engine.get_timer()->now();
    next += config->update_interval();
    i.when(next);
    i.move_to_post_queue();
}

} // namespace tollary::plugin::live_update
