#include "tarsel_core/receiver_base.hpp"

#include "tarsel_core/http_client.hpp"

#include "sequencer/sequencer.hpp"

#include <exception>
#include <iostream>

namespace tollary::plugin::dramsey3 {

dramsey3_receiver_base::dramsey3_receiver_base(schedule::item i,
                                               std::shared_ptr<kerrow::protocols::http::client_interface> client,
                                               availability_entry_provider_ptr provider)
    : item_(std::move(i)), client_(std::move(client)), provider_(std::move(provider)) {}

dramsey3_receiver_base::~dramsey3_receiver_base() {
    try {
        if (item_ && item_.get_actor_data_body()) {
            disconnect_bound_request(item_);
            // The last copy held for the request goes on the engine thread.
            schedule::sequencer const engine = item_.get_sequencer();
            auto const serializer = engine ? engine.get_task_serializer() : nullptr;
            if (serializer)
                serializer->add_task([held = item_]() mutable { held = schedule::item(); },
                                     "delayed item destruction");
            else if (std::dynamic_pointer_cast<dramsey3_disconnected_relay>(item_.get_actor_data_body()))
                // The engine has gone (a request still out when it ended):
                // an item released without its serializer keeps its data
                // for ever. The relay, disconnected, goes here.
                item_.set_actor_data(nullptr);
        }
    } catch (std::exception const& e) {
        // Never out of a destructor.
        std::cerr << "Releasing a request item failed: " << e.what() << "\n";
    }
    provider_.reset();
    client_.reset();
    item_ = schedule::item();
}

} // namespace tollary::plugin::dramsey3
