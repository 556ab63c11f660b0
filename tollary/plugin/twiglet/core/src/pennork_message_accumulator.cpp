/*
 * Splits off the XML that some commands carry after their plain fields and parses it into a tree.
 * The accumulator looks at the fields as they end and, once they name such a command, hands the
 * rest of the message to a collector that feeds the bytes back to it. A short tail goes to the
 * protocol as text; one that passes a limit goes to a stream that parses on the loop's thread pool
 * while more bytes arrive. The stream's mutex guards what both sides share, and its result returns
 * as a task on the loop.
 */
#include "twiglet/pennork_message_accumulator.hpp"

#include <utility>

#include "trevo/known_reference_texts.hpp"
#include "trevo/xml/document_builder.hpp"
#include "trevo/xml/xml_consumer.hpp"
#include "twiglet/pennork_protocol.hpp"

namespace tollary::plugin::parlex {

namespace {

// Takes the rest of the message, the fields after the tail's included (as
// the XML parser took them), as the tail's bytes.
class tail_collector : public kerrow::message_parser_interface {
public:
    // The accumulator is held by a plain pointer and must outlive the collector.
    explicit tail_collector(pennork_message_accumulator* accumulator) : accumulator_(accumulator) {}

    void field_bytes_received(char const* bytes, std::size_t count) override {
        accumulator_->add_tail_bytes(bytes, count);
    }
    // Field ends inside the tail leave no mark: the fields "<a>" and "</a>" reach the parser as
    // "<a></a>".
    kerrow::message_parser_ptr field_ended() override { return {}; }
    void last_field_ended() override { accumulator_->tail_ended(); }
    void message_aborted() override { accumulator_->tail_aborted(); }

private:
    pennork_message_accumulator* accumulator_;
};

// Writes the outcome of a parse into a result owned by the caller, which must therefore outlive
// this consumer.
class whole_tail_consumer : public trevo::xml_consumer<trevo::strict_document_builder> {
public:
    whole_tail_consumer(trevo::document const& doc, parsed_xml_tail& out) : xml_consumer(doc), out_(out) {}

