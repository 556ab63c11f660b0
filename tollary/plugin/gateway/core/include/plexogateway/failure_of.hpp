#pragma once

#include <exception>
#include <string>

#include "trevo/document_lock.hpp"

namespace plexogateway {

// Runs `work` and gives what it threw as text: its what(), "unknown
// exception" for anything that is no std::exception, empty when it threw
// nothing. A given-up lock wait passes: its thread is being stopped.
template <class Work>
std::string failure_of(Work&& work) {
    try {
        work();
        return {};
    } catch (tollary::trevo::lock_wait_abandoned const&) {
        throw;
    } catch (std::exception const& e) {
        return e.what();
    } catch (...) {
        return "unknown exception";
    }
}

} // namespace plexogateway
