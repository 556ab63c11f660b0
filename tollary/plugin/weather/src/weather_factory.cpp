/*
 * Carries commands from engine items to the TCP connection and brings their outcomes back. A
 * queued command goes into the pending list and is written at once when connected, otherwise when
 * the connection comes up. It stays pending after the write, until a status change or a failed
 * connection leads to its answer. Notifications from the event loop's thread reach the tree, the
 * log and the answers through tasks posted to the engine, while the lock covers the list, the
 * current protocol and the sent flags.
 */
#include "weather_factory.hpp"

#include "sequencer/feedback.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/document.hpp"
#include "trevo/treeutil/copy.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "weather_data.hpp"
#include "weather_protocol.hpp"

namespace {

// Also opens the message for an established connection that is lost, because both notifications
// end in connection_failed().
char const failed_connecting[] = "failed connecting to weather: ";

} // namespace

weather_factory::weather_factory(tollary::schedule::sequencer const& engine, tollary::trevo::node entry,
                                 std::shared_ptr<kerrow::line_logger> logger)
    : protocol_factory_with_logger(logger), logger_(std::move(logger)), entry_(std::move(entry)),
      engine_(engine.get_weak_reference()) {}

weather_factory::~weather_factory() = default;

std::string weather_factory::build_message(tollary::schedule::item const& i) const {
    using namespace tollary::trevo;
    node const element = i.element();
    node copy = treeutil::copy(element);
    node status_path = element->get_document()->create_element("status_path");
    // The path is that of the original element, not of the copy, because the original is where the
    // service sets `status`.
    treeutil::set_simple_text(status_path, treeutil::path(element));
    copy->insert_before(status_path, node::null);
    // Each child carries the text the item's variables and filters give
    // it; the tree itself keeps its content.
    for (node child = copy->first_child(); child; child = child->next_sibling())
        if (child->type() == node_types::element_node) treeutil::set_simple_text(child, i.flatten_children(child));
    std::string message = treeutil::element_to_xml(copy);
    copy->remove_child(status_path);
    return message;
}

void weather_factory::queue_command(tollary::schedule::item const& i) {
    auto data = std::make_shared<weather_data>(build_message(i), shared_from_this());
    // The data must be attached before the item enters the pending list: send_command() finds the
    // text there and skips an item without it.
    i.set_actor_data(data);
    std::lock_guard lock(mutex_);
    pending_.push_back(i);
    // on_connected() sets the flag before it takes this lock. If its loop ran before the item was
    // added, the flag is already seen here and the command is sent now. If the loop comes later,
    // it finds the item in the list, and the sent flag stops a second write.
    if (connected_ && current_) {
        post_log_message(95, i, "sending command to weather.\n");
        current_->send_command(i);
    }
}

void weather_factory::on_connected() {
    connecting_ = false;
    connected_ = true;
    post_status("connected");
    std::lock_guard lock(mutex_);
    // Goes through the whole list, oldest first, and removes nothing. Commands already written on
    // an earlier connection are passed over by send_command().
    for (auto const& i : pending_) {
        post_log_message(45, i, "connected to weather\n");
        if (current_) current_->send_command(i);
    }
}

void weather_factory::client_connection_failed(kerrow::connector_ptr const&, std::string const& reason) {
    connection_failed(reason);
}

void weather_factory::client_connection_lost(kerrow::connector_ptr const&, std::string const& reason) {
    connection_failed(reason);
}

void weather_factory::connection_failed(std::string const& reason) {
    connecting_ = false;
    connected_ = false;
    post_status("disconnected");
    std::list<tollary::schedule::item> answered;
    {
        std::lock_guard lock(mutex_);
        current_.reset();
        // Taken out at once, so that a second notification before the
        // answers have run cannot answer a command twice.
        answered.swap(pending_);
    }
    // The posted answers hold the factory weakly, so waiting tasks do not keep it alive; if it is
    // gone by then, the answer is dropped.
    std::weak_ptr<weather_factory> const self = weak_from_this();
    for (auto const& i : answered)
        post(
            [self, i, reason] {
                if (auto factory = self.lock()) factory->answer_command(i, false, failed_connecting + reason);
            },
            "return_answer");
}

