#pragma once

#include <memory>
#include <string>

#include "kerrow/protocols/message.hpp"
#include "parlex_feedback/feedback_item.hpp"
#include "twiglet/protocol_sender.hpp"

namespace tollary::plugin::parlex {

// Actor data of a scheduled command that answers when its work has ended:
// when the last holder lets it go, the reply (the command's id, then the
// result, "ok" unless a handler changed it) goes out through the
// connection's sender, if that still exists. The error is not part of the
// reply; a failure is, as "error" and its text in place of the result.
class reply_item : public feedback_item {
public:
    reply_item(std::weak_ptr<protocol_sender> sender, std::string const& command_id);
    ~reply_item() override;

    // Nothing is sent when the item goes (its command was answered otherwise).
    void cancel() noexcept { sender_.reset(); }

    kerrow::message reply;

private:
    std::weak_ptr<protocol_sender> sender_;
};

} // namespace tollary::plugin::parlex
