#include "zarn_feed/changelog_poller.hpp"

#include "log_text.hpp"

#include "kerrow/async/run_in_thread_pool.hpp"
#include "kerrow/protocols/http/receiver.hpp"
#include "kerrow/protocols/http/request.hpp"

#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <utility>
#include <variant>

namespace tollary::plugin::quenby {

namespace http = kerrow::protocols::http;

namespace {

// What a receiver reports to. Every result carries the id of the poll it
// belongs to: a dispatcher takes only the results of its current polls, so
// a page still being parsed when its poll was replaced is not mistaken for
// a page of the walk that replaced it.
class polling_dispatcher : public std::enable_shared_from_this<polling_dispatcher> {
public:
    virtual void dispatch_page(changelog_feed_page_ptr const& page, std::uint64_t poll) = 0;
    virtual void operation_failed(std::string const& text, std::uint64_t poll) = 0;
    virtual ~polling_dispatcher() = default;
    // Released by its owner: nothing more is polled or delivered.
    virtual void stop() = 0;
};

using parse_result = std::variant<changelog_feed_page_ptr, std::string>;

class poller_http_receiver : public http::http_receiver_interface {
public:
    poller_http_receiver(std::shared_ptr<kerrow::asyncore> core, kerrow::weak_task_serializer serializer,
                         std::weak_ptr<polling_dispatcher> dispatcher, std::uint64_t poll)
        : core_(std::move(core)), serializer_(std::move(serializer)), dispatcher_(std::move(dispatcher)),
          poll_id_(poll) {}

    // The poll of a walk page asks once: it ends with its first outcome,
    // so a page still being parsed when the polling interval has passed is
    // not asked for again (and delivered twice).
    void end_poll_on_outcome(kerrow::disposable_ptr const& poll) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!answered_) {
                poll_ = poll;
                return;
            }
        }
        if (poll) poll->dispose();
    }

    void on_response(http::response const& response) override {
        end_poll();
        if (response.status_code != "200") {
            on_error("Server returns with: \"" + response.status_code + " " + response.reason +
                     "\" while 200 OK expected.");
            return;
        }
        auto serializer = serializer_;
        auto dispatcher = dispatcher_;
        auto poll = poll_id_;
        kerrow::run_in_thread_pool<parse_result>(
            core_,
            [body = response.body]() -> parse_result {
                try {
                    return parse_changelog_feed_page(body);
                } catch (changelog_parse_error const& e) {
                    return std::string(e.what());
                }
            },
            [serializer, dispatcher, poll](parse_result result) {
                if (auto* text = std::get_if<std::string>(&result)) {
                    report_failure(serializer, dispatcher, poll, *text);
                    return;
                }
                kerrow::add_task(
                    serializer,
                    [dispatcher, poll, page = std::get<changelog_feed_page_ptr>(result)] {
                        if (auto d = dispatcher.lock()) d->dispatch_page(page, poll);
                    },
                    "dispatching parsed page from changelog_poller");
            },
            "parsing changelog page");
    }

    void on_error(std::string const& text) override {
        end_poll();
        report_failure(serializer_, dispatcher_, poll_id_, text);
    }

private:
    void end_poll() {
        kerrow::disposable_ptr poll;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            answered_ = true;
            poll = poll_.lock();
        }
        if (poll) poll->dispose();
    }

    static void report_failure(kerrow::weak_task_serializer const& serializer,
                               std::weak_ptr<polling_dispatcher> const& dispatcher, std::uint64_t poll,
                               std::string const& text) {
        kerrow::add_task(
            serializer,
            [dispatcher, poll, text] {
                if (auto d = dispatcher.lock()) d->operation_failed(text, poll);
            },
            "dispatching operation_failed from changelog_poller");
    }

    std::shared_ptr<kerrow::asyncore> core_;
    kerrow::weak_task_serializer serializer_;
    std::weak_ptr<polling_dispatcher> dispatcher_;
    std::uint64_t poll_id_;
    std::mutex mutex_;
    std::weak_ptr<kerrow::disposable_interface> poll_; // to end with the first outcome
    bool answered_ = false;
};

struct dispatcher_context {
    std::shared_ptr<kerrow::asyncore> core;
    kerrow::weak_task_serializer serializer;
    std::shared_ptr<http::poller_interface> http_poller;
    std::shared_ptr<changelog_feed_observer> observer;
    kerrow::logger_ptr logger;
};

// One poll of one address, ended when released.
struct running_poll {
    std::uint64_t id = 0;
    std::unique_ptr<kerrow::scoped_dispose> handle;
    explicit operator bool() const noexcept { return handle != nullptr; }
    void reset() {
        auto h = std::move(handle);
        handle.reset();
    }
};

