/*
 * Keeps subscribers informed of changelog entries, taking them from a STOMP subscription when one
 * can be had and from an HTTP poller otherwise. Starting fetches the latest page, whose monitor
 * uri decides between the two; a STOMP failure queues a switch to the poller, and each feed the
 * poller delivers brings another attempt at STOMP. One slot holds the current source, and the last
 * known id is carried across switches so that the poller knows where to resume. Callbacks and
 * returned handles hold weak references, so they do nothing once the provider is gone.
 */
#include "zarn_feed/changelog_entry_provider.hpp"

#include "log_text.hpp"

#include <cstdint>
#include <functional>
#include <list>
#include <vector>

namespace tollary::plugin::quenby {

changelog_observer::~changelog_observer() = default;
changelog_feed_observer::~changelog_feed_observer() = default;
changelog_poll_interface::~changelog_poll_interface() = default;
changelog_stomp_interface::~changelog_stomp_interface() = default;

namespace {

// The provider's handlers as the sources see them.
class changelog_observer_wrapper : public changelog_observer {
public:
    changelog_observer_wrapper(std::function<void(changelog_entry_ptr const&)> entry,
                               std::function<void(std::string const&)> error, std::function<void()> connected)
        : entry_(std::move(entry)), error_(std::move(error)), connected_(std::move(connected)) {}
    void on_entry(changelog_entry_ptr const& entry) override { entry_(entry); }
    void on_error(std::string const& text) override { error_(text); }
    void on_connected() override { connected_(); }

private:
    std::function<void(changelog_entry_ptr const&)> entry_;
    std::function<void(std::string const&)> error_;
    std::function<void()> connected_;
};

// The same kind of adapter for the poller, which reports whole feeds instead of single entries and
// has no connected event.
class changelog_feed_observer_wrapper : public changelog_feed_observer {
public:
    changelog_feed_observer_wrapper(std::function<void(changelog_feed_ptr const&)> feed,
                                    std::function<void(std::string const&)> error)
        : feed_(std::move(feed)), error_(std::move(error)) {}
    void on_feed(changelog_feed_ptr const& feed) override { feed_(feed); }
    void on_error(std::string const& text) override { error_(text); }

private:
    std::function<void(changelog_feed_ptr const&)> feed_;
    std::function<void(std::string const&)> error_;
};

} // namespace

// Has to be owned by a shared_ptr, because the callbacks and handles are built from weak_from_this
// and shared_from_this.
class changelog_entry_provider_impl : public std::enable_shared_from_this<changelog_entry_provider_impl> {
public:
    changelog_entry_provider_impl(kerrow::logger_ptr logger, kerrow::weak_task_serializer serializer,
                                  std::shared_ptr<changelog_poll_interface> poller,
                                  std::shared_ptr<changelog_stomp_interface> stomp)
        : poller_(std::move(poller)), stomp_(std::move(stomp)), serializer_(std::move(serializer)),
          logger_(std::move(logger)) {}

    ~changelog_entry_provider_impl() {
        log(50, "Destroying quenby changelog monitoring object.");
        // Ends the current source before the subscribers go. Weak references have already expired
        // at this point, so a callback fired by the disposal finds no provider.
        install(nullptr);
        subscribers_.clear();
    }

    // Independent of start: an observer may be added before or after monitoring begins. It is put
    // at the front, so the newest subscriber is notified first.
    kerrow::disposable_ptr subscribe(std::shared_ptr<changelog_observer> observer) {
        auto record = std::make_shared<subscriber>(subscriber{std::move(observer), true});
        subscribers_.push_front(record);
        log(80, "Subscribed a receiver to quenby changelog event notifications.");
        std::weak_ptr<changelog_entry_provider_impl> weak = shared_from_this();
        std::weak_ptr<subscriber> weak_record = record;
        return std::make_shared<kerrow::generic_disposable>([weak, weak_record] {
            auto self = weak.lock();
            auto record = weak_record.lock();
            if (!self || !record) return;
            // A notification pass may be walking its own copy of the list, which removal from
            // subscribers_ doesn't touch. The flag is what keeps the rest of that pass from
            // calling this observer.
            record->active = false;
            self->subscribers_.remove(record);
            self->log(80, "Unsubscribed a receiver from quenby changelog event notifications.");
        });
    }

