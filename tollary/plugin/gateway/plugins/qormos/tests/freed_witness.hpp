#pragma once

// Which element was freed on which thread, under the document lock or
// not: a component on the element writes it to a log when it goes.

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "kerrow/core/body.hpp"
#include "trevo/document_lock.hpp"

namespace qormos_test {

struct freed {
    std::string name;
    std::thread::id thread;
    bool under_lock;
};

// Which element was freed on which thread, in order.
struct freed_log {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<freed> entries;
};

// A component that writes its element's name to the log when it goes with
// the element.
class witness : public kerrow::body {
public:
    witness(std::string name, freed_log& log) : name_(std::move(name)), log_(log) {}
    ~witness() override {
        std::lock_guard guard(log_.mutex);
        log_.entries.push_back(
            {name_, std::this_thread::get_id(), tollary::trevo::this_thread_holds_a_document_lock()});
        log_.changed.notify_all();
    }

private:
    std::string name_;
    freed_log& log_;
};

} // namespace qormos_test
