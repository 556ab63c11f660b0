/*
 * Runs the commands of one client connection against the document and answers each under the id it
 * came with. A message is run at once under the document lock, or queued while an earlier command
 * still works in pieces; when that work ends, the queue is run in order. Handlers fill the shared
 * `reply`, which `run_command` sends, unless they set `reply_sent_later` and send their own.
 * References, events and descriptions go through the sender, which is also the document's listener
 * while events are wanted.
 */
#include "twiglet/twiglet_parser.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/piecewise_release.hpp"
#include "trevo/treeutil/piecewise_walk.hpp"
#include "trevo/treeutil/relations.hpp"
#include "twiglet/clear_status.hpp"
#include "twiglet/command_pieces.hpp"

namespace tollary::plugin::parlex {

namespace {

// Thrown by `expect_fields` as the error text, and so sent to the client as the answer.
constexpr char const* get_usage = "usage: get <id/path> <sibling-count>";
constexpr char const* getxml_usage = "usage: getxml <id/path>";
constexpr char const* set_usage = "usage: set <id/path> <key> <value>";
constexpr char const* move_usage =
    "usage: move <insert-node> <target-parent> <where:before|after|replace|remove|remove_at|position> "
    "<existing-child>";
constexpr char const* unref_usage = "usage: unref <id> <count>";
constexpr char const* list_refed_usage = "usage: list_refed request_type(all, detached)";

// The child at `position`, counting every child from 0; none outside.
trevo::node child_at(trevo::node const& parent, std::int32_t position) {
    if (position < 0) return {};
    trevo::node c(parent->first_child());
    for (std::int32_t i = 0; c && i < position; ++i) c = trevo::node(c->next_sibling());
    return c;
}

// The whole text must be a number in range: "12x", "" and "3000000000" give false and leave `out`
// as it was.
bool read_int32(std::string const& text, std::int32_t& out) {
    try {
        out = boost::lexical_cast<std::int32_t>(text);
        return true;
    } catch (boost::bad_lexical_cast const&) {
        return false;
    }
}

} // namespace

// `sender_` is made from the member `doc_`, the parameter having been moved from, so `doc_` has to
// be declared before it.
twiglet_parser::twiglet_parser(std::shared_ptr<kerrow::asyncore> const& loop, trevo::document doc)
    : doc_(std::move(doc)), loop_(loop), sender_(std::make_shared<twiglet_sender>(loop, doc_)) {
    // The handlers capture `this`, so they are good only for the object at this address.
    auto bind = [this](void (twiglet_parser::*handler)(fields_t const&)) {
        return [this, handler](fields_t const& fields) { (this->*handler)(fields); };
    };
    commands["protocol"] = bind(&twiglet_parser::protocol_command);
    commands["get"] = bind(&twiglet_parser::get_command);
    commands["unref"] = bind(&twiglet_parser::unref_command);
    commands["newref"] = bind(&twiglet_parser::newref_command);
    commands["move"] = bind(&twiglet_parser::move_command);
    commands["getxml"] = bind(&twiglet_parser::getxml_command);
    commands["set"] = bind(&twiglet_parser::set_command);
    commands["list_refed"] = bind(&twiglet_parser::list_refed_command);
    // Sent back in answer to `protocol`. "twiglet", "move_by_index" and "implicit_variable" only
    // announce what the server can do; `protocol_command` has no switch for them.
    supported_options_ = {"twiglet",
                          "noevents",
                          "paths",
                          "move_by_index",
                          "implicit_variable",
                          "replace_events",
                          "move_events",
                          "xml_for_insert_replace",
                          "client_properly_handles_detached_texts"};
}

// A connection's parser goes with its connection, on the engine's loop or
// a thread of the connection's, never on one under a lock_wait_stop (a
// gateway actor's, the MOS releaser): the wait for the lock is never given
// up there, so this never throws.
twiglet_parser::~twiglet_parser() {
    if (doc_) {
        trevo::document_lock lock(doc_);
        // The listener is registered by raw pointer, so it has to be taken off before the sender
        // can go.
        if (listening) doc_->remove_document_listener(sender_.get());
        listening = false;
        sender_->release_references();
        waiting_.clear();
    }
    sender_->close();
}

void twiglet_parser::add_commands() {}

// `count` includes the id and the command name. The throw ends the handler before it touches
// anything, and `run_command` turns it into an error answer.
void twiglet_parser::expect_fields(fields_t const& fields, std::size_t count, char const* usage) {
    if (fields.size() != count) throw std::runtime_error(usage);
}

// The first field is the id, the second the command, the rest its arguments, as in {"7", "get",
// "/a", "3"}. Without an id there is nothing to answer to, so such a message is dropped silently.
void twiglet_parser::handle_message(fields_t const& fields) {
    if (fields.empty() || fields[0].empty()) return;
    trevo::document_lock lock(doc_);
    // Running it now would let its answer overtake that of the command still at work.
    if (working_) return wait_for_work({fields, {}});
    run_command(fields);
}

// Gives a step the same place in the order as a command that came at that moment. A step has no
// id, so a failure is logged and not answered.
void twiglet_parser::in_turn(turn_step step) {
    trevo::document_lock lock(doc_);
    if (working_) return wait_for_work({{}, std::move(step)});
    try {
        step(*this);
    } catch (...) {
        log_failure("a step of the connection", std::current_exception());
    }
}

// Takes its turn like a command, so the error comes after the answers to what was sent earlier.
void twiglet_parser::message_failed(std::string const& id, std::string const& text) {
    if (id.empty()) return;
    in_turn([id, text](twiglet_parser& self) {
        self.sender_->send(kerrow::message(id)("error")(text));
        self.synchronize_listener();
    });
}

kerrow::message twiglet_parser::error_answer(std::string const& id, std::exception_ptr const& error) {
    return kerrow::message(id)("error")(error_text(error));
}

void twiglet_parser::log_failure(char const* what, std::exception_ptr const& error) {
    if (!logger_ || !logger_->should_log(20)) return;
    auto const t = sender_->get_transport();
    logger_->stream(20) << (t ? t->label() : std::string("?")) << ": " << what << " failed: " << error_text(error)
                        << "\n";
}

// Expects at least the id and the document lock held. Nothing thrown by a handler or by the
// sending leaves here, which lets `run_waiting` go on with the next message.
void twiglet_parser::run_command(fields_t const& fields) {
    reply.start(fields[0]);
    reply_sent_later = false;
    if (fields.size() == 1) {
        reply("error")("incomplete command");
    } else if (auto const found = commands.find(fields[1]); found == commands.end()) {
        reply("error")("not implemented")(fields[1]);
    } else {
        try {
            found->second(fields);
        } catch (...) {
            // Whatever the handler had added, and whatever it threw, the
            // command answers in the one form of a failure.
            reply_sent_later = false;
            reply = error_answer(fields[0], std::current_exception());
        }
    }
    try {
        // Skipped when the handler has promised an answer of its own. The flag is cleared at once,
        // as it speaks for this command only.
        if (!reply_sent_later) sender_->send(reply);
        reply_sent_later = false;
        // After the answer, so a client that turns events on has the `protocol` reply handed to
        // the sender before the document starts to report.
        synchronize_listener();
    } catch (...) {
        reply_sent_later = false;
        log_failure("the answer of a command", std::current_exception());
    }
}

void twiglet_parser::work_later(std::string const& id, piece_function piece) {
    work_later_after(id, {}, std::move(piece));
}

// Runs `piece` again and again until it returns true, each time with a moment by which it should
// stop. Until then `working_` makes later messages wait. `piece` has to send the command's answer
// itself, and must cope with a null parser. `start`, if given, decides together with `go` when the
// pieces may begin.
void twiglet_parser::work_later_after(std::string const& id,
                                      std::function<bool(std::function<void()> go)> const& start,
                                      piece_function piece) {
    auto const loop = loop_.lock();
    // With no loop left to come back on, the work is done to its end right here. `working_` stays
    // false, and whatever `piece` throws reaches the caller.
    if (!loop) {
        while (!piece(this, piece_deadline::max())) {
        }
        return;
    }
    // Both stay set until `work_done`; the id is needed there for an error answer, and in
    // `wait_for_work` for the log.
    working_ = true;
    work_id_ = id;
    std::function<bool(kerrow::resume_pieces const&)> waits;
    // `go` may come after the loop has ended (what it waited for let go
    // at the end): then nothing runs.
    if (start)
        waits = [start, weak = loop_](kerrow::resume_pieces const& resume) {
            return start([resume, weak] {
                if (weak.lock()) resume();
            });
        };
    run_command_in_pieces(
        loop->get_io_service(), doc_, life_.get_flag(), this, logger_, std::move(piece),
        [](twiglet_parser& self, piece_function& p, piece_deadline until) { return p(&self, until); },
        [](twiglet_parser& self, std::exception_ptr const& error) { self.work_done(error); }, std::move(waits));
}

// Only a failure is answered here, success having been answered by the piece itself.
void twiglet_parser::work_done(std::exception_ptr const& error) {
    if (error) {
        try {
            sender_->send(error_answer(work_id_, error));
        } catch (...) {
            log_failure("the answer of a command", std::current_exception());
        }
    }
    // Cleared before the queue is run, as `run_waiting` does nothing while it is set.
    working_ = false;
    run_waiting();
}

// Ends when the queue is empty or when one of its commands starts work in pieces. In that case the
// rest stays queued, in order, until the next `work_done`.
void twiglet_parser::run_waiting() {
    while (!working_ && !waiting_.empty()) {
        // Taken out of the queue before it runs, because what runs may itself empty the queue.
        waiting_message next = std::move(waiting_.front());
        waiting_.pop_front();
        // An entry without a step is a command; see the two kinds that `handle_message` and
        // `in_turn` queue.
        if (!next.step) {
            run_command(next.fields);
            continue;
        }
        try {
            next.step(*this);
        } catch (...) {
            log_failure("a step of the connection", std::current_exception());
        }
    }
}

// Queues up to the limit; with a limit of 3, the fourth message drops the connection. From then on
// `dropped_` discards whatever still arrives, so the connection is dropped and logged once.
void twiglet_parser::wait_for_work(waiting_message message) {
    if (dropped_) return;
    if (waiting_.size() < command_pieces.waiting_at_most) return waiting_.push_back(std::move(message));
    dropped_ = true;
    // A client that goes on sending while its command works must not make
    // the server hold its input without bound.
    waiting_.clear();
    auto const t = sender_->get_transport();
    if (!t) return;
    if (logger_ && logger_->should_log(20))
        logger_->stream(20) << t->label() << ": dropping the connection: more than " << command_pieces.waiting_at_most
                            << " commands wait for command " << work_id_ << "\n";
    t->lose_connection();
}

// Brings the registration in line with the wish: `events_wanted` is what the client asked for,
// `listening` what the document knows. When they agree nothing happens, so the sender is not
// registered twice. The lock is taken again here although `handle_message` already holds it on
// this path, so it has to be one that nests.
void twiglet_parser::synchronize_listener() {
    trevo::document_lock lock(doc_);
    if (events_wanted == listening) return;
    if (events_wanted)
        doc_->add_document_listener(sender_.get());
    else
        doc_->remove_document_listener(sender_.get());
    listening = events_wanted;
}

void twiglet_parser::connection_lost() {
    // Done before waiting for the lock, so the sender lets go of the transport even while others
    // hold the document.
    sender_->set_transport({});
    trevo::document_lock lock(doc_);
    // Otherwise a later `synchronize_listener` would register the sender again.
    events_wanted = false;
    if (listening) doc_->remove_document_listener(sender_.get());
    listening = false;
    // Nothing can name these nodes any more: let go of them now rather
    // than whenever the last holder of the connection lets go.
    sender_->release_references();
    implicit_reference.clear();
    waiting_.clear();
}

// Turns the client's name for a node into the node. Null means that the client named nothing, with
// "" or "#", or a path that leads nowhere; a reference that is not known throws `bad_ref` instead.
// Callers must therefore check for null but can leave the throw to `run_command`.
trevo::node twiglet_parser::resolve_reference(std::string const& text) {
    std::string const* t = &text;
    if (text == "$_") {
        // Empty until a `newref` succeeds, and again after one fails.
        if (implicit_reference.empty()) throw bad_ref("$_");
        t = &implicit_reference;
    }
    if (t->empty() || *t == "#") return {};
    if (*t == "#DOCUMENT") return doc_.as_node();
    if ((*t)[0] == '/') {
        trevo::node found = trevo::treeutil::get_entry(doc_.as_node(), *t);
        // Called with the result of the lookup as it is, null included.
        sender_->send_path_event(found);
        return found;
    }
    auto const& refs = sender_->references();
    auto const entry = refs.find(*t);
    if (entry == refs.end()) throw bad_ref(*t);
    return entry->second.node;
}

// ---------------------------------------------------------------- commands

void twiglet_parser::protocol_command(fields_t const& fields) {
    twiglet_event_options& options = sender_->options;
    // Events and paths start afresh with each `protocol`, while the other options are only ever
    // switched on here. Words that match none are passed over. The listener itself is changed by
    // `run_command` after the answer.
    events_wanted = true;
    options.paths = false;
    for (std::size_t i = 2; i < fields.size(); ++i) {
        std::string const& option = fields[i];
        if (option == "noevents")
            events_wanted = false;
        else if (option == "paths")
            options.paths = true;
        else if (option == "replace_events")
            options.replace_events = true;
        else if (option == "move_events")
            options.move_events = true;
        else if (option == "xml_for_insert_replace")
            options.xml_for_insert_replace = true;
        else if (option == "client_properly_handles_detached_texts")
            options.client_properly_handles_detached_texts = true;
    }
    if (!options.client_properly_handles_detached_texts && logger_ && logger_->should_log(30))
        logger_->write(30, "Twiglet client has not specified it can handle detached text events.\n");
    reply("protocol");
    for (auto const& option : supported_options_) reply(option);
}

void twiglet_parser::get_command(fields_t const& fields) {
    expect_fields(fields, 4, get_usage);
    trevo::node n = resolve_reference(fields[2]);
    // A count that is no number throws and is answered as an error, before "ok" is added.
    auto count = boost::lexical_cast<std::uint32_t>(fields[3]);
    reply("ok");
    if (!n) {
        reply("inexistant");
        return;
    }
    // The descriptions are handed to the sender first; the "ok" follows when `run_command` sends
    // the reply.
    sender_->send_sibling_descriptions(n, count);
}

void twiglet_parser::getxml_command(fields_t const& fields) {
    expect_fields(fields, 3, getxml_usage);
    trevo::node const n = resolve_reference(fields[2]);
    reply("ok");
    if (!n) {
        reply("inexistant");
        return;
    }
    sender_->send_xml_event(n, fields[2]);
}

void twiglet_parser::set_command(fields_t const& fields) {
    expect_fields(fields, 5, set_usage);
    trevo::node const n = resolve_reference(fields[2]);
    if (!n) {
        reply("ok")("inexistant");
        return;
    }
    switch (n->type()) {
    case trevo::node_types::element_node:
        // The status of a run is not for the client to write, so the attribute is refused by name.
        if (fields[3] == "status") {
            reply("error")("don't allow to set the status attribute");
            return;
        }
        n->set_attribute(fields[3], fields[4]);
        break;
    // A text node has only its value, so the key in `fields[3]` is not looked at.
    case trevo::node_types::text_node:
        n->value(fields[4]);
        break;
    default:
        reply("error")("can't set value on this node type");
        return;
    }
    reply("ok");
}

void twiglet_parser::move_command(fields_t const& fields) {
    expect_fields(fields, 6, move_usage);
    trevo::node const insert = resolve_reference(fields[2]);
    trevo::node const parent = resolve_reference(fields[3]);
    std::string const& where = fields[4];
    bool const positional = where == "position" || where == "remove_at";
    // For the positional forms the last field is a number, which `resolve_reference` would reject
    // as an unknown reference.
    trevo::node existing;
    if (!positional) existing = resolve_reference(fields[5]);

    // Checked before the parent is known to exist: a child with a parent, named under a null one,
    // is reported as a mismatch.
    if (existing && existing->parent() != parent.get()) {
        reply("error")("parent mismatch");
        return;
    }
    if (!parent) {
        reply("error")("parent inexistant");
        return;
    }
    // Where a node is to be placed and none was named, nothing changes.
    auto nothing_to_place = [&] {
        if (insert) return false;
        reply("ok")("inexistant");
        return true;
    };

    if (where == "before") {
        if (nothing_to_place()) return;
        // Without a named child the node goes before the first one; in an empty parent that is
        // null, which appends it.
        trevo::node const before = existing ? existing : trevo::node(parent->first_child());
        // Equal means the node is to go before itself, so it is in place already.
        if (before != insert) parent->insert_before(insert, before);
    } else if (where == "after") {
        if (nothing_to_place()) return;
        // No named child, or a named last one, gives null and so the end. With children A B C,
        // moving B after A finds B itself as the next sibling, and nothing changes.
        trevo::node const before = existing ? trevo::node(existing->next_sibling()) : trevo::node();
        if (before != insert) parent->insert_before(insert, before);
    } else if (where == "replace") {
        if (!existing) {
            reply("error")("missing ref to replace");
            return;
        }
        if (nothing_to_place()) return;
        // A node put in its own place stays where it is.
        if (existing != insert) parent->replace_child(existing, insert);
    } else if (where == "remove") {
        if (insert) {
            reply("error")("expected no insert-node");
            return;
        }
        if (!existing) {
            reply("ok")("inexistant");
            return;
        }
        parent->remove_child(existing);
    } else if (where == "remove_at" || where == "position") {
        std::int32_t position = 0;
        if (!read_int32(fields[5], position)) {
            reply("error")("expected integer position");
            return;
        }
        // Taken before the insert node leaves its old place.
        trevo::node const at = child_at(parent, position);
        if (where == "remove_at") {
            if (!at) {
                reply("ok")("inexistant");
                return;
            }
            parent->remove_child(at);
        } else {
            if (nothing_to_place()) return;
            // The position counts the children as they were before the move. With A B C, moving A
            // to position 2 finds C and gives B A C. A position that is negative or past the last
            // child finds none, and the node goes to the end.
            if (at != insert) parent->insert_before(insert, at);
        }
    } else {
        reply("error")("bad where")(where);
        return;
    }

    // A node that moves starts afresh: no element below it keeps the
    // status of its last run. A large subtree's status values are emptied
    // about a millisecond at a time after the move, the reply once all are
    // (a node taken out of the subtree meanwhile keeps its own).
    if (insert && trevo::treeutil::count_descendants(insert.get(), command_pieces.move_at_once + 1) >
                      command_pieces.move_at_once) {
        // Shared because the piece is kept in a copyable function, and the walk must keep its
        // place from one call to the next.
        auto const walk = std::make_shared<trevo::treeutil::piecewise_walk>(insert);
        reply_sent_later = true;
        // The id is copied, as `fields` need not outlive this call. If the parser is gone the
        // clearing still goes on to its end, and only the answer is left out.
        work_later(fields[0], [walk, id = fields[0]](twiglet_parser* answer_to, piece_deadline until) {
            if (!clear_status_until(*walk, until)) return false;
            if (answer_to) answer_to->sender_->send(kerrow::message(id)("ok"));
            return true;
        });
        return;
    }
    if (insert) clear_status(insert);
    reply("ok");
}

void twiglet_parser::newref_command(fields_t const& fields) {
    // Emptied before anything is checked, so that a newref that fails
    // leaves no "$_"; a path based on "$_" is based on the one before.
    std::string const previous_implicit = std::exchange(implicit_reference, std::string());
    // Checked after the exchange above, so even a wrong number of fields empties "$_".
    expect_fields(fields, 4, newref_usage);
    std::string const& type = fields[2];
    std::string const& argument = fields[3];
    trevo::node n;
    if (type == "element") {
        n = doc_->create_element(argument);
    } else if (type == "text") {
        n = doc_->create_text_node(argument);
    } else if (type == "path") {
        if (argument.empty()) {
            reply("error")("empty path");
            return;
        }
        trevo::node base;
        std::string path;
        // A leading slash starts at the document. Otherwise the text up to the first slash names
        // the base: "r5/a/b" is the path "a/b" below the reference "r5".
        if (argument[0] == '/') {
            base = doc_.as_node();
            path = argument;
        } else {
            auto const slash = argument.find('/');
            // There must be something after the slash, so both "r5" and "r5/" are refused.
            if (slash == std::string::npos || slash + 1 == argument.size()) {
                reply("error")("invalid path")(argument);
                return;
            }
            std::string const base_text = argument.substr(0, slash);
            if (base_text == "$_") {
                // Put back just for this lookup, since `resolve_reference` reads the member. It is
                // cleared again on both ways out, so a failure further down leaves no "$_".
                implicit_reference = previous_implicit;
                try {
                    base = resolve_reference(base_text);
                } catch (...) {
                    implicit_reference.clear();
                    throw;
                }
                implicit_reference.clear();
            } else {
                base = resolve_reference(base_text);
            }
            // "#/a" ends here: "#" is a valid way to name no node, but nothing can be based on it.
            if (!base) {
                reply("error")("invalid base node")(base_text);
                return;
            }
            path = argument.substr(slash + 1);
        }
        n = trevo::treeutil::acquire_entry(base, path);
        if (!n) {
            reply("error")("invalid path");
            return;
        }
    } else {
        reply("error")("bad type")(type);
        return;
    }
    // Adds its part to `reply`, so no "ok" is added here. Only now, with every check passed, does
    // "$_" get a value again.
    sender_->report_new_reference(n, reply);
    implicit_reference = sender_->last_reference;
}

// Gives back `count` uses of a reference at once; zero is allowed, a negative count is not.
void twiglet_parser::unref_command(fields_t const& fields) {
    expect_fields(fields, 4, unref_usage);
    std::int32_t count = 0;
    if (!read_int32(fields[3], count) || count < 0) {
        reply("error")("bad unref count");
        return;
    }
    std::optional<std::int32_t> const remaining = sender_->give_back(fields[2], count);
    if (!remaining) {
        reply("error")("bad ref");
        return;
    }
    event_message.start("*")("unref")(fields[2])(std::to_string(*remaining));
    // Sent at once, so the event with the remaining count comes before the "ok" that `run_command`
    // sends.
    sender_->send(event_message);
    reply("ok");
}

void twiglet_parser::list_refed_command(fields_t const& fields) {
    expect_fields(fields, 3, list_refed_usage);
    std::string const& type = fields[2];
    using request = twiglet_sender::listing_request;
    // An unknown type returns before anything is listed, so the client gets either the listing or
    // an error.
    request what = request::all;
    if (type == "detached")
        what = request::detached;
    else if (type == "kept_alive")
        what = request::kept_alive;
    else if (type != "all") {
        reply("error")("request type '" + type + "' unknown");
        return;
    }
    // The lines go in pieces at the client's pace, as the references
    // stand now.
    sender_->send_reference_listing(what);
    reply("ok");
}

} // namespace tollary::plugin::parlex
