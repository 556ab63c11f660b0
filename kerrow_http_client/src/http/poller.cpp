/*
 * Sends one request again and again until its handle is disposed or released, waiting longer
 * between attempts while they fail. A round starts in poll::send, which gives the request to the
 * client; the client's answer goes through outcome() onto the serializer, where deliver() works
 * out the wait, calls the receiver and queues the next send. The mutex in poll guards the stop
 * flag, the receiver, the request in flight and the queued wait, because stop() can come from
 * another thread at any point of the round.
 */
#include "kerrow/protocols/http/poller.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>

namespace kerrow::protocols::http {

poller_interface::~poller_interface() = default;

// Shared by the poller and its polls, so a poll goes on after the poller itself is destroyed. The
// intervals are atomic because setters may run while deliver() reads them; a changed value counts
// from the next delivery.
class poller_impl {
public:
    weak_task_serializer serializer;
    std::shared_ptr<client_interface> client;
    logger_ptr logger;
    std::atomic<std::int64_t> interval_ns{timedelta::seconds(5).count()};
    std::atomic<std::int64_t> max_backoff_ns{timedelta::seconds(500).count()};
};

namespace {

// One repeated request. The handle given to the caller owns it; everything
// else (the client's receiver, queued tasks) holds it weakly, so releasing
// the last handle ends it.
class poll : public std::enable_shared_from_this<poll> {
public:
    poll(std::shared_ptr<poller_impl> owner, request req, http_receiver_ptr receiver)
        : owner_(std::move(owner)), request_(std::move(req)), receiver_(std::move(receiver)) {}

    ~poll() { stop(); }

    void start() { send(); }

    // Safe to repeat: dispose(), the handle's destructor and ~poll may all come here, and the
    // first call does the work. The request and the wait are taken out under the mutex but
    // cancelled after it is released, so that nothing they call back finds it locked.
    void stop() {
        disposable_ptr in_flight;
        task_handle wait;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
            in_flight = std::move(in_flight_);
            wait = wait_;
            receiver_.reset();
        }
        wait.cancel();
        if (in_flight) in_flight->dispose();
    }

    // From the client's thread: hand the outcome over to the serializer.
    void outcome(std::optional<response> r, std::string error) {
        std::weak_ptr<poll> weak = weak_from_this();
        bool queued = kerrow::add_task(
            owner_->serializer,
            [weak, r = std::move(r), error = std::move(error)]() mutable {
                if (auto self = weak.lock()) self->deliver(std::move(r), std::move(error));
            },
            "http poller outcome");
        // With no serializer to take the task, no later round could be queued either, so the poll
        // ends here.
        if (!queued) stop();
    }

private:
    class client_receiver : public http_receiver_interface {
    public:
        explicit client_receiver(std::weak_ptr<poll> p) : poll_(std::move(p)) {}
        void on_response(response const& r) override {
            if (auto p = poll_.lock()) p->outcome(r, {});
        }
        void on_error(std::string const& text) override {
            if (auto p = poll_.lock()) p->outcome(std::nullopt, text);
        }
        // A cancelled request belongs to a stopped poll: nothing to tell.
        void on_cancelled(std::string const&) override {}

    private:
        std::weak_ptr<poll> poll_;
    };

    void send() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
        }
        disposable_ptr d;
        try {
            d = owner_->client->request(request_, std::make_shared<client_receiver>(weak_from_this()));
        } catch (std::exception const& e) {
            // A request that the client refuses by throwing counts as a failed attempt: it reaches
            // the receiver as an error and is repeated after the back-off.
            outcome(std::nullopt, e.what());
            return;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // The mutex was free during the call to the client, so stop() may have run and found
        // in_flight_ empty. The new request is then disposed here, since nobody else would cancel
        // it.
        if (stopped_) {
            if (d) d->dispose();
            return;
        }
        in_flight_ = std::move(d);
    }