class dispatcher_base : public polling_dispatcher {
public:
    explicit dispatcher_base(dispatcher_context context) : context_(std::move(context)) {}

protected:
    void log(int level, std::string const& text) {
        if (context_.logger->should_log(level)) context_.logger->write(level, text + "\n");
    }

    // A poll that repeats the request, or (`once`) asks it once.
    running_poll schedule_poll(kerrow::net::uri const& address, bool once = false) {
        running_poll poll;
        poll.id = ++last_poll_id_;
        auto receiver = std::make_shared<poller_http_receiver>(context_.core, context_.serializer,
                                                               weak_from_this(), poll.id);
        kerrow::disposable_ptr handle =
            context_.http_poller->schedule_for_polling(http::request::GET(address), receiver);
        if (once) receiver->end_poll_on_outcome(handle);
        poll.handle = std::make_unique<kerrow::scoped_dispose>(std::move(handle));
        return poll;
    }

    // Ends the given polls, saying so once when one was running.
    void cancel(std::initializer_list<running_poll*> polls) {
        bool running = false;
        for (auto* p : polls) running = running || *p;
        if (running) log(80, "Cancelling Changelog HTTP poller.");
        for (auto* p : polls) p->reset();
    }

    dispatcher_context context_;
    bool stopped_ = false;

private:
    std::uint64_t last_poll_id_ = 0;
};

// Fetches the changelog address until one page arrived and delivers it.
class latest_feed_page_dispatcher : public dispatcher_base {
public:
    using dispatcher_base::dispatcher_base;
    ~latest_feed_page_dispatcher() override { stop(); }

    void start(kerrow::net::uri const& address) {
        poll_ = schedule_poll(address);
        log(80, "Get latest page " + address_for_log(address) + " started.");
    }

    void dispatch_page(changelog_feed_page_ptr const& page, std::uint64_t poll) override {
        if (stopped_ || !poll_ || poll != poll_.id) return;
        log(80, "Got latest changelog page. Dispatching...");
        auto feed = std::make_shared<changelog_feed const>(std::vector<changelog_feed_page_ptr>{page}, std::string());
        // One page only: the poll ends before the observer hears it.
        poll_.reset();
        context_.observer->on_feed(feed);
    }

    // The poll goes on: the base poller repeats the request.
    void operation_failed(std::string const& text, std::uint64_t poll) override {
        if (stopped_ || !poll_ || poll != poll_.id) return;
        context_.observer->on_error(text);
    }

    void stop() override {
        stopped_ = true;
        cancel({&poll_});
    }

private:
    running_poll poll_;
};

// Follows the changelog. The start address keeps one poll for the whole
// life of the dispatcher, so the base poller's interval spaces the cycles
// and its back-off applies to failures there; the older pages of a walk
// are fetched by a poll each that asks once, replaced page by page, and a
// restart drops the walk. While a walk runs, pages of the start poll are passed over.
class changelog_dispatcher : public dispatcher_base {
public:
    changelog_dispatcher(dispatcher_context context, std::string last_known_id)
        : dispatcher_base(std::move(context)), last_known_id_(std::move(last_known_id)) {}
    ~changelog_dispatcher() override { stop(); }

    void start(kerrow::net::uri const& address) {
        start_address_ = address;
        start_poll_ = schedule_poll(address);
        log(80, "Polling " + address_for_log(address) + " started.");
    }

    void dispatch_page(changelog_feed_page_ptr const& page, std::uint64_t poll) override {
        if (!current(poll)) return;
        if (pages_.empty()) walked_.insert(start_address_.string());
        pages_.push_back(page);
        for (auto const& entry : page->entries) {
            if (entry->id != last_known_id_) continue;
            log(80, "Last known id matched: " + last_known_id_ + "." + " Dispatching...");
            auto feed = std::make_shared<changelog_feed const>(pages_, last_known_id_);
            last_known_id_ = feed->latest_id;
            deliver(feed);
            return;
        }
        std::string next = page->next.string();
        if (!next.empty()) {
            if (walked_.count(next)) {
                log(30, "The changelog page " + address_for_log(next) + " was read before in this walk of " +
                            address_for_log(start_address_) + ".");
            } else if (pages_.size() >= changelog_poller::max_pages_per_cycle) {
                log(30, "The walk of " + address_for_log(start_address_) + " read " + std::to_string(pages_.size()) +
                            " changelog pages without the last known id.");
            } else {
                walked_.insert(next);
                walk_poll_ = schedule_poll(page->next, true);
                return;
            }
        }
        log(80, "Last page reached. Dispatching...");
        if (!last_known_id_.empty()) {
            log(20, "The last known changelog id \"" + last_known_id_ + "\" was not found in any pages of " +
                        address_for_log(start_address_) +
                        ". Reset the last know changelog id and process all the changelogs.");
            auto const& last = pages_.back()->entries;
            if (!last.empty())
                log(20, "Started processing from changelog id \"" + last.back()->id + "\".");
            last_known_id_.clear();
        }
        auto feed = std::make_shared<changelog_feed const>(pages_, last_known_id_);
        if (!pages_.front()->entries.empty()) last_known_id_ = pages_.front()->entries.front()->id;
        deliver(feed);
    }

