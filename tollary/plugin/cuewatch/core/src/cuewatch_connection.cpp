/*
 * Serves one peer: reads its bytes, splits them into lines, runs these as commands through the
 * engine and writes the replies. Data goes from read_more through the splitter into lines_, which
 * take_turn works off in order, a limited number per turn; reading resumes once lines_ is empty. A
 * line without a timecode is dispatched at once, while one with a timecode holds up the lines
 * behind it until the clock offset is known. Flags such as handling_ and turn_posted_ keep it to
 * one chain of turns. Callbacks hold the connection weakly, and end() takes it out of the
 * listener's owning set.
 */
#include "cuewatch/cuewatch_connection.hpp"

#include <boost/asio/write.hpp>

#include "cuewatch/cuewatch.hpp"
#include "element_library/command_dispatcher.hpp"
#include "element_library/element_collection.hpp"
#include "element_library/errors.hpp"
#include "element_library/finds_in_pieces.hpp"
#include "element_library/generic_element.hpp"
#include "element_library/handler_collection.hpp"
#include "element_library/timecode_offset_provider.hpp"
#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "kerrow/time/clock.hpp"
#include "kerrow/time/time.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

namespace tu = trevo::treeutil;
namespace asio = boost::asio;
namespace protocol = cuewatch_protocol;

// The level of the lines every command writes (received, scheduled).
constexpr int detail_level = 60;

// Peer bytes in a log line: printable ASCII as it is, the rest escaped.
std::string for_log(std::string_view text) { return kerrow::escaped_for_log(text); }

std::string without_line_ends(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

std::string profile_path_of(trevo::node const& handler) {
    return tu::simple_flatten(tu::find_child_element(handler, "profile_path"));
}

} // namespace

// Held by the item of one line: when the last item of the line is gone,
// the line's work in the engine is done.
class cuewatch_engine_work : public schedule::item_data {
public:
    explicit cuewatch_engine_work(std::weak_ptr<cuewatch_connection> c) : connection_(std::move(c)) {}
    ~cuewatch_engine_work() override {
        // Held weakly, so an item that outlives the connection does not keep it alive. While the
        // connection itself is being destroyed, lock() gives nothing and no call reaches it.
        if (auto const c = connection_.lock()) c->engine_work_done();
    }

private:
    std::weak_ptr<cuewatch_connection> connection_;
};

std::string endpoint_text(asio::ip::tcp::endpoint const& e) {
    return e.address().to_string() + ":" + std::to_string(e.port());
}

cuewatch_connection::cuewatch_connection(std::shared_ptr<cuewatch_listener> const& listener)
    : listener_(listener),
      logger_(listener->logger),
      engine_(listener->engine),
      socket_(listener->io),
      handler_(listener->handler),
      reply_text_(listener->reply_text) {
    // Without an engine timer_ stays null. start() checks that and ends the connection, so
    // execute_now can use timer_ without looking.
    if (schedule::sequencer const engine = engine_.lock()) timer_ = engine.get_timer();
}

cuewatch_connection::~cuewatch_connection() {
    // start() gives peer_ a text, so an empty one means the connection was never started, such as
    // one still waiting in an accept; its socket just closes with the object.
    if (peer_.empty() || !socket_.is_open()) return;
    boost::system::error_code ec;
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    if (ec && ec != asio::error::not_connected && logger_ && logger_->should_log(30))
        logger_->write(30, "Socket Error during shutdown. " + ec.message() + "\n");
    socket_.close(ec);
    if (ec && logger_ && logger_->should_log(30)) logger_->write(30, "Socket Error during close. " + ec.message() + "\n");
}