    // On the serializer.
    void deliver(std::optional<response> r, std::string error) {
        http_receiver_ptr receiver;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (stopped_) return;
            in_flight_.reset();
            // A copy, because stop() clears receiver_ and may do so while the receiver is being
            // called below.
            receiver = receiver_;
        }
        // Only a missing response or a status of 500 and above backs off. A 404 counts as success,
        // and so does a status that is not a number, which atoi turns into 0.
        bool failed = !r || std::atoi(r->status_code.c_str()) >= 500;
        std::int64_t interval = std::max<std::int64_t>(owner_->interval_ns.load(), 0);
        std::int64_t maximum = std::max(owner_->max_backoff_ns.load(), interval);
        if (!failed) {
            delay_ns_ = 0;
        } else {
            // With the defaults of 5 s and 500 s, failures in a row wait 5, 10, 20, 40, 80, 160,
            // 320 and then 500 s, since 640 is cut to the maximum. A maximum below the interval
            // was raised to the interval above.
            delay_ns_ = delay_ns_ == 0 ? interval : std::min(delay_ns_ * 2, maximum);
            // A zero interval still backs off, as far as the maximum allows.
            if (delay_ns_ == 0) delay_ns_ = std::min<std::int64_t>(maximum, timedelta::milliseconds(100).count());
        }
        std::int64_t wait = failed ? delay_ns_ : interval;
        auto keep = shared_from_this(); // the receiver may release the last handle
        // Called without the mutex: a receiver may dispose its own handle here, and stop() would
        // lock the same non-recursive mutex. A response with status 500 or above still arrives as
        // a response, not as an error.
        if (r)
            receiver->on_response(*r);
        else
            receiver->on_error(error);
        std::weak_ptr<poll> weak = weak_from_this();
        std::lock_guard<std::mutex> lock(mutex_);
        // The receiver may just have stopped the poll. Storing wait_ under the same lock as this
        // check means stop() either prevents the repeat or finds the task to cancel. The wait runs
        // from the end of the delivery, so a slow answer lengthens the period.
        if (stopped_) return;
        wait_ = kerrow::add_cancelable_task(
            owner_->serializer,
            [weak] {
                if (auto self = weak.lock()) self->send();
            },
            "http poller repeat", timedelta::nanoseconds(wait));
    }

    std::shared_ptr<poller_impl> owner_;
    request request_;
    std::mutex mutex_;
    http_receiver_ptr receiver_;
    disposable_ptr in_flight_;
    task_handle wait_;
    bool stopped_ = false;
    std::int64_t delay_ns_ = 0; // current back-off, 0 after a success
};

class poll_handle : public disposable_interface {
public:
    explicit poll_handle(std::shared_ptr<poll> p) : poll_(std::move(p)) {}
    // Stops explicitly instead of leaving it to ~poll, because a task that is running holds the
    // poll alive for a while longer.
    ~poll_handle() override { poll_->stop(); }
    void dispose() override { poll_->stop(); }

private:
    std::shared_ptr<poll> poll_;
};

} // namespace

poller::poller(weak_task_serializer serializer, std::shared_ptr<client_interface> client, logger_ptr logger)
    : impl_(std::make_shared<poller_impl>()) {
    impl_->serializer = std::move(serializer);
    impl_->client = std::move(client);
    impl_->logger = std::move(logger);
}

poller::~poller() = default;

disposable_ptr poller::schedule_for_polling(request req, http_receiver_ptr receiver) {
    auto p = std::make_shared<poll>(impl_, std::move(req), std::move(receiver));
    auto handle = std::make_shared<poll_handle>(p);
    // The first request goes out at once, on the caller's thread. It needs the shared_ptr made
    // above, as send() hands out weak_from_this().
    p->start();
    return handle;
}

void poller::set_host_polling_interval(timedelta interval) { impl_->interval_ns = interval.count(); }
void poller::set_host_max_backoff_interval(timedelta maximum) { impl_->max_backoff_ns = maximum.count(); }
timedelta poller::host_polling_interval() const { return timedelta::nanoseconds(impl_->interval_ns.load()); }
timedelta poller::host_max_backoff_interval() const {
    return timedelta::nanoseconds(impl_->max_backoff_ns.load());
}

} // namespace kerrow::protocols::http
