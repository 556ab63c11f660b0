/*
 * Defines the error category of the engine connection, which turns its error values into readable
 * messages and has a general text for unknown ones.
 */
#include "plexo_engine/error.hpp"

#include <string>

namespace tollary::plexo_engine {

char const* plexo_connection_category::name() const noexcept { return "sequencer.plexo_connection"; }

std::string plexo_connection_category::message(int value) const {
    switch (value) {
    case error::connection_failed: return "Connection could not be established";
    case error::answer_timeout: return "Command never got an answer in time";
    case error::connection_terminated: return "Answer was not received before the connection was terminated";
    case error::protocol_violation:
        return "Answer from Plexo Engine did not follow protocol. Typically, a response tag was missing.";
    default: return "sequencer.plexo_connection error";
    }
}

namespace error {

boost::system::error_category const& connection_category() {
    // Created on first use and shared by all callers, since two codes are equal only if their
    // categories match too.
    static plexo_connection_category const instance;
    return instance;
}

} // namespace error

} // namespace tollary::plexo_engine
