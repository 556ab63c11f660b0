#pragma once

// Answers a GET with a feed written in pieces on the engine's loop: one
// piece now, each further one posted behind the loop's other ready work
// (the control port's commands, other HTTP requests, timers), then the
// text handed to the reply whole, without a copy. The reply is kept until
// then; its bytes are those of the feed written at once.

#include "kerrow/http/reply.hpp"
#include "webhall_core/collection_manager.hpp"

#include <boost/asio/io_context.hpp>

#include <chrono>
#include <cstdint>
#include <memory>

namespace tollary::plugin::webhall {

// `keep` lives as long as the work (what the feed's manager refers to).
// Each piece takes about `budget` (at least one entry); it stays well
// under a millisecond, so that a frame's work around it is never held up.
void answer_feed_in_turns(boost::asio::io_context& loop, std::shared_ptr<feed_in_pieces> feed,
                          kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep,
                          std::chrono::microseconds budget = std::chrono::microseconds(300));

// The collection's feed as the 200 answer: in turns of `loop` when there is
// one (a feed of thousands of entries is many milliseconds of work), else
// written at once.
void answer_feed(boost::asio::io_context* loop, collection_manager& manager, std::uint32_t maximum_inline_content,
                 kerrow::http::reply_ptr rep, std::shared_ptr<void const> keep);

} // namespace tollary::plugin::webhall