    kerrow::disposable_ptr start() {
        log(50, "Starting monitoring the quenby changelogs.");
        // Only one source runs at a time. A second start gets a handle that does nothing, so
        // disposing it doesn't stop the monitoring begun by the first.
        if (current_monitoring_) {
            log(20, "The quenby changelog monitoring has already started.");
            return std::make_shared<kerrow::generic_disposable>([] {});
        }
        log(80, "Retrieving the first page of the quenby changelog.");
        auto weak = weak_from_this();
        install(poller_->get_latest_page(std::make_shared<changelog_feed_observer_wrapper>(
            [weak](changelog_feed_ptr const& feed) {
                if (auto self = weak.lock()) self->first_page_received(feed);
            },
            [weak](std::string const& text) {
                if (auto self = weak.lock()) self->first_page_failed(text);
            })));
        // Stops whatever is being monitored when it is disposed, be it the first-page poll, STOMP
        // or the poller. The slot is then empty, so start can be called again.
        return std::make_shared<kerrow::generic_disposable>([weak] {
            if (auto self = weak.lock()) {
                self->install(nullptr);
                self->log(50, "Stopped quenby changelog monitoring.");
            }
        });
    }

private:
    struct subscriber {
        std::shared_ptr<changelog_observer> observer;
        bool active;
    };

    void log(int level, std::string const& text) {
        if (logger_->should_log(level)) logger_->write(level, text + "\n");
    }

    // Replaces what is being monitored; the previous subscription or poll is
    // disposed after the new one is in place.
    void install(kerrow::disposable_ptr monitoring) {
        // The move leaves current_monitoring_ null, so passing a null monitoring simply empties
        // the slot.
        auto previous = std::move(current_monitoring_);
        if (monitoring) current_monitoring_ = std::make_unique<kerrow::scoped_dispose>(std::move(monitoring));
        // Raised before the old source is disposed, and also on a stop, so that a switch queued
        // for the old source no longer matches.
        ++generation_;
        previous.reset();
    }

    // Subscribers may subscribe or dispose from inside a notification: the
    // pass walks a copy and skips those disposed meanwhile.
    template <class Call>
    void notify(Call call) {
        // The copied pointers also keep each record alive if it is unsubscribed during the pass.
        // Someone who subscribes meanwhile isn't in the copy and hears only later notifications.
        std::vector<std::shared_ptr<subscriber>> pass(subscribers_.begin(), subscribers_.end());
        for (auto const& s : pass)
            if (s->active) call(*s->observer);
    }
    void notify_entry(changelog_entry_ptr const& entry) {
        notify([&](changelog_observer& o) { o.on_entry(entry); });
    }
    void notify_error(std::string const& text) {
        notify([&](changelog_observer& o) { o.on_error(text); });
    }
    void notify_connected() {
        notify([](changelog_observer& o) { o.on_connected(); });
    }

    // The entries of this page are not passed to subscribers; its latest id only marks the point
    // from which later changes are reported.
    void first_page_received(changelog_feed_ptr const& feed) {
        log(80, "Got the first page of quenby changelog feed.");
        bool stomp_started = try_start_stomp(feed->monitor);
        // Must be set before start_poller, which hands this id to the poller.
        last_known_id_ = feed->latest_id;
        if (!stomp_started) start_poller();
    }

    // Nothing is replaced here: the first-page poll stays in place and repeats the request.
    void first_page_failed(std::string const& text) {
        std::string message = "Unable to start monitoring because an error occurred when retrieving the first page "
                              "of the quenby changelog feed: " +
                              text + " Retrying.";
        log(20, message);
        notify_error(message);
    }

    // Returns true only when a STOMP subscription has become the current source. On false the slot
    // is untouched, so a poller that was running goes on.
    bool try_start_stomp(kerrow::net::uri const& monitor) {
        std::string text = monitor.string();
        if (stomp_ && !text.empty()) {
            log(50, "Starting STOMP monitoring for quenby changelogs with monitor uri: \"" + address_for_log(text) +
                        "\".");
            auto weak = weak_from_this();
            // The number that install will give this subscription, since it adds one. If
            // generation_ is 1 during the first-page poll, the callback carries 2 and install
            // makes generation_ 2. A later stop or switch makes it 3, and a failure reported with
            // 2 is then out of date.
            std::uint64_t generation = generation_ + 1;
            auto observer = std::make_shared<changelog_observer_wrapper>(
                [weak](changelog_entry_ptr const& entry) {
                    if (auto self = weak.lock()) self->stomp_entry_received(entry);
                },
                [weak, generation](std::string const& text) {
                    if (auto self = weak.lock()) self->stomp_failed(text, generation);
                },
                [weak] {
                    if (auto self = weak.lock()) self->notify_connected();
                });
            kerrow::disposable_ptr subscription;
            try {
                subscription = stomp_->subscribe(monitor, observer);
            } catch (std::exception const& e) {
                // An address that names no STOMP endpoint: the changelog is
                // followed by polling instead of not at all.
                int level = text == refused_monitor_ ? 80 : 20;
                // Set after the level is chosen. While polling, the same refused address comes
                // back with each feed: the first refusal logs at 20 and the repeats at 80, until a
                // different address is refused.
                refused_monitor_ = text;
                log(level, "Cannot start STOMP monitoring for quenby changelogs with monitor uri: \"" +
                               address_for_log(text) + "\": " + e.what() + " Polling instead.");
                return false;
            }
            // A success forgets the refusal, so a later one for the same address is logged at 20
            // again.
            refused_monitor_.clear();
            install(std::move(subscription));
            return true;
        }
        if (text.empty()) log(30, "Received an empty STOMP monitor uri from the quenby changelog feed.");
        return false;
    }

