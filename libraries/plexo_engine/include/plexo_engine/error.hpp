#pragma once

// Error values of the render-engine connection and their category
// "sequencer.plexo_connection".

#include <boost/system/error_code.hpp>

#include <type_traits>

namespace tollary::plexo_engine {

namespace error {

enum errors {
    connection_failed = 1,
    answer_timeout = 2,
    connection_terminated = 3,
    protocol_violation = 4,
};

boost::system::error_category const& connection_category();

inline boost::system::error_code make_error_code(errors e) {
    return boost::system::error_code(static_cast<int>(e), connection_category());
}

} // namespace error

// The category type; its one instance is error::connection_category().
class plexo_connection_category : public boost::system::error_category {
public:
    char const* name() const noexcept override;
    std::string message(int value) const override;
};

} // namespace tollary::plexo_engine

namespace boost::system {
template <>
struct is_error_code_enum<tollary::plexo_engine::error::errors> : std::true_type {};
} // namespace boost::system
