#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "kerrow/protocols/message.hpp"
#include "trevo/node_data.hpp"
#include "twiglet/deferred_lines.hpp"
#include "twiglet/pennork_event_lines.hpp"
#include "twiglet/protocol_sender.hpp"
#include "twiglet/shared_line.hpp"

namespace kerrow::xml {
class xml_stream_tree_consumer;
}

namespace tollary::plugin::parlex {

// The outgoing side of a Pennork connection: besides replies, it turns the
// tree changes the event dispatcher forwards into event lines ("*" and the
// change, naming nodes by path, with the XML of new content), and writes
// the feedback line of a finished run. The first event or feedback line of
// a running command is preceded by "<id> begin", so a client can tell the
// changes its own command made; they all come before the command's reply.
//
// The listener callbacks run inside tree changes under the document lock;
// they only read the tree, take snapshots and queue lines. With the
// dispatcher's deferred lines, finished event lines go into a run queued
// as one line and are framed after the work that changed the tree (the
// connection's own command excepted).
class pennork_sender : public protocol_sender {
public:
    using xml_writer_ptr = std::shared_ptr<kerrow::xml::xml_stream_tree_consumer>;

    // XML is written compact until set_xml_form says otherwise.
    explicit pennork_sender(std::shared_ptr<kerrow::asyncore> const& loop);
    ~pennork_sender() override;

    // The form later XML tails are written in: make_xml_writer's.
    void set_xml_form(bool pretty, bool colours);
    xml_writer_ptr const& xml_writer() const noexcept { return xml_writer_; }
    // Where the XML of events is shared with the other connections that
    // take the same form (the event dispatcher's); without one, each event
    // line is made for this connection alone.
    void share_lines(std::shared_ptr<shared_line_table> table) { shared_lines_ = std::move(table); }
    // Where the lines of each change are made once for every connection,
    // and where finished event lines are framed after the work that made
    // them (the event dispatcher's); without them each line is made at
    // once for this connection alone.
    void share_events(std::shared_ptr<pennork_change_lines> changes, std::shared_ptr<deferred_lines> deferred) {
        change_lines_ = std::move(changes);
        deferred_ = std::move(deferred);
    }

    // Set by the connection around each command, on the engine thread
    // under the command's document lock.
    void set_command_id(std::string id) { command_id_ = std::move(id); }
    std::string const& command_id() const noexcept { return command_id_; }
    // Both end the open run of deferred lines: a run shared with other
    // connections takes the next change's line before this connection's
    // turn, which then queues a line of its own ahead of it.
    void set_pending_begin(bool pending) {
        if (pending) line_queued();
        pending_begin_ = pending;
    }
    bool pending_begin() const noexcept { return pending_begin_; }
    // While the connection's own command runs its event lines are queued
    // made, so its reply waits for no framing piece of the loop.
    void set_in_command(bool in) {
        if (in) line_queued();
        in_command_ = in;
    }

    // `m` followed by the XML of `snapshot` down to `depth` (negative: all).
    void send_xml(kerrow::message const& m, trevo::const_node_data_ptr snapshot, int depth);
    void send_xml(std::string prefix, trevo::const_node_data_ptr snapshot, int depth);
    // "* feedback <id> <text>", after the begin line when one is pending.
    void send_feedback(std::string const& feedback_id, std::string const& text);
    // Queues `m` and closes the connection once it has been handed to the
    // connection.
    void send_and_close(kerrow::message const& m);

    void child_inserted(trevo::node const& parent, trevo::node const& child) override;
    void child_removed(trevo::node const& parent, trevo::node const& child, trevo::node const& sibling) override;
    void child_replaced(trevo::node const& parent, trevo::node const& old_child, trevo::node const& new_child,
                        trevo::node const& next_sibling) override;
    void child_moved(trevo::node const& new_parent, trevo::node const& child, trevo::node const& old_parent,
                     std::string const& old_entry_name, trevo::node const& old_previous_sibling) override;
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const& old_value,
                           std::string const& new_value) override;
    void text_changed(trevo::node const& text, std::string const& old_text, std::string const& new_text) override;

    // Its open run of deferred lines takes no more: later lines of the
    // connections that share it are not this one's.
    void events_detached() override;

protected:
    // Whatever is queued after a run of deferred lines ends that run.
    void line_queued() override;

private:
    void write_begin_if_pending();
    // True when every line of the change is a finished one that the run
    // shared by the connections took while it is this connection's open
    // run: it has them already.
    bool in_open_shared_runs(pennork_event_lines const& lines);
    // The lines of the change being notified (shared with the other
    // connections when the dispatcher numbers it), after the begin line
    // when one is pending.
    template <class Make>
    void deliver(Make const& make);
    // An event line: `prefix` followed by the whole XML of `snapshot`, made
    // once for every connection of the same form (shared_line).
    void send_event_xml(std::string const& prefix, trevo::const_node_data_ptr const& snapshot);

    boost::asio::io_context& io_;
    xml_writer_ptr xml_writer_;
    bool pretty_ = false;
    bool colours_ = false;
    std::shared_ptr<shared_line_table> shared_lines_;
    std::shared_ptr<pennork_change_lines> change_lines_;
    std::shared_ptr<deferred_lines> deferred_;
    std::recursive_mutex run_mutex_; // open_run_; held while a run is queued
    std::shared_ptr<deferred_run> open_run_;
    // open_shared_ (protocol_sender's) is open_run_ when that is a shared
    // run, read without run_mutex_ by the thread that notifies.
    std::string command_id_;
    bool pending_begin_ = false;
    bool in_command_ = false;
};

} // namespace tollary::plugin::parlex
