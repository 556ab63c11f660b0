#include "sequencer/feedback.hpp"

#include <tuple>

#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::trevo {

trevo_log_message_stream::trevo_log_message_stream(node const& feedback)
    : document_(feedback->get_document()), log_(treeutil::acquire_entry(feedback, "log")) {}

trevo_log_message_stream::~trevo_log_message_stream() = default;

void trevo_log_message_stream::write_message(kerrow::log_message const& m) {
    if (m.flush && m.text.empty()) return; // a flush marker carries no line
    // The engine thread holds the lock already; a line from another thread
    // must not change the tree without it.
    document_lock lock(document_);
    // Appending the entry is a tree change, which an engine tracing every
    // change logs again, through this same stream: such a line is not written
    // back, or each line would write another without end.
    if (writing_) return;
    writing_ = true;
    struct done_writing {
        bool& flag;
        ~done_writing() { flag = false; }
    } const done{writing_};
    node entry = document_->create_element("entry");
    entry->insert_before(document_->create_text_node(m.text), node::null);
    entry->set_attribute("labels", m.labels);
    entry->set_attribute("log_level", std::to_string(m.level));
    entry->set_attribute("timestamp", kerrow::as_iso8601_utc(m.timestamp));
    log_->insert_before(entry, node::null);
}

} // namespace tollary::trevo

namespace {

using tollary::schedule::item;

// The first actor data of type T on the item or its ancestors.
template <class T>
std::pair<item, std::shared_ptr<T>> find_on_chain(item i) {
    for (; i; i = i.parent())
        if (auto found = i.get_actor_data<T>()) return {i, found};
    return {item(), nullptr};
}

} // namespace

feedback_base::feedback_base() : kerrow::line_logger(std::string(), 50) {}

feedback_base::~feedback_base() = default;

void feedback_base::declare_failure(std::string const& reason) {
    if (!reason_told_ && !reason.empty() && should_log(20)) {
        reason_told_ = true;
        write(20, reason.back() == '\n' ? reason : reason + "\n");
    }
    declare_failure();
}

failure_receiver::~failure_receiver() = default;

trevo_feedback::trevo_feedback(tollary::schedule::sequencer engine, tollary::trevo::node feedback, int level)
    : engine_(engine.get_weak_reference()), level_(level), node_(std::move(feedback)) {
    set_log_target(std::make_shared<tollary::trevo::trevo_log_message_stream>(node_));
    tollary::trevo::treeutil::acquire_entry(node_, "state")->set_attribute("status", "running");
}

// Goes with its item, on the engine thread (items belong to it) and under
// the lock (see the header), never on a thread under a lock_wait_stop: it
// takes no lock, and the janitor's item it makes is the engine thread's
// work, which is why it is not left to whichever thread locks next.
trevo_feedback::~trevo_feedback() {
    try {
        tollary::schedule::sequencer engine = engine_.lock();
        if (engine && node_) {
            tollary::trevo::document doc = node_->get_document();
            tollary::trevo::node janitor = doc->create_element("janitor");
            item cleanup = engine.create_context(janitor);
            cleanup.set_actor_data(std::make_shared<kerrow::body_shell<tollary::trevo::node>>(node_));
            cleanup.move_to_pre_queue();
        }
        if (node_)
            tollary::trevo::treeutil::acquire_entry(node_, "state")
                ->set_attribute("status", failed_ ? "failure" : "success");
    } catch (...) {
        // A destructor must not throw; the tree keeps what it has.
    }
    set_log_target(nullptr);
}

void trevo_feedback::declare_failure() { failed_ = true; }

scoped_item_logger::scoped_item_logger(kerrow::line_logger& logger, item const& i) {
    auto [holder, found] = find_on_chain<kerrow::line_logger>(i);
    if (found) split_.emplace(logger, found->shared_log_target());
}

scoped_item_logger::~scoped_item_logger() = default;

void declare_failure(item const& i) {
    for (auto [holder, feedback] = find_on_chain<feedback_base>(i); feedback;
         std::tie(holder, feedback) = find_on_chain<feedback_base>(holder.parent()))
        feedback->declare_failure();
}

void declare_failure(item const& i, std::string const& reason) {
    for (item a = i; a; a = a.parent()) {
        std::shared_ptr<kerrow::body> const data = a.get_actor_data_body();
        if (auto* feedback = dynamic_cast<feedback_base*>(data.get()))
            feedback->declare_failure(reason);
        else if (auto* receiver = dynamic_cast<failure_receiver*>(data.get()))
            receiver->work_failed(reason);
    }
}
