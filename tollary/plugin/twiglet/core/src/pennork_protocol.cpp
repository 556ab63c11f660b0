/*
 * Runs a connection's commands one at a time, under the document lock when there is a document. A
 * message comes as plain fields, as fields with XML text, or as fields whose XML is still being
 * parsed; it runs at once or queues in waiting_ while working_ is set. run_command picks the
 * handler and as_command calls it, turning exceptions into error replies. A handler may leave its
 * work to pieces through work_later, and the end of that work starts the queue again, so commands
 * run in the order they came.
 */
#include "twiglet/pennork_protocol.hpp"

#include <algorithm>
#include <cstdlib>

#include "pennork_texts.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/known_reference_texts.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "twiglet/pennork_event_dispatcher.hpp"
#include "twiglet/pennork_message_accumulator.hpp"
#include "twiglet/pennork_sender.hpp"
#include "twiglet/protocol_builders.hpp"
#include "twiglet/xml_streams.hpp"

namespace tollary::plugin::parlex {

// ---------------------------------------------------------------- errors

pennork_error::pennork_error(std::string code, std::vector<std::string> texts)
    : std::runtime_error(texts.empty() ? code : texts.front()), code_(std::move(code)), texts_(std::move(texts)) {}

// The reply already holds the id and "error". For id 7 and a missing /a the fields end up as 7,
// error, inexistent, /a.
void pennork_error::add_to(kerrow::message& reply) const {
    reply(code_);
    for (auto const& t : texts_) reply(t);
}

inexistent_error::inexistent_error(std::string const& path) : pennork_error("inexistent", {path}) {}

// ---------------------------------------------------------------- protocol

namespace {

// Gives an empty document when there is no engine or no root element; the methods below test for
// that before they lock.
trevo::document document_of(schedule::sequencer const& engine) {
    if (!engine) return {};
    auto const root = engine.element();
    return root ? root->get_document() : trevo::document();
}

} // namespace

pennork_protocol::pennork_protocol(schedule::sequencer const& engine, trevo::node const& handler,
                                   std::shared_ptr<pennork_event_dispatcher> dispatcher, kerrow::logger_ptr logger)
    : parlex_protocol("pennork", engine, handler),
      document_(document_of(engine)),
      dispatcher_(std::move(dispatcher)),
      sender_(std::make_shared<pennork_sender>(engine.shared_asyncore())),
      picture_(pennork_texts::plain_picture()),
      logger_(std::move(logger)) {
    // The dispatcher is optional. Without one the sender shares no lines, and sync_listener merely
    // records the wish.
    if (dispatcher_) {
        sender_->share_lines(dispatcher_->shared_lines());
        sender_->share_events(dispatcher_->change_lines(), dispatcher_->deferred());
    }
    commands_ = {
        {"copy", &pennork_protocol::handle_copy},
        {"delete", &pennork_protocol::handle_delete},
        {"ensure-path", &pennork_protocol::handle_ensure_path},
        {"get", &pennork_protocol::handle_get},
        {"insert", &pennork_protocol::handle_insert},
        {"move", &pennork_protocol::handle_move},
        {"protocol", &pennork_protocol::handle_protocol},
        {"reinitialize", &pennork_protocol::handle_reinitialize},
        {"schedule", &pennork_protocol::handle_schedule},
        {"set", &pennork_protocol::handle_set},
        {"uri", &pennork_protocol::handle_uri},
        {"close", &pennork_protocol::handle_close},
        {"replace", &pennork_protocol::handle_replace},
        {"schedule-xml", &pennork_protocol::handle_schedule_xml_usage},
    };
    // "insert", "replace" and "schedule-xml" stand in both tables. run_command chooses the table
    // by whether parsed XML came with the message, so a new command that takes XML needs an entry
    // here.
    xml_commands_ = {
        {"insert", &pennork_protocol::handle_insert_xml},
        {"replace", &pennork_protocol::handle_replace_xml},
        {"schedule-xml", &pennork_protocol::handle_schedule_xml},
    };
}

// A connection's protocol goes with its connection, on the engine's loop
// or a thread of the connection's, never on one under a lock_wait_stop (a
// gateway actor's, the MOS releaser): the wait for the lock is never given
// up there, so this never throws. The dispatcher lists the sender by its
// address until it is taken off here.
pennork_protocol::~pennork_protocol() {
    if (document_) {
        trevo::document_lock lock(document_);
        events_wanted_ = false;
        sync_listener();
        drop_waiting();
    }
    sender_->close();
}

void pennork_protocol::connection_made() {
    prepare_connection(sender_);
    install_message_parser(std::make_shared<pennork_message_accumulator>(this));
}

void pennork_protocol::connection_lost() {
    // Done before the document lock is taken, so the sender lets go of the transport without
    // waiting for other users of the document.
    sender_->set_transport({});
    if (!document_) return;
    trevo::document_lock lock(document_);
    events_wanted_ = false;
    sync_listener();
}

void pennork_protocol::message_received(fields_t const& fields) { message_taken(fields_t(fields)); }

void pennork_protocol::message_taken(fields_t&& fields) {
    // An empty line has no id to answer to, so it gets no reply.
    if (fields.empty() || (fields.size() == 1 && fields[0].empty())) return;
    dispatch(std::move(fields), {});
}

void pennork_protocol::sync_listener() {
    // events_wanted_ is the wish and listening_ what the dispatcher was last told. Acting on a
    // difference alone keeps the sender from being added twice or removed twice, so callers may
    // call this freely.
    if (events_wanted_ == listening_) return;
    if (dispatcher_) {
        if (events_wanted_)
            dispatcher_->add_sender(sender_.get());
        else
            dispatcher_->remove_sender(sender_.get());
    }
    listening_ = events_wanted_;
}

void pennork_protocol::dispatch(fields_t fields, nodes_t const& xml) {
    std::optional<trevo::document_lock> lock;
    if (document_) lock.emplace(document_);
    // working_ is set while a command's pieces are under way and also while the first waiting
    // message is still being parsed. Running this one now would let it overtake them.
    if (working_) return wait_for_work({std::move(fields), xml, std::nullopt, nullptr});
    run_command(fields, xml);
}

void pennork_protocol::refuse_xml(std::string const& id, std::string const& text) {
    refuse_in_turn(id, "invalid", text);
}

void pennork_protocol::message_failed(std::string const& id, std::string const& text) {
    refuse_in_turn(id, "unspecified", text);
}

// A refusal queues like a command. If command 5 is still working and message 6 is bad, the error
// for 6 goes out after 5 has ended.
void pennork_protocol::refuse_in_turn(std::string const& id, std::string const& code, std::string const& text) {
    std::optional<trevo::document_lock> lock;
    if (document_) lock.emplace(document_);
    if (working_) return wait_for_work({{id}, {}, std::pair(code, text), nullptr});
    send_error(id, code, text);
}

// Shared by the waiting message and the callback of its stream. The result may be read only once
// over is true.
struct pennork_protocol::tail_parse {
    bool over = false; // on the loop, under the lock
    parsed_xml_tail result;
};

void pennork_protocol::xml_message(fields_t fields, std::string tail) {
    // dispatch and refuse_xml take this lock again further down, so the code relies on the lock
    // nesting within one thread.
    std::optional<trevo::document_lock> lock;
    if (document_) lock.emplace(document_);
    parsed_xml_tail const parsed = parse_xml_tail(document_, tail, false);
    if (command_pieces.xml_parsed) command_pieces.xml_parsed();
    if (parsed.failed) return refuse_xml(fields.empty() ? std::string() : fields.front(), parsed.error);
    // The list has one entry here, and that is what makes run_command look in the XML table.
    dispatch(std::move(fields), {parsed.element});
}

void pennork_protocol::xml_message(fields_t fields, std::shared_ptr<xml_tail_stream> stream) {
    std::optional<trevo::document_lock> lock;
    if (document_) lock.emplace(document_);
    schedule::sequencer const e = engine();
    // A stream is ended or abandoned on each way out of this method; otherwise it would keep what
    // it parsed, waiting for more.
    if (dropped_ || !e || !document_) return stream->abandon();
    auto const parse = std::make_shared<tail_parse>();
    // Queued before the parse is over, so the message keeps its place and later ones line up
    // behind it.
    wait_for_work({std::move(fields), {}, std::nullopt, parse});
    // Queuing may itself have passed the limit and dropped the connection.
    if (dropped_) return stream->abandon();
    // With nothing ahead of it, this marks the message as the one waited for, so that tail_parsed
    // knows to start the queue.
    if (!working_) run_waiting();
    // The protocol may be gone when this runs. self is therefore used only after the life flag
    // could be locked, while the document is held by the callback itself.
    stream->end([parse, life = life_.get_flag(), self = this, doc = document_, &io = e.asio()](parsed_xml_tail r) {
        trevo::document_lock lock(doc);
        parse->result = std::move(r);
        parse->over = true;
        auto const alive = life.lock();
        // Nobody takes an element whose message no longer waits (its
        // connection gone or dropped meanwhile).
        if ((!alive || !self->tail_parsed(parse)) && parse->result.element)
            trevo::treeutil::release_in_pieces(std::move(parse->result.element), doc, io);
    });
}

// Returns false when the message has left the queue, which leaves the element to the caller. If
// the message is waiting behind other work, nothing starts here: run_waiting finds the finished
// parse when its turn comes.
bool pennork_protocol::tail_parsed(std::shared_ptr<tail_parse> const& parse) {
    if (std::none_of(waiting_.begin(), waiting_.end(), [&](waiting_message const& m) { return m.parse == parse; }))
        return false;
    if (parse_blocked_ && waiting_.front().parse == parse) {
        parse_blocked_ = false;
        working_ = false;
        run_waiting();
    }
    return true;
}

void pennork_protocol::drop_waiting() {
    // A long tail's element, parsed already, goes in pieces, not at once
    // under the lock.
    if (schedule::sequencer const e = engine())
        for (waiting_message& m : waiting_)
            if (m.parse && m.parse->result.element)
                trevo::treeutil::release_in_pieces(std::move(m.parse->result.element), document_, e.asio());
    // A parse still under way then finds no waiting message in tail_parsed, and its callback lets
    // go of the element.
    waiting_.clear();
}

// With a limit of 3, three messages wait and the fourth empties the queue and closes the
// connection. dropped_ is not taken back here, so nothing queues after that.
void pennork_protocol::wait_for_work(waiting_message message) {
    if (dropped_) return;
    if (waiting_.size() < command_pieces.waiting_at_most) return waiting_.push_back(std::move(message));
    dropped_ = true;
    // A client that goes on sending while its command works must not make
    // the server hold its input without bound.
    drop_waiting();
    auto const t = get_transport();
    if (!t) return;
    if (auto logger = t->get_logger(); logger && logger->should_log(20))
        logger->stream(20) << t->label() << ": dropping the connection: more than " << command_pieces.waiting_at_most
                           << " commands wait for command " << work_id_ << "\n";
    t->lose_connection();
}

void pennork_protocol::run_command(fields_t& fields, nodes_t const& xml, std::vector<trevo::node> const* references) {
    std::optional<trevo::known_reference_texts> known;
    // The references were gathered from this very element, so they are put to use only when it is
    // the single node. known lives until the command returns.
    if (references && xml.size() == 1 && xml.front()) known.emplace(xml.front(), *references);
    std::string const& id = fields.at(0);
    // The id of work it leaves to pieces, also for an end within the call.
    work_id_ = id;
    if (fields.size() == 1) return send_error(id, "syntax", "incomplete command");
    std::string const& name = fields[1];
    handler plain = nullptr;
    xml_handler with_xml = nullptr;
    if (!xml.empty()) {
        auto const it = xml_commands_.find(name);
        if (it == xml_commands_.end()) return send_unspecified_error(id, "not implemented with xml", name);
        with_xml = it->second;
    } else {
        auto const it = commands_.find(name);
        if (it == commands_.end()) return send_error(id, "not_implemented", name);
        plain = it->second;
    }
    // "protocol" sets the subscription itself, so it must not be put back to its old value
    // afterwards; hence the false for that one command.
    bool const begin_due = as_command(id, name != "protocol", true, [&] {
        if (plain)
            (this->*plain)(fields);
        else
            (this->*with_xml)(fields, xml);
    });
    if (working_) {
        work_id_ = id;
        // The handler left work to pieces. Whether a begin line is still owed is carried over to
        // the first of them.
        work_begin_due_ = begin_due;
    }
}

// Runs one command, or one piece of it, with the sender set up for its id. With subscribes set,
// the connection listens for events during the call even if the client asked for "noevents", and
// the earlier wish returns afterwards. Returns whether the begin line is still owed.
bool pennork_protocol::as_command(std::string const& id, bool subscribes, bool begin_due,
                                  std::function<void()> const& work) {
    bool const wanted = events_wanted_;
    if (subscribes) {
        events_wanted_ = true;
        sync_listener();
    }
    sender_->set_command_id(id);
    sender_->set_pending_begin(begin_due);
    sender_->set_in_command(true);
    // Whatever ends the command, the connection's subscription is what it
    // was and no begin line waits for a later change.
    struct restore {
        pennork_protocol& self;
        bool subscribes;
        bool wanted;
        ~restore() {
            self.sender_->set_pending_begin(false);
            self.sender_->set_in_command(false);
            if (!subscribes) return;
            self.events_wanted_ = wanted;
            self.sync_listener();
        }
    } guard{*this, subscribes, wanted};
    try {
        work();
    } catch (pennork_error const& e) {
        kerrow::message reply(id);
        reply("error");
        e.add_to(reply);
        sender_->send(reply);
    } catch (std::exception const& e) {
        // A failure of the tree or of the base library still answers the
        // command, so the client is not left waiting for its id.
        send_error(id, "unspecified", e.what());
    } catch (...) {
        send_error(id, "unspecified", "unknown error");
    }
    // The value is read before guard's destructor runs, which clears the flag.
    return sender_->pending_begin();
}

void pennork_protocol::work_later(piece_function piece, boost::asio::io_context& io,
                                  std::function<bool(kerrow::resume_pieces const&)> start) {
    // Set before the pieces are handed over, so a message that arrives between two of them waits.
    working_ = true;
    run_command_in_pieces(
        io, document_, life_.get_flag(), this, logger_, std::move(piece),
        [](pennork_protocol& self, piece_function& p, piece_deadline until) {
            // Stays true if the piece throws: as_command has then answered with an error, and the
            // work must end and not be called again.
            bool over = true;
            self.work_begin_due_ =
                self.as_command(self.work_id_, true, self.work_begin_due_, [&] { over = p(&self, until); });
            return over;
        },
        [](pennork_protocol& self, std::exception_ptr const& error) {
            // Thrown again inside as_command so that its handlers turn it into the same error
            // reply as a failure within the command.
            if (error)
                self.work_begin_due_ =
                    self.as_command(self.work_id_, true, self.work_begin_due_, [&] { std::rethrow_exception(error); });
            self.work_done();
        },
        std::move(start));
}

void pennork_protocol::work_done() {
    working_ = false;
    run_waiting();
}

// Runs waiting messages until the queue is empty, a command leaves work to pieces, or the first
// message still lacks its parse. The first two conditions are checked anew after each command,
// since a command may set working_.
void pennork_protocol::run_waiting() {
    while (!working_ && !waiting_.empty()) {
        if (waiting_.front().parse && !waiting_.front().parse->over) {
            // parse_blocked_ marks that working_ stands for a parse and not for a command's
            // pieces. Without it tail_parsed could start the queue in the middle of another
            // command.
            working_ = parse_blocked_ = true;
            work_id_ = waiting_.front().fields.at(0);
            return;
        }
        waiting_message next = std::move(waiting_.front());
        // Taken off before it runs, so tail_parsed no longer counts it as waiting.
        waiting_.pop_front();
        if (next.parse) {
            tail_parse& parse = *next.parse;
            // Checked first because a result with an exception has failed set to false and would
            // otherwise be run as a command without an element.
            if (parse.result.exception) {
                auto const t = get_transport();
                auto const logger = t ? t->get_logger() : kerrow::logger_ptr();
                if (logger && logger->should_log(20))
                    logger->stream(20) << (t ? t->label() : std::string("?"))
                                       << ": message parser failed: " << *parse.result.exception << "\n";
                send_error(next.fields.at(0), "unspecified", *parse.result.exception);
            } else if (parse.result.failed) {
                send_error(next.fields.at(0), "invalid", parse.result.error);
            } else {
                // Moved out of the shared parse, so the command holds the element and the stream's
                // callback has none left to release.
                nodes_t const xml{std::move(parse.result.element)};
                run_command(next.fields, xml, parse.result.references ? &*parse.result.references : nullptr);
            }
        } else if (next.refused) {
            send_error(next.fields.at(0), next.refused->first, next.refused->second);
        } else {
            run_command(next.fields, next.xml);
        }
    }
}

void pennork_protocol::reply(fields_t const& fields, std::initializer_list<std::string_view> words) {
    kerrow::message m(fields.at(0));
    for (auto w : words) m.add_field(w);
    sender_->send_text(std::move(m).text());
}

void pennork_protocol::send_error(std::string const& id, std::string const& code, std::string const& text) {
    sender_->send(kerrow::message(id)("error")(code)(text));
}

void pennork_protocol::send_unspecified_error(std::string const& id, std::string const& text,
                                              std::string const& detail) {
    sender_->send(kerrow::message(id)("error")("unspecified")(text)(detail));
}

// Returns an empty node for a path that does not begin with "/", for a missing entry, and for an
// entry that is not an element, such as an attribute.
trevo::node pennork_protocol::find_element(std::string const& path) const {
    if (path.empty() || path.front() != '/' || !document_) return {};
    if (!engine()) return {};
    trevo::node n = trevo::treeutil::get_entry(document_.as_node(), path);
    if (!n || n->type() != trevo::node_types::element_node) return {};
    return n;
}

trevo::node pennork_protocol::require_element(std::string const& path) const {
    trevo::node n = find_element(path);
    // as_command catches this and answers with "inexistent" and the path, so handlers need no
    // check of their own.
    if (!n) throw inexistent_error(path);
    return n;
}

// ---------------------------------------------------------------- connection

void pennork_protocol::handle_protocol(fields_t& f) {
    // Each "protocol" command starts from events on and the plain picture, so options of an
    // earlier one do not carry over for these two. The options begin at f[2], and unknown words
    // are passed over.
    events_wanted_ = true;
    picture_ = pennork_texts::plain_picture();
    for (std::size_t i = 2; i < f.size(); ++i) {
        if (f[i] == "noevents")
            events_wanted_ = false;
        else if (f[i] == "prettycolors")
            picture_ = pennork_texts::coloured_picture();
        else if (f[i] == "xmlscheduling_feedback")
            xmlscheduling_feedback_ = true;
    }
    bool pretty = false;
    bool colours = false;
    for (std::size_t i = 2; i < f.size(); ++i) {
        if (f[i] == "pretty") pretty = true;
        // "prettycolors" implies "pretty": given alone, it sets both flags.
        if (f[i] == "prettycolors") pretty = colours = true;
    }
    sender_->set_xml_form(pretty, colours);
    // Takes effect at once, since as_command leaves the subscription alone for this command.
    sync_listener();
    // The list is the same whatever the client asked for.
    reply(f, {"protocol", "pennork", "noevents", "pretty", "prettycolors", "uri", "xmlscheduling"});
}

void pennork_protocol::handle_close(fields_t& f) {
    if (f.size() != 2) return send_error(f[0], "syntax", "usage: close");
    auto const sayings = pennork_texts::sayings();
    // The C generator's 15-bit range, whatever RAND_MAX this library has.
    int const r = std::rand() % 32768;
    // Scales r to an index and cuts off the fraction. With five sayings 16383 gives 1.99 and so
    // index 1, and 32767 gives index 4.
    auto const index = static_cast<std::size_t>(r / 32767.0 * static_cast<double>(sayings.size() - 1));
    sender_->send_and_close(kerrow::message(f[0])("ok")(sayings[index]));
}

// ---------------------------------------------------------------- builders

std::shared_ptr<pennork_event_dispatcher> make_pennork_event_dispatcher(trevo::document const& doc) {
    return std::make_shared<pennork_event_dispatcher>(doc);
}

std::shared_ptr<parlex_protocol> make_pennork_protocol(schedule::sequencer const& engine, trevo::node const& handler,
                                                       std::shared_ptr<pennork_event_dispatcher> const& dispatcher,
                                                       kerrow::logger_ptr const& logger) {
    return std::make_shared<pennork_protocol>(engine, handler, dispatcher, logger);
}

} // namespace tollary::plugin::parlex
