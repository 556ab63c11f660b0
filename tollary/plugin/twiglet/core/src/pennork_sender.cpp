#include "twiglet/pennork_sender.hpp"

#include <ostream>

#include "kerrow/xml/xml_writer.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {

namespace {

// A line that closes its connection once it has been handed over: the
// writer flushes it to the transport, which closes after its output.
class closing_message : public parlex_message {
public:
    closing_message(std::string text, std::weak_ptr<kerrow::transport> t)
        : text_(std::move(text)), transport_(std::move(t)) {}
    void write(std::ostream& out) override {
        out << text_ << "\r\n";
        out.flush();
        if (auto t = transport_.lock()) t->lose_connection();
    }
    std::size_t queued_size() const noexcept override { return text_.size(); }

private:
    std::string text_;
    std::weak_ptr<kerrow::transport> transport_;
};

} // namespace

pennork_sender::pennork_sender(std::shared_ptr<kerrow::asyncore> const& loop)
    : protocol_sender(loop), io_(loop->get_io_service()), xml_writer_(make_xml_writer(false, false)) {}

pennork_sender::~pennork_sender() = default;

void pennork_sender::set_xml_form(bool pretty, bool colours) {
    xml_writer_ = make_xml_writer(pretty, colours);
    pretty_ = pretty || colours;
    colours_ = colours;
}

void pennork_sender::send_event_xml(std::string const& prefix, trevo::const_node_data_ptr const& snapshot) {
    auto text = shared_lines_ ? shared_lines_->xml_line(io_, prefix, snapshot, pretty_, colours_)
                              : shared_line_text::make_xml_line(io_, prefix, snapshot, make_xml_writer(pretty_, colours_));
    enqueue(std::make_shared<shared_line>(std::move(text), prefix.size()));
}

void pennork_sender::send_xml(kerrow::message const& m, trevo::const_node_data_ptr snapshot, int depth) {
    send_tree(m, std::move(snapshot), xml_writer_, depth);
}

void pennork_sender::send_xml(std::string prefix, trevo::const_node_data_ptr snapshot, int depth) {
    send_tree(std::move(prefix), std::move(snapshot), xml_writer_, depth);
}

void pennork_sender::send_and_close(kerrow::message const& m) {
    enqueue(std::make_shared<closing_message>(m.text(), get_transport()));
}

void pennork_sender::write_begin_if_pending() {
    if (!pending_begin_) return;
    pending_begin_ = false;
    send_text(line_text({command_id_, "begin"}));
}

void pennork_sender::send_feedback(std::string const& feedback_id, std::string const& text) {
    write_begin_if_pending();
    send(kerrow::message("*")("feedback")(feedback_id)(text));
}

void pennork_sender::line_queued() {
    std::lock_guard lock(run_mutex_);
    if (!open_run_) return;
    deferred_->close(*open_run_);
    open_run_.reset();
    open_shared_.store(nullptr, std::memory_order_relaxed);
}

void pennork_sender::events_detached() { line_queued(); }

bool pennork_sender::in_open_shared_runs(pennork_event_lines const& lines) {
    if (!deferred_ || in_command_ || lines.empty()) return false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto const& l = lines[i];
        if (!l.text || l.text->is_long()) return false;
        auto const* place = change_lines_->shared_place_of(i, *deferred_, io_);
        // The run took the line after this connection queued it as its
        // open run, and before anything else of this connection closed
        // it (which closes it under the same lock as the addition).
        if (!place || place->run.get() != open_shared_.load(std::memory_order_relaxed)) return false;
    }
    return true;
}

template <class Make>
void pennork_sender::deliver(Make const& make) {
    write_begin_if_pending();
    pennork_event_lines own;
    pennork_event_lines const& lines = change_lines_ ? change_lines_->lines(make) : (own = make());
    // The common case of a burst of changes: nothing to queue, no lock.
    if (change_lines_ && in_open_shared_runs(lines)) return;
    // Held while a new run is queued: a line queued meanwhile from another
    // thread then comes wholly before or after it.
    std::lock_guard lock(run_mutex_);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        auto const& l = lines[i];
        if (!l.text) {
            send_event_xml(l.prefix, l.snapshot);
        } else if (l.text->is_long()) {
            // Made once (at once, or off the loop for a long text) and
            // shared by every connection, the one whose command this is
            // too; queued after the open run, which it ends: the order
            // holds. Until made (its text may be in the making on another
            // thread, not to be read here) it counts nothing; line_made
            // counts it then.
            enqueue(std::make_shared<shared_line>(l.text->shared_text(io_), 0));
        } else if (!deferred_ || in_command_) {
            send_text(l.text->framed());
        } else if (auto const* place = change_lines_ ? change_lines_->shared_place_of(i, *deferred_, io_) : nullptr) {
            if (place->run == open_run_) continue;
            // Queued before it becomes the open run: queueing it closes
            // the one before.
            enqueue(std::make_shared<deferred_run_part>(place->run, place->at));
            open_run_ = place->run;
            open_shared_.store(open_run_.get(), std::memory_order_relaxed);
        } else {
            // A run of its own: one shared with others takes no line of
            // this connection alone.
            bool const shared = open_shared_.load(std::memory_order_relaxed) != nullptr;
            auto run = deferred_->add(io_, shared ? nullptr : open_run_, l.text);
            if (run == open_run_) continue;
            enqueue(run);
            open_run_ = std::move(run);
        }
    }
}

void pennork_sender::child_inserted(trevo::node const& parent, trevo::node const& child) {
    deliver([&] { return pennork_events::child_inserted(parent, child); });
}

void pennork_sender::child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) {
    deliver([&] { return pennork_events::child_removed(parent, child, sibling); });
}

void pennork_sender::child_replaced(trevo::node const& parent, trevo::node const& old_child,
                                    trevo::node const& new_child, trevo::node const&) {
    deliver([&] { return pennork_events::child_replaced(parent, old_child, new_child); });
}

void pennork_sender::child_moved(trevo::node const& new_parent, trevo::node const& child,
                                 trevo::node const& old_parent, std::string const& old_entry_name,
                                 trevo::node const& old_previous_sibling) {
    deliver([&] {
        return pennork_events::child_moved(new_parent, child, old_parent, old_entry_name, old_previous_sibling);
    });
}

void pennork_sender::attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                                       std::string const& new_value) {
    deliver([&] {
        return pennork_events::attribute_changed(n, name, old_value, new_value,
                                                 change_lines_ ? &change_lines_->paths() : nullptr,
                                                 change_lines_ ? &change_lines_->line_blocks() : nullptr);
    });
}

void pennork_sender::text_changed(trevo::node const& text, std::string const&, std::string const&) {
    deliver([&] { return pennork_events::text_changed(text); });
}

} // namespace tollary::plugin::parlex