void cuewatch_connection::start() {
    boost::system::error_code ec;
    asio::ip::tcp::endpoint const remote = socket_.remote_endpoint(ec);
    peer_ = ec ? std::string("(unknown)") : endpoint_text(remote);
    schedule::sequencer const engine = engine_.lock();
    if (!engine || !timer_) return end();
    {
        trevo::document_lock const lock(handler_->get_document());
        context_ = engine.create_context(handler_);
        try {
            collection_ = create_handler_element_collection(handler_, nullptr, logger_);
            dispatcher_ = std::make_unique<command_dispatcher>(handler_, collection_);
        } catch (element_collection_error const& e) {
            // The connection stays open although dispatcher_ is null: parse() answers its lines
            // with an error before execute_command could use the pointer.
            invalid_configuration_ = true;
            if (logger_ && logger_->should_log(30))
                logger_->write(30, std::string("cuewatch: element_collection error: ") + e.what() +
                                       ", received commands will not execute.\n" + "Problem from IP: " + peer_ + "\n");
            handler_->set_attribute("status", "error: Element_collection not found");
        }
    }
    // The index of the ids read in pieces from now: a line's lookup before
    // it is read would read all of it in its one hold of the lock. Lines
    // wait for it (and so does the reading, behind them).
    std::weak_ptr<cuewatch_connection> const weak = weak_from_this();
    if (auto const listener = listener_.lock())
        prepare_finds_in_pieces(
            collection_, handler_->get_document(), listener->io,
            [weak] {
                auto const self = weak.lock();
                if (!self) return;
                // When this is called at once, lines_ is still empty and no turn is posted. When
                // it is called later, lines may already have stopped in take_turn, and they need
                // this to start them again.
                self->finds_ready_ = true;
                // Called at once from here, or on the loop after the last piece.
                if (!self->handling_ && !self->turn_posted_ && !self->ended_ && !self->lines_.empty())
                    self->post_turn();
            },
            logger_);
    else
        finds_ready_ = true;
    read_more();
}

// Keeps to one read at a time and is where a busy peer is slowed: while this returns early, unread
// bytes stay in the socket. Whoever clears one of the blocks has to lead back here: the end of a
// turn, a finished write, or engine_work_done through a posted turn. output_ leaves out the bytes
// already being written.
void cuewatch_connection::read_more() {
    if (reading_ || ended_ || peer_ended_ || output_.size() >= max_pending_output) return;
    // Lines still to be handled, or too many in the engine: the peer waits.
    if (!lines_.empty() || in_engine_ >= max_lines_in_engine) return;
    reading_ = true;
    std::weak_ptr<cuewatch_connection> const weak = weak_from_this();
    socket_.async_read_some(asio::buffer(input_), [weak](boost::system::error_code const& ec, std::size_t n) {
        auto const self = weak.lock();
        if (!self) return;
        self->reading_ = false;
        if (ec == asio::error::operation_aborted) return;
        if (ec == asio::error::eof) {
            // What came before the end is still answered.
            self->peer_ended_ = true;
            self->handle_lines();
            return;
        }
        if (ec) return self->end();
        std::vector<protocol::line_splitter::event> events;
        self->splitter_.feed(std::string_view(self->input_.data(), n), events);
        for (auto& e : events) self->lines_.push_back(std::move(e));
        self->handle_lines();
    });
}

void cuewatch_connection::handle_lines() {
    // A turn that is running or posted takes up the new lines itself; a second chain beside it
    // would break the rule of one at a time.
    if (handling_ || turn_posted_) return;
    start_turns(true);
}

void cuewatch_connection::post_turn() { start_turns(false); }

void cuewatch_connection::start_turns(bool now) {
    auto const listener = listener_.lock();
    if (!listener) return;
    // Set before the chain starts: were the chain to finish inside the call below, over would
    // clear the flag first, and setting it afterwards would block all later turns.
    turn_posted_ = true;
    kerrow::pieces_of how{.what = "a cuewatch connection's lines",
                          .sizes = &cuewatch_turns,
                          .owner = kerrow::owned_by(weak_from_this()),
                          .logger = logger_};
    // `this` lives while a turn runs: its owner is held then. The end may
    // come after it went (the chain dropped): it looks.
    auto turn = [this](kerrow::piece& p) { return take_turn(p); };
    auto over = [this, alive = weak_from_this()](std::exception_ptr const& error) {
        if (alive.expired()) return;
        turn_posted_ = false;
        // take_turn does not reset handling_ when a line throws, so it is done here.
        handling_ = false;
        // The line that threw is gone: the others go on, in a turn of
        // their own. Dropped (the loop gone), nothing goes on.
        if (error && !ended_ && !kerrow::is_pieces_dropped(error)) post_turn();
    };
    if (now)
        kerrow::run_in_pieces(listener->io, std::move(how), std::move(turn), std::move(over));
    else
        kerrow::post_in_pieces(listener->io, std::move(how), std::move(turn), std::move(over));
}

