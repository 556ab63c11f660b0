#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/protocols/message_accumulator.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin::parlex {

class pennork_protocol;
class xml_tail_stream;

// The message parser of a Pennork connection: collects the fields of each
// message and, when the fields so far say that an XML tail follows
// (`insert` with a path and first/last, or before/after and a sibling;
// `replace` with a path; `schedule-xml` alone), collects the rest of the
// message as the tail's bytes: once they are more than
// command_pieces.xml_parse_at_once, they go to an xml_tail_stream, which
// parses them on the engine's thread pool as they come. The complete
// message then goes to the protocol's xml_message with the stream, or
// with the short tail's bytes to be parsed at once (parse_xml_tail); to
// its dispatch when no tail followed.
class pennork_message_accumulator : public kerrow::message_accumulator {
public:
    explicit pennork_message_accumulator(pennork_protocol* protocol);
    ~pennork_message_accumulator() override;

    // Whether these fields, just ended, are followed by an XML tail.
    static bool xml_tail_follows(std::vector<std::string> const& fields);

    kerrow::message_parser_ptr field_ended() override;
    void message_aborted() override;

    // Called by the collector of the tail.
    void add_tail_bytes(char const* bytes, std::size_t count);
    void tail_ended();
    void tail_aborted();

private:
    pennork_protocol* protocol_;
    // Its own handles: the accumulator may outlive the protocol's members.
    trevo::document document_;
    std::weak_ptr<kerrow::asyncore> loop_;
    bool xml_mode_ = false;
    // The bytes of a short tail so far, parsed once it is whole; a long
    // one's go to its stream.
    std::string tail_;
    std::shared_ptr<xml_tail_stream> stream_;
};

// An XML tail parsed as one text: an element of `doc`, detached (status
// attributes dropped, names and encodings checked: the strict builder), as
// the message framing's chunks of it would build it.
struct parsed_xml_tail {
    bool failed = false;
    trevo::node element; // when not failed
    std::string error;   // the parser's text, when failed
    // With with_references: the reference texts below the element (it
    // included), in document order, for the insertion to take rather than
    // walk the element for them (trevo::known_reference_texts).
    std::optional<std::vector<trevo::node>> references;
    // The text of an exception other than the parser's own (a failed
    // allocation) that ended a parse on the pool; the element is null.
    std::optional<std::string> exception;
};

// Builds only detached nodes: it needs the document lock only where
// another thread could reach what it builds, so it runs on any thread.
// Exceptions other than std::runtime_error (a failed allocation) pass.
parsed_xml_tail parse_xml_tail(trevo::document const& doc, std::string_view bytes, bool with_references);

// A long XML tail parsed on the thread pool of the loop while its bytes
// come in, a task of the pool at a time taking what has come: the loop's
// handler of a read only hands its bytes over. The parse builds detached
// nodes only and takes no lock; after a failure the bytes that follow are
// dropped. Once ended, the result (with the reference texts) goes to the
// loop; an abandoned parse lets go of what it built on the pool.
class xml_tail_stream : public std::enable_shared_from_this<xml_tail_stream> {
public:
    using done_function = std::function<void(parsed_xml_tail)>;

    // The parse of `bytes` and what follows, started on the pool (the
    // bytes taken); null, `bytes` left as they were, when the loop has no
    // pool.
    static std::shared_ptr<xml_tail_stream> start(std::shared_ptr<kerrow::asyncore> const& loop, trevo::document doc,
                                                  std::string& bytes);
    xml_tail_stream(std::shared_ptr<kerrow::asyncore> const& loop, trevo::document doc);
    ~xml_tail_stream();
    xml_tail_stream(xml_tail_stream const&) = delete;
    xml_tail_stream& operator=(xml_tail_stream const&) = delete;

    // On the loop.
    void add(char const* bytes, std::size_t count);
    // The tail is whole: `done` runs as a task of the loop with the result
    // once it is parsed (never when the loop is gone).
    void end(done_function done);
    void abandon();

private:
    struct parser_state;
    // Under mutex_: a task of the pool for the stream unless one runs.
    bool post();
    void run();

    std::weak_ptr<kerrow::asyncore> loop_;
    trevo::document doc_;
    std::function<void()> parsed_hook_; // command_pieces.xml_parsed at the start
    std::mutex mutex_;
    std::string pending_; // bytes not taken by a task yet
    bool running_ = false;
    bool ended_ = false;
    bool abandoned_ = false;
    bool failed_ = false;
    done_function done_;
    // The running task's own.
    std::unique_ptr<parser_state> parser_;
};

} // namespace tollary::plugin::parlex
