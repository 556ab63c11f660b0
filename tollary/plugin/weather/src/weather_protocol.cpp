/*
 * Writes each queued command at most once and tells the factory when the connection is up.
 */
#include "weather_protocol.hpp"

#include "weather_data.hpp"
#include "weather_factory.hpp"

void weather_protocol::send_command(tollary::schedule::item const& i) {
    auto data = i.get_actor_data<weather_data>();
    // The flag belongs to the command, not to the connection, so a new connection does not repeat
    // what an earlier one wrote.
    if (!data || data->sent) return;
    data->sent = true;
    write(data->message);
}

void weather_protocol::connection_made() {
    if (auto factory = factory_.lock()) factory->on_connected();
}
