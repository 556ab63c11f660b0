#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "kerrow/core/life_guard.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/message.hpp"
#include "sequencer/children_in_pieces.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "twiglet/command_pieces.hpp"
#include "twiglet/parlex_protocol.hpp"
#include "twiglet/work_in_pieces.hpp"

namespace tollary::plugin::parlex {

class pennork_event_dispatcher;
class pennork_sender;
class xml_tail_stream;

// A command's failure that becomes its error reply: "error", the code
// (inexistent, invalid, not_allowed, not_implemented, syntax, unspecified),
// then the text fields.
class pennork_error : public std::runtime_error {
public:
    pennork_error(std::string code, std::vector<std::string> texts);
    std::string const& code() const noexcept { return code_; }
    std::vector<std::string> const& texts() const noexcept { return texts_; }
    // Appends the code and the texts.
    void add_to(kerrow::message& reply) const;

private:
    std::string code_;
    std::vector<std::string> texts_;
};

// No element at the path (the path is its one text).
class inexistent_error : public pennork_error {
public:
    explicit inexistent_error(std::string const& path);
};

// The byte rules of names and texts that `set attribute` checks.
bool is_valid_xml_name(std::string_view name) noexcept;
bool is_valid_xml_text(std::string_view text) noexcept;
// A whole decimal int as `get` reads its depth: an optional sign, then
// digits only, within range (what boost::lexical_cast<int> takes).
std::optional<int> parse_int_field(std::string_view text) noexcept;

// The path-based control protocol of a connection whose first line chose
// Pennork. Each message is one command of the tables below, run under
// the document lock from its dispatch until its reply is queued; while it
// runs the connection is subscribed to tree events, so the changes it
// makes reach its client (after "<id> begin") before its reply, whatever
// the client chose with "noevents".
class pennork_protocol : public parlex_protocol {
public:
    using fields_t = std::vector<std::string>;
    using nodes_t = std::vector<trevo::node>;

    pennork_protocol(schedule::sequencer const& engine, trevo::node const& handler,
                     std::shared_ptr<pennork_event_dispatcher> dispatcher, kerrow::logger_ptr logger);
    ~pennork_protocol() override;

    void connection_made() override;
    void connection_lost() override;
    void message_received(fields_t const& fields) override;
    // Its fields moved on: a long `set text` goes into the tree uncopied.
    void message_taken(fields_t&& fields) override;

    // Handles one complete message; `xml` holds the elements its XML tail
    // was built into (none for a plain message).
    void dispatch(fields_t fields, nodes_t const& xml);

    // A message whose XML tail has come whole. Short (`tail`, its bytes):
    // parsed at once under the document lock. Long (`stream`, parsing on
    // the engine's thread pool, off the loop and the lock, its references
    // found there too): the connection's later messages wait for it. Then
    // the message is dispatched, or refused "invalid" with the parser's
    // text, in its turn.
    void xml_message(fields_t fields, std::string tail);
    void xml_message(fields_t fields, std::shared_ptr<xml_tail_stream> stream);

    // A message whose XML tail did not parse: answered "invalid" with the
    // parser's text, in its turn among the connection's commands.
    void refuse_xml(std::string const& id, std::string const& text);
    // A message whose reading failed otherwise (its parser threw):
    // answered "unspecified" with what was thrown, in its turn.
    void message_failed(std::string const& id, std::string const& text) override;

    void send_error(std::string const& id, std::string const& code, std::string const& text);
    void send_unspecified_error(std::string const& id, std::string const& text, std::string const& detail);

    trevo::document const& document() const noexcept { return document_; }
    std::shared_ptr<pennork_sender> const& sender() const noexcept { return sender_; }
    bool events_wanted() const noexcept { return events_wanted_; }
    bool xmlscheduling_feedback() const noexcept { return xmlscheduling_feedback_; }

private:
    using handler = void (pennork_protocol::*)(fields_t&);
    using xml_handler = void (pennork_protocol::*)(fields_t const&, nodes_t const&);

    void reply(fields_t const& fields, std::initializer_list<std::string_view> words);
    // `references`, when given: those below the one element of `xml`, for
    // its insertion to take instead of walking it.
    void run_command(fields_t& fields, nodes_t const& xml, std::vector<trevo::node> const* references = nullptr);
    // Runs `work` as a part of command `id`: the connection subscribed to
    // tree events (when `subscribes`), its begin line due before the
    // first change while `begin_due`; an exception becomes the command's
    // error reply. Returns whether the begin line is still due.
    bool as_command(std::string const& id, bool subscribes, bool begin_due, std::function<void()> const& work);