// Returns false to be called again for more lines, and true when this chain is over. Over does not
// mean that no lines are left: they may be waiting for the index, for an offset or for room in the
// engine, and a new chain takes them up once that is cleared.
bool cuewatch_connection::take_turn(kerrow::piece const& p) {
    handling_ = true;
    std::size_t handled = 0;
    kerrow::timedelta const turn_end = monotonic_now() + turn_budget;
    while (!ended_ && finds_ready_ && !waiting_for_offset_ && !lines_.empty() && in_engine_ < max_lines_in_engine) {
        // The count is compared before it goes up: with a limit of 3 the tests see 0, 1, 2 and 3,
        // so three lines are handled and the fourth stays queued. The time limits apply from the
        // second line on, so a turn that starts late still gets one line done.
        if (handled++ == max_lines_per_turn || (handled > 1 && (monotonic_now() >= turn_end || p.time_up()))) {
            handling_ = false;
            return false;
        }
        // Taken off the queue before it is handled, so a line that throws is not tried again.
        protocol::line_splitter::event const e = std::move(lines_.front());
        lines_.pop_front();
        handle_event(e);
    }
    handling_ = false;
    if (ended_ || waiting_for_offset_) return true;
    // Taken up again when a line's work in the engine is done, or the
    // finds are ready.
    if (!lines_.empty()) return true;
    if (peer_ended_)
        finish_if_done();
    else
        read_more();
    return true;
}

// Called by execute_now alone: a line with a timecode is not counted, so items waiting for a
// distant moment do not use up the limit.
void cuewatch_connection::count_in_engine(schedule::item const& run) {
    ++in_engine_;
    run.set_actor_data(std::make_shared<cuewatch_engine_work>(weak_from_this()));
}

// Only the step down from the full limit posts a turn, as that is when lines or reading can have
// been held up by it: with a limit of 8, going from 8 to 7 posts one and from 7 to 6 does not.
// With lines_ empty, the posted turn goes straight back to reading.
void cuewatch_connection::engine_work_done() {
    if (in_engine_ > 0) --in_engine_;
    // Inside the loop of handle_lines (a line that made no item) the loop
    // goes on by itself; otherwise this runs where the engine lets go of
    // an item, and the lines go on in a turn of their own.
    if (!handling_ && !turn_posted_ && !ended_ && in_engine_ == max_lines_in_engine - 1) post_turn();
}

void cuewatch_connection::handle_event(protocol::line_splitter::event const& e) {
    if (e.kind == protocol::line_splitter::event::too_long) {
        reject("Line too long", "too long");
        return;
    }
    std::optional<protocol::command_line> const c = parse(e.text);
    if (!c) return;
    if (c->has_timecode)
        execute_at_timecode(*c);
    else
        execute_now(*c);
}

std::optional<protocol::command_line> cuewatch_connection::parse(std::string const& line) {
    if (invalid_configuration_) {
        send_error("Invalid element_collection configuration! Received commands will not execute.");
        return std::nullopt;
    }
    protocol::parse_result result = protocol::parse_command_line(line);
    // A refused line is reported with the others of its run (log_problem),
    // never line by line.
    if (!result.line) {
        reject(result.error, "refused line");
        return std::nullopt;
    }
    // Routine lines are detail: at the default level a flood shows only its
    // paced problem lines.
    if (logger_ && logger_->should_log(detail_level))
        logger_->write(detail_level, "cuewatch: received: " + for_log(line) + "\n");
    return std::move(result.line);
}

// Prefers the engine's own clock, so the paced problem lines and the turn budget follow its time,
// and falls back to the system clock when there is no timer or its base is not a clock. Should the
// engine's clock stand still, the line count in take_turn still ends a turn.
kerrow::timedelta cuewatch_connection::monotonic_now() const {
    std::shared_ptr<kerrow::timer> const base = timer_ ? timer_->base_timer() : nullptr;
    if (auto const clock = std::dynamic_pointer_cast<kerrow::clock>(base)) return clock->monotonic();
    return kerrow::get_system_clock()->monotonic();
}

void cuewatch_connection::log_problem(int level, std::string const& message, std::string const& kind) {
    if (!logger_ || !logger_->should_log(level)) return;
    // One limiter per kind, made the first time that kind occurs. The key is the fixed kind and
    // not the message, so ids and other peer text in messages cannot add entries to the map.
    auto& limiter = problems_.try_emplace(kind, kerrow::timedelta::seconds(1)).first->second;
    std::uint64_t held = 0;
    if (!limiter.admit(kind, monotonic_now(), held)) return;
    std::string text = "cuewatch: " + for_log(message) + "\n" + "Problem from IP: " + peer_;
    if (held > 0) text += " (" + std::to_string(held) + " more of this kind since the last report)";
    logger_->write(level, text + "\n");
}