    void start_poller() {
        log(50, "Starting HTTP poller for quenby changelogs with last known id: \"" + last_known_id_ + "\".");
        auto weak = weak_from_this();
        // Installing the poller also disposes the source it replaces, either the finished
        // first-page poll or the failed STOMP subscription.
        install(poller_->poll_changelog(last_known_id_, std::make_shared<changelog_feed_observer_wrapper>(
                                                            [weak](changelog_feed_ptr const& feed) {
                                                                if (auto self = weak.lock())
                                                                    self->poller_feed_received(feed);
                                                            },
                                                            [weak](std::string const& text) {
                                                                if (auto self = weak.lock()) self->poller_failed(text);
                                                            })));
    }

    void stomp_entry_received(changelog_entry_ptr const& entry) {
        // Recorded for each entry so that, if STOMP fails, the poller resumes after the last one
        // received.
        last_known_id_ = entry->id;
        notify_entry(entry);
    }

    // Called straight from the event loop, inside a callback of the
    // subscription that the switch disposes: the switch is queued. It is
    // made only while that subscription is still what is monitored, so a
    // stop (or an earlier switch) in between is not undone.
    void stomp_failed(std::string const& text, std::uint64_t generation) {
        std::string message = "An error occurred with STOMP monitoring: " + text + " Switching to poller.";
        log(20, message);
        notify_error(message);
        std::weak_ptr<changelog_entry_provider_impl> weak = shared_from_this();
        kerrow::add_task(
            serializer_,
            [weak, generation] {
                auto self = weak.lock();
                // Checked when the task runs, not when it is queued. If two failures of one
                // subscription are queued, the first switch raises generation_ and the second task
                // does nothing.
                if (self && self->generation_ == generation) self->start_poller();
            },
            "Safely switching to poller");
    }

    void poller_feed_received(changelog_feed_ptr const& feed) {
        last_known_id_ = feed->latest_id;
        // The feed holds the changes newest first; subscribers hear them in
        // the order they were made.
        for (auto it = feed->entries.rbegin(); it != feed->entries.rend(); ++it) notify_entry(*it);
        // Tried after the entries are delivered. Success replaces the poller with STOMP; the
        // result can be ignored because a refusal leaves the poller installed.
        try_start_stomp(feed->monitor);
    }

    // The poller stays installed and goes on by itself, so only the log and the subscribers are
    // told.
    void poller_failed(std::string const& text) {
        std::string message = "An error occurred with poller: " + text + " Retrying.";
        log(20, message);
        notify_error(message);
    }

    std::shared_ptr<changelog_poll_interface> poller_;
    // May be null, in which case the changelog is followed by polling alone.
    std::shared_ptr<changelog_stomp_interface> stomp_;
    // Written by the first page, by STOMP entries and by poller feeds; read when a poller is
    // started.
    std::string last_known_id_;
    std::list<std::shared_ptr<subscriber>> subscribers_;
    // Null means that nothing is monitored, which is what start checks.
    std::unique_ptr<kerrow::scoped_dispose> current_monitoring_;
    // Counts the changes of current_monitoring_.
    std::uint64_t generation_ = 0;
    // The monitor address whose subscription failed last, logged once.
    std::string refused_monitor_;
    kerrow::weak_task_serializer serializer_;
    kerrow::logger_ptr logger_;
};

changelog_entry_provider::changelog_entry_provider(kerrow::logger_ptr logger, kerrow::weak_task_serializer serializer,
                                                   std::shared_ptr<changelog_poll_interface> poller,
                                                   std::shared_ptr<changelog_stomp_interface> stomp)
    : impl_(std::make_shared<changelog_entry_provider_impl>(std::move(logger), std::move(serializer),
                                                            std::move(poller), std::move(stomp))) {}

// Handles from subscribe and start may outlive the provider; disposing them afterwards has no
// effect.
changelog_entry_provider::~changelog_entry_provider() = default;

kerrow::disposable_ptr changelog_entry_provider::subscribe(std::shared_ptr<changelog_observer> observer) {
    return impl_->subscribe(std::move(observer));
}

kerrow::disposable_ptr changelog_entry_provider::start() { return impl_->start(); }

} // namespace tollary::plugin::quenby