    bool failed() const noexcept { return failed_; }

protected:
    void node_built(trevo::node const& n) override { out_.element = n; }
    void parse_failed(std::string const& error) override {
        out_.failed = true;
        out_.error = error;
    }

private:
    parsed_xml_tail& out_;
};

} // namespace

pennork_message_accumulator::pennork_message_accumulator(pennork_protocol* protocol)
    : message_accumulator(protocol), protocol_(protocol), document_(protocol->document()) {
    // Without an engine loop_ stays empty, so no stream can start and a tail of any length is
    // parsed whole.
    if (schedule::sequencer const e = protocol->engine()) loop_ = e.shared_asyncore();
}

pennork_message_accumulator::~pennork_message_accumulator() {
    // A queued or running parse task keeps the stream alive by itself, so dropping the pointer
    // alone would not stop it.
    if (stream_) stream_->abandon();
}

// Tells from the fields complete so far whether the next one begins XML. The id and the command
// are f[0] and f[1], so "insert" with "last" in f[3] is ready at four fields, while "insert" with
// "before" needs a fifth first.
bool pennork_message_accumulator::xml_tail_follows(std::vector<std::string> const& f) {
    if (f.size() < 2) return false;
    std::string const& command = f[1];
    switch (f.size()) {
    case 2: return command == "schedule-xml";
    case 3: return command == "replace";
    case 4: return command == "insert" && (f[3] == "first" || f[3] == "last");
    case 5: return command == "insert" && (f[3] == "before" || f[3] == "after");
    default: return false;
    }
}

kerrow::message_parser_ptr pennork_message_accumulator::field_ended() {
    message_accumulator::field_ended();
    // xml_mode_ stays set after a tail has ended. The first field of the next message clears it,
    // and one field alone is too few to announce a tail, so nothing is missed.
    if (!xml_mode_ && document_ && xml_tail_follows(fields)) {
        xml_mode_ = true;
        // Lets go of anything left from an earlier tail before new bytes are gathered.
        tail_aborted();
        return std::make_shared<tail_collector>(this);
    }
    xml_mode_ = false;
    return {};
}

void pennork_message_accumulator::add_tail_bytes(char const* bytes, std::size_t count) {
    if (stream_) return stream_->add(bytes, count);
    tail_.append(bytes, count);
    // Tried once, by the read that passes the limit; without a pool the
    // tail is parsed at once when it is whole.
    std::size_t const at_once = command_pieces.xml_parse_at_once;
    // With a limit of 1000, a tail of 900 that grows by 300 passes here, since 1200 is over and
    // 900 was not. A further 200 does not, since 1200 was over already.
    if (tail_.size() <= at_once || tail_.size() - count > at_once || !document_) return;
    // On success the stream has taken the bytes. On refusal they are back in tail_, which goes on
    // growing until the message ends.
    if ((stream_ = xml_tail_stream::start(loop_.lock(), document_, tail_))) std::string().swap(tail_);
}

void pennork_message_accumulator::tail_ended() {
    if (!current_field.empty()) {
        fields.push_back(std::move(current_field));
        current_field.clear();
    }
    // Emptied for the next message even when the command throws.
    std::vector<std::string> f = std::move(fields);
    fields.clear();
    // A tail that went to a stream has left tail_ empty, so the two ways to the protocol exclude
    // each other.
    if (std::shared_ptr<xml_tail_stream> stream = std::move(stream_)) {
        stream_.reset();
        return protocol_->xml_message(std::move(f), std::move(stream));
    }
    std::string tail = std::move(tail_);
    tail_.clear();
    protocol_->xml_message(std::move(f), std::move(tail));
}

void pennork_message_accumulator::tail_aborted() {
    // The swap gives the memory back, where clear() could keep a long tail's buffer.
    std::string().swap(tail_);
    if (stream_) stream_->abandon();
    stream_.reset();
}

void pennork_message_accumulator::message_aborted() {
    message_accumulator::message_aborted();
    xml_mode_ = false;
    tail_aborted();
}

namespace {

// The parse's own element: no other thread changes it meanwhile.
void find_references(parsed_xml_tail& out) {
    if (out.failed || !out.element) return;
    out.references = trevo::reference_texts_below(out.element.get());
}

} // namespace

// Parses a complete tail in the calling thread. The inner scope destroys the parser before the
// references are gathered. Bad XML is reported in the result, while an exception goes on to the
// caller.
parsed_xml_tail parse_xml_tail(trevo::document const& doc, std::string_view bytes, bool with_references) {
    parsed_xml_tail out;
    {
        whole_tail_consumer parser(doc, out);
        if (!bytes.empty()) parser.field_bytes_received(bytes.data(), bytes.size());
        parser.last_field_ended();
    }
    if (with_references) find_references(out);
    return out;
}

// ---------------------------------------------------------------- stream

struct xml_tail_stream::parser_state {
    explicit parser_state(trevo::document const& doc) : consumer(doc, out) {}
    // Must stay declared before consumer, which holds a reference to it: members are built in this
    // order and destroyed in reverse.
    parsed_xml_tail out;
    whole_tail_consumer consumer;
};

xml_tail_stream::xml_tail_stream(std::shared_ptr<kerrow::asyncore> const& loop, trevo::document doc)
    : loop_(loop), doc_(std::move(doc)) {}

xml_tail_stream::~xml_tail_stream() = default;

std::shared_ptr<xml_tail_stream> xml_tail_stream::start(std::shared_ptr<kerrow::asyncore> const& loop,
                                                        trevo::document doc, std::string& bytes) {
    if (!loop || !doc) return nullptr;
    auto const stream = std::make_shared<xml_tail_stream>(loop, std::move(doc));
    stream->parsed_hook_ = command_pieces.xml_parsed;
    // The task may start on the pool at once; it waits at this mutex until the first bytes are in
    // place and the outcome of post is recorded.
    std::lock_guard lock(stream->mutex_);
    stream->pending_ = std::move(bytes);
    if (stream->post()) return stream;
    // Kept for the parse at once.
    bytes = std::move(stream->pending_);
    return nullptr;
}

// The caller holds mutex_. At most one run is under way at a time, and true means that such a run
// will see whatever was just changed.
bool xml_tail_stream::post() {
    if (running_) return true;
    auto const loop = loop_.lock();
    if (!loop) return false;
    running_ = loop->run_in_thread_pool([self = shared_from_this()] { self->run(); }, "pennork xml parse");
    return running_;
}

void xml_tail_stream::add(char const* bytes, std::size_t count) {
    std::lock_guard lock(mutex_);
    // After a failure the result is settled and after abandon nobody wants it, so further bytes
    // are dropped.
    if (failed_ || abandoned_) return;
    pending_.append(bytes, count);
    // A task a read would cost more than the reads' parse: the next one
    // starts once a read's worth waits.
    if (pending_.size() >= command_pieces.xml_parse_at_once) post();
}

// To be called after the last add. The result reaches done as a task on the loop, not from within
// this call.
void xml_tail_stream::end(done_function done) {
    std::lock_guard lock(mutex_);
    ended_ = true;
    done_ = std::move(done);
    if (post() || !done_) return;
    // The pool is gone: the message fails rather than waits for good.
    if (auto const loop = loop_.lock())
        loop->add_task([d = std::exchange(done_, nullptr)] {
            // The text goes into the exception slot with failed left false, so the protocol
            // answers "unspecified" and not "invalid".
            d(parsed_xml_tail{false, {}, {}, {}, std::string("the parse's thread pool is gone")});
        }, "after pennork xml parse");
}

void xml_tail_stream::abandon() {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
    // Prevents a result from being delivered later, unless run has already taken the function out.
    done_ = nullptr;
    std::string().swap(pending_);
    // What the parse built so far is let go of on the pool too.
    post();
}

// Takes the waiting bytes in batches and parses them with the mutex released, so add does not wait
// for the parser. parser_ needs no lock of its own because just one run exists at a time.
void xml_tail_stream::run() {
    for (;;) {
        std::string bytes;
        {
            std::lock_guard lock(mutex_);
            if (abandoned_) {
                parser_.reset();
                running_ = false;
                return;
            }
            if (pending_.empty() && !ended_) {
                // Cleared under the same lock that found nothing waiting, so an add or end that
                // comes next sees it and posts a new run; no bytes are left lying.
                running_ = false;
                return;
            }
            // The end counts once the waiting bytes are used up, so what came in just before end()
            // is still parsed.
            if (pending_.empty()) break;
            bytes.swap(pending_);
        }
        try {
            if (!parser_) parser_ = std::make_unique<parser_state>(doc_);
            parser_->consumer.field_bytes_received(bytes.data(), bytes.size());
        } catch (std::exception const& e) {
            if (parser_) parser_->out.exception = e.what();
        } catch (...) {
            if (parser_) parser_->out.exception = "unknown exception";
        }
        // Nothing more to parse once it failed.
        bool const over = !parser_ || parser_->out.exception || parser_->consumer.failed();
        std::lock_guard lock(mutex_);
        // The loop goes round again even now: the failure is reported only after end() has
        // supplied the function to call.
        if (over) {
            failed_ = true;
            std::string().swap(pending_);
        }
    }
    parsed_xml_tail out;
    try {
        if (!parser_) parser_ = std::make_unique<parser_state>(doc_);
        if (!parser_->out.exception) parser_->consumer.last_field_ended();
        out = std::move(parser_->out);
        parser_.reset();
        // An exception replaces the whole result, so a half-built element cannot reach a command.
        if (out.exception) out = parsed_xml_tail{false, {}, {}, {}, std::move(out.exception)};
        find_references(out);
        // What the tests' hook throws fails the parse, as the parse's own
        // failure would.
        if (parsed_hook_) parsed_hook_();
    } catch (std::exception const& e) {
        out = parsed_xml_tail{false, {}, {}, {}, std::string(e.what())};
    } catch (...) {
        out = parsed_xml_tail{false, {}, {}, {}, std::string("unknown exception")};
    }
    parser_.reset();
    done_function done;
    {
        std::lock_guard lock(mutex_);
        done = std::move(done_);
        running_ = false;
    }
    auto const loop = loop_.lock();
    if (!loop || !done) return;
    // The result sits behind a shared pointer, so copying the task does not copy the result.
    loop->add_task([done = std::move(done),
                    out = std::make_shared<parsed_xml_tail>(std::move(out))]() mutable { done(std::move(*out)); },
                   "after pennork xml parse");
}

} // namespace tollary::plugin::parlex
