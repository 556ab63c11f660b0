#pragma once
// The base of the plug-in's HTTP receivers: it keeps the item the request
// runs on behalf of (the request is bound to it with send_bound_request),
// the plug-in's HTTP client and the availability entry provider for the
// derived receiver. When the receiver goes, the exchange is over: the
// item's binding is disconnected (releasing the item no longer cancels)
// and the receiver's copy of the item is released on the engine thread,
// as the main task serializer's task "delayed item destruction". With the
// engine gone (a request still out when it ended) the disconnected binding
// is taken off the item at once instead.

#include "tarsel_core/availability_entry_provider.hpp"

#include "kerrow/protocols/http/client_interface.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "sequencer/item.hpp"

#include <memory>

namespace tollary::plugin::dramsey3 {

class dramsey3_receiver_base : public kerrow::protocols::http::http_receiver_interface {
public:
    // Client and provider may be empty; so may the item (then nothing is
    // disconnected or posted).
    dramsey3_receiver_base(schedule::item i, std::shared_ptr<kerrow::protocols::http::client_interface> client,
                           availability_entry_provider_ptr provider);
    ~dramsey3_receiver_base() override;

    schedule::item request_item() const { return item_; }
    std::shared_ptr<kerrow::protocols::http::client_interface> const& http_client() const { return client_; }
    availability_entry_provider_ptr const& provider() const { return provider_; }

private:
    schedule::item item_;
    std::shared_ptr<kerrow::protocols::http::client_interface> client_;
    availability_entry_provider_ptr provider_;
};

} // namespace tollary::plugin::dramsey3