// Reports what the limiters still hold back when the connection ends, since no later problem line
// will carry those counts.
void cuewatch_connection::flush_problem_counts() {
    for (auto const& [kind, limiter] : problems_) {
        if (limiter.held_back() == 0 || !logger_ || !logger_->should_log(30)) continue;
        logger_->write(30, "cuewatch: " + std::to_string(limiter.held_back()) + " more problems (" + kind +
                               ") since the last report\nProblem from IP: " + peer_ + "\n");
    }
    problems_.clear();
}

void cuewatch_connection::reject(std::string const& message, std::string const& kind) {
    log_problem(30, message, kind);
    send_error(message);
    if (auto const l = listener_.lock()) l->set_status("error: " + message);
}

void cuewatch_connection::execute_now(protocol::command_line const& c) {
    trevo::document_lock const lock(handler_->get_document());
    // Declared after the lock, so it goes before the lock is released. If the dispatch kept no
    // copy, engine_work_done runs inside this line's turn, where handling_ keeps it from posting
    // another.
    schedule::item const run(context_, handler_);
    count_in_engine(run);
    execute_command(run_context{run, profile_path_of(handler_)}, c.id, c.command, timer_->now());
}

void cuewatch_connection::execute_command(run_context const& context, std::string const& id,
                                          std::string const& command, schedule::moment const& when) {
    trevo::document_lock const lock(handler_->get_document());
    auto const listener = listener_.lock();
    auto status = [&](std::string const& text) {
        if (listener) listener->set_status(text);
    };
    try {
        dispatcher_->dispatch(context, id, protocol::translate_command(command), when);
        if (logger_ && logger_->should_log(detail_level)) logger_->write(detail_level, "scheduled\n");
        status("listening");
        if (!reply_text_.empty()) send(reply_text_ + "\n");
    } catch (invalid_element const& e) {
        // Handlers are tried in order: the one for std::exception stays last, so that these errors
        // are answered with the id and not with raw exception text.
        log_problem(30, *e.what() ? e.what() : "Unknown exception", "invalid element");
        status("error: Received invalid element");
        send_error("Received invalid element with ID: " + id);
    } catch (element_collection_error const& e) {
        log_problem(30, *e.what() ? e.what() : "Unknown exception", "invalid id");
        status("error: Received invalid ID");
        send_error("Received invalid ID: " + id);
    } catch (std::exception const& e) {
        // Whatever else the run raises fails this line only.
        std::string const message = without_line_ends(e.what());
        log_problem(20, message, "command failed");
        status("error: " + message);
        send_error(message);
    }
}