// Unlike a failure, this leaves the pending list as it is. Unsent commands go out on the next
// connection, and those already sent go on waiting for their status.
void weather_factory::connection_dropped() {
    connecting_ = false;
    // The exchange reads and clears the flag in one step, so "disconnected" is posted only if the
    // connection had been up.
    bool const was_connected = connected_.exchange(false);
    {
        std::lock_guard lock(mutex_);
        current_.reset();
    }
    if (was_connected) post_status("disconnected");
}

kerrow::protocol_ptr weather_factory::build_protocol() {
    // The protocol gets a weak pointer because the factory owns it through current_; strong
    // pointers both ways would keep the two alive for ever.
    auto protocol = std::make_shared<weather_protocol>(weak_from_this());
    std::lock_guard lock(mutex_);
    current_ = protocol;
    return protocol;
}

void weather_factory::answer_command(tollary::schedule::item const& i, bool success, std::string const& text) {
    // Once the engine is gone, no variable is set and no logic runs, but the item still leaves the
    // pending list.
    tollary::schedule::sequencer const engine(engine_);
    if (engine) {
        i.set_variable("weather_message", text);
        {
            scoped_item_logger const feedback(*logger_, i);
            if (success) {
                if (logger_->should_log(95)) logger_->write(95, text + "\n");
                i.set_variable("weather_result", "ok");
            } else {
                if (logger_->should_log(20)) logger_->write(20, text + "\n");
                i.set_variable("weather_result", "error");
                declare_failure(i);
            }
        }
        tollary::trevo::node const element = i.element();
        std::string const logic_path = element ? element->get_attribute("response_logic") : std::string();
        if (!logic_path.empty()) {
            if (tollary::trevo::node const logic = tollary::trevo::treeutil::get_entry(element, logic_path)) {
                // The response is built from the answered item, whose result and message are set
                // by now, so the logic can read both. The element's attributes are added as
                // variables: a="1" makes `a` read 1.
                tollary::schedule::item const response(i, logic);
                for (auto const& [name, value] : element->plain_attributes()) response.set_variable(name, value);
                response.when(engine.get_timer()->now());
                response.schedule();
                engine.notify();
            }
        }
    }
    remove_pending(i);
}

// Does nothing for an item that is no longer in the list, as when connection_failed() has already
// taken all of them out.
void weather_factory::remove_pending(tollary::schedule::item const& i) {
    auto remove = [this, i] {
        std::lock_guard lock(mutex_);
        for (auto it = pending_.begin(); it != pending_.end(); ++it)
            if (*it == i) {
                pending_.erase(it);
                return;
            }
    };
    std::weak_ptr<weather_factory> const self = weak_from_this();
    // Without an engine the task cannot be posted, so the removal is then done directly.
    if (!post(
            [self, remove] {
                if (self.lock()) remove();
            },
            "remove_context_item_task"))
        remove();
}

// Returns false, and drops the task, when the engine is gone. Log lines and status changes are
// then simply lost.
bool weather_factory::post(std::function<void()> task, std::string const& name) {
    tollary::schedule::sequencer const engine(engine_);
    if (!engine) return false;
    engine.get_task_serializer()->add_task(std::move(task), name);
    engine.notify();
    return true;
}

void weather_factory::post_log_message(int level, tollary::schedule::item const& i, std::string const& text) {
    // The task gets its own pointer to the logger, so it can run after the factory has been
    // destroyed.
    auto logger = logger_;
    post(
        [logger, level, i, text] {
            scoped_item_logger const feedback(*logger, i);
            if (logger->should_log(level)) logger->write(level, text);
        },
        "log_message");
}

void weather_factory::post_status(std::string const& text) {
    auto entry = entry_;
    post(
        [entry, text] {
            if (entry)
                tollary::trevo::treeutil::set_simple_text(tollary::trevo::treeutil::acquire_child_element(entry, "status"),
                                                          text);
        },
        "set_status");
}
