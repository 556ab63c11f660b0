#include "twiglet/reply_item.hpp"

namespace tollary::plugin::parlex {

reply_item::reply_item(std::weak_ptr<protocol_sender> sender, std::string const& command_id)
    : reply(command_id), sender_(std::move(sender)) {
    result = "ok";
}

reply_item::~reply_item() {
    auto sender = sender_.lock();
    if (!sender) return;
    try {
        // Work that could not be done as written answers its error.
        if (failure.empty())
            reply.add_field(result);
        else
            reply("error")(failure);
        sender->send(reply);
    } catch (...) {
        // Nothing may leave a destructor; a reply that cannot be queued is lost
        // with its connection.
    }
}

} // namespace tollary::plugin::parlex
