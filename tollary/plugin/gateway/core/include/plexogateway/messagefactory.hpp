#pragma once

#include <memory>
#include <string>

#include "plexogateway/message.hpp"
#include "plexogateway/services.hpp"

namespace plexogateway {

// Makes messages for code that holds only the services registry
// ("plexogateway::messagefactory"); no state.
class messagefactory : public service {
public:
    static constexpr char const* service_name = "plexogateway::messagefactory";

    ~messagefactory() override;

    static std::shared_ptr<messagefactory> get();

    // The nine texts in the order of message's constructor.
    message_ptr create_message(std::string const& actor_type, std::string const& message_context,
                               std::string const& msg, std::string const& ncsid, std::string const& mosid,
                               std::string const& ro_channel, std::string const& ro_id,
                               std::string const& source_ip, std::string const& message_type) const;
    message_ptr create_message(std::string const& text, extractlist_ptr extracts) const;
    extractlist_ptr create_extractlist() const;
};

} // namespace plexogateway