void cuewatch_connection::execute_at_timecode(protocol::command_line const& c) {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    trevo::document_lock const lock(handler_->get_document());
    schedule::item const request(context_, handler_);
    std::string const profile_text = profile_path_of(handler_);
    // An empty path leaves profile a null node; otherwise the path is resolved from "/" and not
    // from the handler.
    trevo::node const profile = profile_text.empty() ? trevo::node() : tu::get_entry(tu::get_entry(handler_, "/"), profile_text);
    trevo::node element;
    try {
        element = collection_->get_element(c.id)->get_node();
    } catch (element_collection_error const& e) {
        log_problem(30, *e.what() ? e.what() : "Unknown exception", "invalid id");
        if (auto const l = listener_.lock()) l->set_status("error: Received invalid ID");
        send_error("Received invalid ID: " + c.id);
        return;
    }
    if (auto const reason = element_scheduling::read_plexo_timecode_settings(request, profile, element)) {
        reject("Invalid playout for timecode scheduling: " + *reason, "playout");
        return;
    }
    auto const provider = element_scheduling::create_timecode_offset_provider(
        engine, element, profile, static_cast<double>(c.frame_rate), c.command, logger_);
    // Set before the request, since the answer may come inside get_tc_offset: timecode_done then
    // clears the flag, and setting it afterwards would stop the lines for good.
    waiting_for_offset_ = true;
    // Exactly one of the two ends the wait, once.
    auto const answered = std::make_shared<bool>(false);
    std::weak_ptr<cuewatch_connection> const weak = weak_from_this();
    std::string const profile_path = tu::path(profile);
    // The success callback keeps its own copies of the command and the item, because the offset
    // may come after this call has returned and its line is gone.
    provider->get_tc_offset(
        request,
        [weak, answered, request, c, profile_path](kerrow::timedelta offset) {
            if (*answered) return;
            *answered = true;
            auto const self = weak.lock();
            if (!self) return;
            schedule::sequencer const engine = self->engine_.lock();
            if (!engine) return;
            trevo::document_lock const lock(self->handler_->get_document());
            try {
                kerrow::time const now = self->timer_->now().system();
                schedule::item const at = element_scheduling::schedule_item_at(engine, now, c.location, offset, request);
                kerrow::time const when = at.when().system();
                if (self->logger_ && self->logger_->should_log(detail_level))
                    self->logger_->write(detail_level, "Now: " + kerrow::as_iso8601_utc(now) + ". Scheduling " + "at " +
                                                 kerrow::as_iso8601_utc(when) + " (system time in UTC) " + "in " +
                                                 kerrow::as_seconds_with_centiseconds(when - now) + " seconds.\n");
                self->execute_command(run_context{at, profile_path}, c.id, c.command, at.when());
            } catch (std::exception const& e) {
                self->send_error(std::string("Can't retrieve clock offset, ") + without_line_ends(e.what()));
                if (auto const l = self->listener_.lock()) l->set_status("error: Can't retrieve clock offset");
            }
            self->timecode_done();
        },
        [weak, answered](std::string const& text) {
            if (*answered) return;
            *answered = true;
            auto const self = weak.lock();
            if (!self) return;
            self->send_error("Can't retrieve clock offset, " + without_line_ends(text));
            if (auto const l = self->listener_.lock()) l->set_status("error: Can't retrieve clock offset");
            self->timecode_done();
        });
}

// Also matters with lines_ empty: the turn that handle_lines starts then goes back to reading or,
// after the peer's end, finishes the connection.
void cuewatch_connection::timecode_done() {
    waiting_for_offset_ = false;
    // An offset known at once arrives inside the loop of handle_lines,
    // which goes on by itself.
    handle_lines();
}

// Without a configured reply text nothing is sent, error answers included. While a write is
// running, replies gather in output_ and go out together in the next one, which keeps writes from
// overlapping.
void cuewatch_connection::send(std::string const& text) {
    if (reply_text_.empty() || ended_) return;
    output_ += text;
    if (!writing_) write_pending();
}

void cuewatch_connection::send_error(std::string const& message) { send("ERROR: " + message + "\n"); }

void cuewatch_connection::write_pending() {
    writing_ = true;
    // The handler holds data because async_write needs its buffer to live until it completes,
    // while output_ has to be free for new replies.
    auto const data = std::make_shared<std::string>(std::move(output_));
    output_.clear();
    std::weak_ptr<cuewatch_connection> const weak = weak_from_this();
    asio::async_write(socket_, asio::buffer(*data), [weak, data](boost::system::error_code const& ec, std::size_t) {
        auto const self = weak.lock();
        if (!self) return;
        if (ec) {
            if (ec != asio::error::operation_aborted && self->logger_ && self->logger_->should_log(20))
                self->logger_->write(20, "Write Error: " + ec.message() + "\n");
            // Nothing written later could reach the peer either.
            return self->end();
        }
        // writing_ stays true across the chained write, so send() cannot start a second one beside
        // it.
        if (!self->output_.empty())
            self->write_pending();
        else
            self->writing_ = false;
        self->finish_if_done();
        // Reading may have stopped for the replies held up.
        if (!self->handling_ && !self->waiting_for_offset_) self->read_more();
    });
}

// Called after a turn as well as after a write, because either can be the last thing outstanding
// once the peer has closed its side.
void cuewatch_connection::finish_if_done() {
    if (peer_ended_ && !writing_ && !waiting_for_offset_ && lines_.empty() && !handling_) end();
}

// A second call does nothing. Cancelled operations come back with operation_aborted, and the
// socket itself is closed in the destructor. Removing drops the owning reference, so the caller
// has to hold one, as the handlers do with self.
void cuewatch_connection::end() {
    if (ended_) return;
    ended_ = true;
    flush_problem_counts();
    boost::system::error_code ec;
    socket_.cancel(ec);
    if (auto const l = listener_.lock()) l->remove(shared_from_this());
}

} // namespace tollary::plugin
