#pragma once

// Carrying out story messages: the serial reader, which cuts the bytes of
// the line into message bodies on the engine's main event loop, and the
// driver of messages that arrive as item texts.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "kerrow/async/run_in_pieces.hpp"
#include "kerrow/log/logger.hpp"
#include "sequencer/item.hpp"

namespace tollary::plugin {

// Parses one body (ISO-8859-1) for the handler whose entry is the context
// item's element and carries the command out, with `logger` as the logger
// context. The caller holds the document lock; omnibus::BadCommand and
// every other error pass.
void carry_out_story_message(std::string const& body, schedule::item const& context,
                             kerrow::logger_ptr const& logger);

// The turns of the messages: a turn lasts its share of `piece_time` (1 ms:
// a client's request that comes in during a turn waits for that turn), at
// least one part of the message under way, then lets go of the nodes of
// removed stories, `steps_per_look` nodes a step, at least one step a turn
// (and more while its time lasts). Tests set a piece time of 0 to have one
// part a turn, so that what they see between turns does not depend on the
// machine's speed.
inline kerrow::piece_sizes story_turns;

// The serial reader. A read ends 10 ms after the last byte came in, or
// when the buffer is full; its bytes then go through the framing (which
// keeps an unfinished message for the next reads), and each message body
// found is carried out in turns on the event loop (story_turns, pieces of
// kerrow's piece runner, each under the document lock), a message, or a
// part of a long one, a turn, so the engine's run loop gets its turn
// between them. A single story removed is out of the tree (and announced)
// at once; its nodes are let go of over the later turns, beside the
// messages after it. Failed and dropped messages are logged at level 20,
// at most one line a second (with the count of those held back); a turn
// that fails otherwise ends the message under way (logged once by the
// runner) and the next message is read. The reader never stops: after an
// end of data or a read error it reads again a second later.
//
// Made and destroyed on the engine thread (which runs the event loop).
class storyport_com_driver {
public:
    static constexpr std::chrono::milliseconds read_interval{10};
    static constexpr std::size_t read_buffer_size = 4096;
    // Takes over `fd` (closed with the reader), sets the entry's `status`
    // to "good: initialized" and starts reading.
    storyport_com_driver(schedule::item const& context, int fd, kerrow::logger_ptr logger);
    ~storyport_com_driver();
    storyport_com_driver(storyport_com_driver const&) = delete;
    storyport_com_driver& operator=(storyport_com_driver const&) = delete;

    std::size_t buffer_size() const;
    // Bytes of an unfinished message kept for the next reads.
    std::size_t held() const;

    struct impl;

private:
    std::shared_ptr<impl> impl_;
};

// Messages that items hand over (the handler posts each as the task
// "parse omnibus" of the engine's main task serializer).
class storyport_blocking_com_driver {
public:
    storyport_blocking_com_driver(schedule::item const& context, kerrow::logger_ptr logger);

    // Parses and carries out one body now (the caller holds the lock); an
    // error goes to the standard error stream as its text and a line end.
    void message(std::string const& body) const;

private:
    schedule::item context_;
    kerrow::logger_ptr logger_;
};

} // namespace tollary::plugin
