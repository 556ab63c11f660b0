// The export of libqueuecourier.so.

#include "queuecourier/queuecourier_impl.hpp"

// Creates the client on the heap and leaves it to the caller to delete. C linkage keeps the
// exported symbol's name unmangled for lookup.
extern "C" __attribute__((visibility("default"))) tollary::storeback::queuecourier::queuecourier* create_queuecourier(
    std::map<std::string, std::string> settings,
    std::shared_ptr<tollary::storeback::queuecourier::dbmessage_consumer> consumer) {
    return new tollary::storeback::queuecourier::queuecourier_impl(std::move(settings), std::move(consumer));
}