    // Work in pieces. A handler that leaves the rest of its command to
    // later calls work_later with that rest: a piece function, called
    // under the document lock as a part of the command (its changes reach
    // the client after the begin line) on `io` (the engine's loop,
    // run_command_in_pieces), true once the command is over and answered;
    // it gets the protocol to answer through, or null once the
    // connection's protocol is gone (the work is still done, unanswered).
    // With `start`, the pieces wait until what it is given is called
    // (work off the loop is over). What a piece throws, or what is thrown
    // between pieces, is the command's error reply. Meanwhile the
    // connection's later messages wait, in order, and run after it.
    using piece_function = command_piece<pennork_protocol>;
    void work_later(piece_function piece, boost::asio::io_context& io,
                    std::function<bool(kerrow::resume_pieces const& go)> start = {});
    void work_done();
    // Runs the waiting messages in order until one works in pieces or
    // waits for its parse.
    void run_waiting();
    // A long tail's parse, its result set on the loop when it is over; the
    // message's turn comes when it is the first waiting. False when the
    // message no longer waits.
    struct tail_parse;
    bool tail_parsed(std::shared_ptr<tail_parse> const& parse);

    void sync_listener();
    trevo::node find_element(std::string const& path) const;
    trevo::node require_element(std::string const& path) const;

    // Connection
    void handle_protocol(fields_t& f);
    void handle_close(fields_t& f);
    // Tree
    void handle_get(fields_t& f);
    void handle_set(fields_t& f);
    void set_attribute_command(fields_t& f);
    void set_text_command(fields_t& f);
    void handle_delete(fields_t& f);
    // What a command took out of the tree goes behind its reply, a large
    // subtree in pieces on the loop; the reply is written first (telling a
    // large subtree from a small one held it about 0.1 ms).
    void release_behind_reply(trevo::node taken_out);
    void handle_ensure_path(fields_t& f);
    // Structure
    void handle_insert(fields_t& f);
    void handle_insert_xml(fields_t const& f, nodes_t const& xml);
    void insert_root(fields_t const& f, trevo::node const& element);
    void insert_first_last(trevo::node const& parent, fields_t const& f, trevo::node const& element);
    void insert_before_after(trevo::node const& parent, fields_t const& f, trevo::node const& element);
    void handle_replace(fields_t& f);
    void handle_replace_xml(fields_t const& f, nodes_t const& xml);
    void handle_copy(fields_t& f);
    void handle_move(fields_t& f);
    // Engine
    void handle_schedule(fields_t& f);
    void handle_schedule_xml(fields_t const& f, nodes_t const& xml);
    void handle_schedule_xml_usage(fields_t& f);
    // Schedules the children `pieces` leaves, then sends `answer`: the
    // children of an entry of more than schedule_at_once of them about a
    // millisecond at a time on `io` (the engine's loop), else at once.
    void schedule_then_answer(std::optional<schedule::children_in_pieces> pieces, std::size_t children,
                              kerrow::message answer, boost::asio::io_context& io);
    void handle_uri(fields_t& f);
    void handle_reinitialize(fields_t& f);

    trevo::document document_;
    std::map<std::string, handler, std::less<>> commands_;
    std::map<std::string, xml_handler, std::less<>> xml_commands_;
    std::shared_ptr<pennork_event_dispatcher> dispatcher_;
    std::shared_ptr<pennork_sender> sender_;
    bool events_wanted_ = false;
    bool listening_ = false;
    std::string_view picture_;
    bool xmlscheduling_feedback_ = false;
    kerrow::logger_ptr logger_;
    // The command at work in pieces, and what waits for it.
    struct waiting_message {
        fields_t fields;
        nodes_t xml;
        // An error answer in its turn (a refused XML tail, a failed read):
        // the code and the text.
        std::optional<std::pair<std::string, std::string>> refused;
        std::shared_ptr<tail_parse> parse;  // a tail parsed off the loop: its turn waits for it
    };
    void wait_for_work(waiting_message message);
    // Lets go of the waiting messages (document lock held).
    void drop_waiting();
    // An error answer to `id` now, or in its turn while a command works.
    void refuse_in_turn(std::string const& id, std::string const& code, std::string const& text);
    bool working_ = false;
    bool parse_blocked_ = false; // working_ only because the first waiting message's parse is not over
    bool dropped_ = false;       // too much waited: the connection is closing
    std::string work_id_;
    bool work_begin_due_ = false;
    std::deque<waiting_message> waiting_;
    kerrow::life_guard life_; // last: gone first, so no piece reaches the rest
};

} // namespace tollary::plugin::parlex
