#include "kerrow/core/unique_id.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

namespace kerrow {

std::string create_unique_id() {
    // The generator reads the system's random source (getrandom); one per
    // thread, so calls on different threads need no lock.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

} // namespace kerrow
