#pragma once

#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/core/life_guard.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/protocols/message.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "twiglet/twiglet_sender.hpp"
#include "twiglet/work_in_pieces.hpp"

namespace tollary::plugin::parlex {

// The commands of one twiglet connection: a table from command name to
// handler, run one message at a time under the document lock, with the
// reply built in `reply` and sent after the handler (events the command's
// own changes cause go out first). Nodes are named by reference texts
// (resolve_reference). After every command the connection's sender is
// registered as document listener, or removed, as the client asked
// (events_wanted). A command whose work grows with the tree (a large move,
// a schedule or a flatten of many children, runxml) leaves the rest of it to pieces of
// about a millisecond on the engine's loop (work_later); the connection's
// later messages wait for it, in order. Whatever a command throws, at once
// or in a piece, answers "<id> error <text>", and the next message goes on.
class twiglet_parser {
public:
    using fields_t = std::vector<std::string>;
    using command_handler = std::function<void(fields_t const&)>;

    static constexpr char const* newref_usage = "usage: newref <type:element|text|xml|path> <name/text/xml/path>";

    // The sender is made here, on `loop`, for `doc`.
    twiglet_parser(std::shared_ptr<kerrow::asyncore> const& loop, trevo::document doc);
    virtual ~twiglet_parser();
    twiglet_parser(twiglet_parser const&) = delete;
    twiglet_parser& operator=(twiglet_parser const&) = delete;

    // Run once right after construction; adds a subclass's commands.
    virtual void add_commands();
    // One complete command message. A message without fields, or with an
    // empty id, gets no reply.
    virtual void handle_message(fields_t const& fields);
    // A step of the connection's that is no command (the answer of a
    // `newref xml` built as its bytes came, of a line that could not be
    // read): taken now, or, while a command works in pieces, in its turn
    // behind the messages that wait. Under the document lock.
    using turn_step = std::function<void(twiglet_parser&)>;
    void in_turn(turn_step step);
    // A line whose reading failed (its parser threw): "<id> error <text>",
    // in its turn.
    void message_failed(std::string const& id, std::string const& text);
    // The one answer of a command that failed: "<id> error <text>", the
    // text of what was thrown (that of a failure that is no
    // std::exception says so).
    static kerrow::message error_answer(std::string const& id, std::exception_ptr const& error);

    // The node a reference text names: none for "" and "#", the document
    // node for "#DOCUMENT", the node at an absolute path (the path event
    // is sent first), the implicit reference for "$_", else an entry of the
    // client's references. Throws bad_ref for "$_" while there is no
    // implicit reference and for a text the client does not hold.
    trevo::node resolve_reference(std::string const& text);

    // Registers or removes the sender as document listener to match
    // events_wanted. Under the document lock.
    void synchronize_listener();
    // The connection ended: no more events, and every node the client
    // kept alive is let go.
    void connection_lost();

    std::shared_ptr<twiglet_sender> const& sender() const noexcept { return sender_; }
    trevo::document const& document() const noexcept { return doc_; }
    void set_logger(kerrow::logger_ptr logger) { logger_ = std::move(logger); }
    kerrow::logger_ptr const& logger() const noexcept { return logger_; }
    std::vector<std::string> const& supported_options() const noexcept { return supported_options_; }

    // The reference of the last successful newref ("$_"); empty otherwise.
    std::string implicit_reference;

protected:
    // Throws a runtime error with `usage` unless the message has `count`
    // fields.
    static void expect_fields(fields_t const& fields, std::size_t count, char const* usage);

    std::map<std::string, command_handler> commands;
    std::vector<std::string> supported_options_;
    kerrow::message reply;
    kerrow::message event_message;
    bool events_wanted = true;
    bool listening = false;
    // Set by a handler whose reply is sent later, by other means.
    bool reply_sent_later = false;

    // Work in pieces. A handler that leaves the rest of its command to
    // later sets reply_sent_later and calls work_later with that rest: a
    // piece function, called under the document lock on the engine's loop
    // (run_command_in_pieces), until it answers true once the command is
    // over and answered; it gets the parser to answer through, or null
    // once the parser is gone (the work is still done, unanswered). An
    // exception in a piece (or between pieces), or an end of the pieces
    // with an error of the runner's own, answers "error" and its text, and
    // ends the work. Meanwhile the connection's later messages
    // wait, in order, and run after it. Without a loop the pieces run at
    // once. `id` is the command's.
    using piece_function = command_piece<twiglet_parser>;
    void work_later(std::string const& id, piece_function piece);
    // The same, its first piece once `start` has called the function it is
    // given, from any thread (work done elsewhere, a parse on the pool, is
    // over). When `start` answers false (nothing will call it), the pieces
    // go on as with work_later.
    void work_later_after(std::string const& id, std::function<bool(std::function<void()> go)> const& start,
                          piece_function piece);
    // The engine's loop, while it lives.
    std::shared_ptr<kerrow::asyncore> loop() const { return loop_.lock(); }

private:
    void protocol_command(fields_t const& fields);
    void get_command(fields_t const& fields);
    void getxml_command(fields_t const& fields);
    void set_command(fields_t const& fields);
    void move_command(fields_t const& fields);
    void newref_command(fields_t const& fields);
    void unref_command(fields_t const& fields);
    void list_refed_command(fields_t const& fields);

    // A message, or a step, kept while a command works.
    struct waiting_message {
        fields_t fields;
        turn_step step; // set: a step, not a command
    };

    // One complete command, not waiting (under the document lock). Never
    // throws: what its handler throws is its answer.
    void run_command(fields_t const& fields);
    // The end of the work in pieces: its error answered, then the
    // waiting messages.
    void work_done(std::exception_ptr const& error);
    // Runs the waiting messages in order until one works in pieces.
    void run_waiting();
    // A message that came while a command works: kept for its turn, or the
    // connection dropped once too many wait.
    void wait_for_work(waiting_message message);
    // What a step or a reply's sending threw: logged, the connection goes on.
    void log_failure(char const* what, std::exception_ptr const& error);

    trevo::document doc_;
    std::weak_ptr<kerrow::asyncore> loop_;
    std::shared_ptr<twiglet_sender> sender_;
    kerrow::logger_ptr logger_;
    bool working_ = false;
    bool dropped_ = false;
    std::string work_id_;
    std::deque<waiting_message> waiting_;
    kerrow::life_guard life_; // last: gone first, so no piece reaches the rest
};

} // namespace tollary::plugin::parlex
