// The instantiations the program uses, compiled once here.

#include "outgoing_frame.hpp"
#include "stomp/async_queue.hpp"
#include "stomp/coroutine_streambuf.hpp"

namespace tollary::plugin::stomp {

template class async_queue<stomp_frame>;
template class async_queue<outgoing_frame>;
template class coroutine_streambuf<boost::asio::yield_context, boost::asio::ip::tcp::socket>;

} // namespace tollary::plugin::stomp
