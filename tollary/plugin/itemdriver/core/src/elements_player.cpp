#include "itemdriver/elements_player.hpp"

#include <utility>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/time/time.hpp"

namespace tollary::plugin {

bool is_custom_action(trevo::node const& n) { return n && n->get_attribute("custom_action") == "yes"; }

bool awaits_action_done(trevo::node const& n) { return n && n->get_attribute("await_action_done") == "yes"; }

namespace {

// The player's side of its custom actions: an action enters when it is
// scheduled and finishes (is counted) when its run is over; the next
// element is asked for at once, or, for an action that was refused, 40 ms
// later.
class action_execution_feedback : public custom_action_execution_feedback,
                                  public std::enable_shared_from_this<action_execution_feedback> {
public:
    action_execution_feedback(elements_player::request_more_function request_more,
                              elements_player::node_function on_enter, elements_player::node_function on_done,
                              kerrow::weak_task_serializer serializer, kerrow::logger_ptr logger)
        : request_more_(std::move(request_more)), on_enter_(std::move(on_enter)), on_done_(std::move(on_done)),
          serializer_(std::move(serializer)), logger_(std::move(logger)) {}

    void executed(trevo::node const& action, bool request_next) override {
        on_enter_(action);
        if (request_next) request_more_();
    }

    void ran(trevo::node const& action) override { on_done_(action); }

    void not_executed(std::string const& path, std::string const& reason, bool request_next) override {
        if (logger_ && logger_->should_log(50))
            logger_->stream(50) << "Custom action at" << path << " is not executed(" << reason << ")\n";
        if (!request_next) return;
        std::weak_ptr<action_execution_feedback> const weak = weak_from_this();
        kerrow::add_delayed_task(
            serializer_,
            [weak] {
                if (auto self = weak.lock()) self->request_more_();
            },
            "Schedule request_next_callback", kerrow::timedelta::milliseconds(40));
    }

    void queued(bool request_next) override {
        if (request_next) request_more_();
    }

private:
    elements_player::request_more_function request_more_;
    elements_player::node_function on_enter_;
    elements_player::node_function on_done_;
    kerrow::weak_task_serializer serializer_;
    kerrow::logger_ptr logger_;
};

} // namespace

elements_player::elements_player(schedule::sequencer const& engine, request_more_function request_more,
                                 node_function on_enter, node_function on_done, node_function on_dropped,
                                 trevo::node settings, kerrow::logger_ptr logger)
    : request_more(std::move(request_more)), on_enter(std::move(on_enter)), on_dropped(std::move(on_dropped)),
      settings(std::move(settings)), logger(std::move(logger)), on_done(std::move(on_done)),
      custom_actions(engine.get_weak_reference(),
                     std::make_shared<action_execution_feedback>(this->request_more, this->on_enter, this->on_done,
                                                                 engine.get_task_serializer(), this->logger),
                     this->logger) {
    done_callback = [this](trevo::node const& n, std::string const& key) { element_done(n, key); };
}

elements_player::~elements_player() = default;

void elements_player::stop() {
    custom_actions.reset();
    stop_playing();
}

void elements_player::add_element(trevo::node const& n) {
    if (is_custom_action(n)) {
        if (!custom_actions.add_custom_action(n, awaits_action_done(n))) on_dropped(n);
        return;
    }
    std::string const key = play_element(n);
    custom_actions.set_prior_element(key);
}

void elements_player::set_as_next(trevo::node const& n) {
    if (!is_custom_action(n)) drop_queued_elements();
}

bool elements_player::skips_custom_actions() const { return custom_actions.skips_custom_actions(); }

void elements_player::element_done(trevo::node const& n, std::string const& key) {
    on_done(n);
    custom_actions.element_done(key);
}

} // namespace tollary::plugin
