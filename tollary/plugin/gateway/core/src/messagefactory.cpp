/*
 * Builds messages and extract lists behind one service, so that callers get them as ready-made
 * pointers and need not name the concrete construction.
 */
#include "plexogateway/messagefactory.hpp"

namespace plexogateway {

messagefactory::~messagefactory() = default;

// Looked up in the registry at each call and not kept here, so the registry decides which factory
// a caller gets.
std::shared_ptr<messagefactory> messagefactory::get() { return services::get_as<messagefactory>(service_name); }

message_ptr messagefactory::create_message(std::string const& actor_type, std::string const& message_context,
                                           std::string const& msg, std::string const& ncsid,
                                           std::string const& mosid, std::string const& ro_channel,
                                           std::string const& ro_id, std::string const& source_ip,
                                           std::string const& message_type) const {
    return std::make_shared<message>(actor_type, message_context, msg, ncsid, mosid, ro_channel, ro_id, source_ip,
                                     message_type);
}

message_ptr messagefactory::create_message(std::string const& text, extractlist_ptr extracts) const {
    // extracts is already this call's own pointer, so it is moved on instead of copied again.
    return std::make_shared<message>(text, std::move(extracts));
}

extractlist_ptr messagefactory::create_extractlist() const { return make_extractlist(); }

} // namespace plexogateway
