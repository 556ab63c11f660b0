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
            if (schedule::sequencer engine = item_.get_sequencer())
                if (auto serializer = engine.get_task_serializer())
                    serializer->add_task([held = item_]() mutable { held = schedule::item(); },
                                         "delayed item destruction");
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
