#include "dbapi/queuecourier.hpp"

namespace tollary::storeback::queuecourier {

queuecourier::~queuecourier() = default;
mqmessage_impl::~mqmessage_impl() = default;
dbmessage_consumer::~dbmessage_consumer() = default;

mqerror::mqerror(std::string const& message, std::string details, std::int32_t code)
    : std::runtime_error(message), details_(std::move(details)), code_(code) {}

} // namespace tollary::storeback::queuecourier
