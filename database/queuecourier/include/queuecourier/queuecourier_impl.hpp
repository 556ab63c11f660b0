#pragma once

#include "dbapi/queuecourier.hpp"
#include "kerrow/async/thread_loop.hpp"
#include "queuecourier/db_event_notifier.hpp"

namespace tollary::storeback::queuecourier {

// What create_queuecourier returns: the notifier and the thread that runs
// it, named "messagequeue [<identifier>]: notifier". Destruction stops and
// joins the thread, then releases the notifier.
class queuecourier_impl : public queuecourier {
public:
    queuecourier_impl(std::map<std::string, std::string> settings, std::shared_ptr<dbmessage_consumer> consumer);
    ~queuecourier_impl() override;

private:
    std::shared_ptr<db_event_notifier> notifier_;
    kerrow::thread::scoped_thread_loop_runner runner_;
};

} // namespace tollary::storeback::queuecourier