    void operation_failed(std::string const& text, std::uint64_t poll) override {
        if (!current(poll)) return;
        restart();
        context_.observer->on_error(text);
    }

    void stop() override {
        stopped_ = true;
        cancel({&walk_poll_, &start_poll_});
    }

private:
    // A result of the poll the cycle waits on: the walk's while one runs,
    // else the start address's.
    bool current(std::uint64_t poll) const {
        if (stopped_) return false;
        if (walk_poll_) return poll == walk_poll_.id;
        return start_poll_ && poll == start_poll_.id;
    }

    // The cycle is over before the observer hears of it, so an observer
    // that releases this dispatcher (or throws) leaves nothing half done.
    void deliver(changelog_feed_ptr const& feed) {
        restart();
        context_.observer->on_feed(feed);
    }

    void restart() {
        pages_.clear();
        walked_.clear();
        walk_poll_.reset();
        log(80, "Polling " + address_for_log(start_address_) + " restarted.");
    }

    std::string last_known_id_;
    kerrow::net::uri start_address_;
    std::vector<changelog_feed_page_ptr> pages_;
    // The page addresses of this cycle's walk, the start address included.
    std::set<std::string> walked_;
    running_poll start_poll_;
    running_poll walk_poll_;
};

} // namespace

class changelog_poller::impl : public std::enable_shared_from_this<changelog_poller::impl> {
public:
    impl(kerrow::logger_ptr logger, std::shared_ptr<kerrow::asyncore> core, kerrow::weak_task_serializer serializer,
         kerrow::net::uri changelog, std::shared_ptr<http::poller_interface> http_poller)
        : core_(std::move(core)), serializer_(std::move(serializer)), changelog_(std::move(changelog)),
          http_poller_(std::move(http_poller)), logger_(logger->create_sublogger("changelog_poller", -1)) {}

    ~impl() {
        for (auto const& d : dispatchers_) d->stop();
    }

    template <class Dispatcher, class... Args>
    kerrow::disposable_ptr add(std::shared_ptr<changelog_feed_observer> observer, Args&&... args) {
        auto self = shared_from_this();
        auto dispatcher = std::make_shared<Dispatcher>(
            dispatcher_context{core_, serializer_, http_poller_, std::move(observer), logger_},
            std::forward<Args>(args)...);
        dispatcher->start(changelog_);
        auto position = dispatchers_.insert(dispatchers_.end(), dispatcher);
        std::weak_ptr<impl> weak = self;
        return std::make_shared<kerrow::generic_disposable>([weak, position] {
            auto owner = weak.lock();
            if (!owner) return;
            auto released = std::move(*position);
            owner->dispatchers_.erase(position);
            released->stop();
        });
    }

private:
    std::shared_ptr<kerrow::asyncore> core_;
    kerrow::weak_task_serializer serializer_;
    kerrow::net::uri changelog_;
    std::shared_ptr<http::poller_interface> http_poller_;
    std::list<std::shared_ptr<polling_dispatcher>> dispatchers_;
    kerrow::logger_ptr logger_;
};

changelog_poller::changelog_poller(kerrow::logger_ptr logger, std::shared_ptr<kerrow::asyncore> core,
                                   kerrow::weak_task_serializer serializer, kerrow::net::uri changelog,
                                   std::shared_ptr<http::poller_interface> http_poller)
    : impl_(std::make_shared<impl>(std::move(logger), std::move(core), std::move(serializer), std::move(changelog),
                                   std::move(http_poller))) {}

changelog_poller::~changelog_poller() = default;

kerrow::disposable_ptr changelog_poller::get_latest_page(std::shared_ptr<changelog_feed_observer> observer) {
    return impl_->add<latest_feed_page_dispatcher>(std::move(observer));
}

kerrow::disposable_ptr changelog_poller::poll_changelog(std::string const& last_known_id,
                                                        std::shared_ptr<changelog_feed_observer> observer) {
    return impl_->add<changelog_dispatcher>(std::move(observer), last_known_id);
}

} // namespace tollary::plugin::quenby
