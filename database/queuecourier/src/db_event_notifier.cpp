/*
 * Takes messages one at a time from a database queue, hands them to a consumer and restores the
 * connection when it fails. The constructor makes the first connection, and connecting also
 * subscribes. After that, repeated calls of iterate() each deliver a message, find none, pause or
 * try to reconnect. To shut down, stop() cuts a pause short and end() unsubscribes and
 * disconnects. Driver errors are either rethrown as mqerror or reported to std::cerr and the
 * consumer. One mutex covers the work on the connection in iterate() and end(); a second one
 * covers just the stop flag, so stop() need not wait for a database call.
 */
#include "queuecourier/db_event_notifier.hpp"

#include <cctype>
#include <charconv>
#include <iostream>
#include <limits>

#include "dbapi/settings.hpp"
#include "kerrow/log/scoped_time_check.hpp"

namespace tollary::storeback::queuecourier {

namespace {

// stop() does not interrupt a dequeue in progress, and mutex_ is held meanwhile, so this wait also
// affects how long end() may have to wait.
constexpr auto dequeue_wait = std::chrono::seconds(2);
constexpr std::size_t clob_piece = 32768;

class real_clock : public notifier_clock {
public:
    time_point now() override { return kerrow::reconnect_timer::clock::now(); }
    void wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, time_point until,
                    std::function<bool()> const& stopped) override {
        // The form with a predicate checks it before sleeping and after each wakeup, so a stop
        // requested earlier returns at once and a spurious wakeup does not end the pause.
        cv.wait_until(lock, until, stopped);
    }
};

// Gives 0 for whatever is not entirely a decimal number within 16 bits: "873" gives 873, while
// "abc", "-1", "70000" and the empty text give 0.
std::uint16_t charset_number(std::string const& text) {
    unsigned value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() ||
        value > std::numeric_limits<std::uint16_t>::max())
        return 0;
    return static_cast<std::uint16_t>(value);
}

std::string upper(std::string s) {
    // toupper is undefined for negative values, which a plain char can hold, hence the cast to
    // unsigned char.
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

notifier_clock::~notifier_clock() = default;

std::shared_ptr<notifier_clock> steady_clock() { return std::make_shared<real_clock>(); }

// A database that cannot be reached still leaves a usable object, which iterate() connects later.
// A message type that cannot be described makes connect() throw, and the construction fails with
// an mqerror. The timer's start value reads clock_, so clock_ has to be declared before timer_ in
// the class.
db_event_notifier::db_event_notifier(std::map<std::string, std::string> settings,
                                     std::shared_ptr<dbmessage_consumer> consumer,
                                     std::shared_ptr<notifier_clock> clock)
    : clock_(std::move(clock)), timer_(1.0, 30.0, clock_->now()), consumer_(std::move(consumer)),
      settings_(std::move(settings)) {
    identifier_ = setting("identifier");
    // The schema qualifies the queue only when there is one.
    queue_name_ = setting("schemaname").empty() ? setting("queuename")
                                                 : setting("schemaname") + "." + setting("queuename");
    // Runs before connect() because it can change the settings that connect() reads, such as
    // tnsname.
    parse_connect_string(settings_);
    std::uint16_t const charset = charset_number(setting("charset_id"));
    std::clog << "Queuecourier OCI [" << identifier_ << "] charset_id: '" << charset << "'.\n" << std::flush;
    connection_.set_charset(charset);
    connect();
}

// Neither unsubscribes nor tells the consumer anything; that is done by end(), which has to be
// called before.
db_event_notifier::~db_event_notifier() = default;

// A missing key and an empty value look the same to callers. The reference points into settings_
// or to the static empty string, so it outlives the call.
std::string const& db_event_notifier::setting(std::string const& key) const {
    static std::string const none;
    auto const it = settings_.find(key);
    return it == settings_.end() ? none : it->second;
}

// Builds the exception without throwing it, and also records the code in last_error_code_, which
// dequeue() consults before it reconnects. So errors that are merely reported leave their code
// there too.
mqerror db_event_notifier::step_error(std::string const& step, dbdrv::error const& e) {
    last_error_code_ = e.code();
    return mqerror("queuecourier [" + identifier_ + "]: Failed to " + step + "." + "Details: \n" + e.what(), e.what(),
                   e.code());
}

// For steps whose failure must end the operation. Only dbdrv::error is translated; other
// exceptions pass unchanged.
template <class F> auto db_event_notifier::checked(std::string const& step, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (dbdrv::error const& e) {
        throw step_error(step, e);
    }
}

void db_event_notifier::report(std::string const& text) {
    std::cerr << text << std::endl;
    if (consumer_) consumer_->error(text);
}

// For steps whose failure the caller survives. Mind the sense of the result: true means that the
// step failed.
template <class F> bool db_event_notifier::reported(std::string const& step, F&& f) {
    try {
        f();
        return false;
    } catch (dbdrv::error const& e) {
        report(step_error(step, e).what());
        return true;
    }
}

// Returns false after a failed attach or login, which are reported, but throws mqerror if the
// message type cannot be described. In each of these cases connected_ is not set, so the next
// iterate() goes to the reconnection part of dequeue().
bool db_event_notifier::connect() {
    if (reported("create an access path to the data source for OCI operations",
                 [&] { connection_.attach(setting("tnsname")); })) {
        connected_ = false;
        return false;
    }
    if (reported("begin session", [&] { connection_.begin_session(setting("username"), setting("password")); })) {
        connected_ = false;
        return false;
    }
    std::string const type_name = setting("schemaname").empty() ? setting("messagetype")
                                                                 : setting("schemaname") + "." + setting("messagetype");
    type_ = checked("obtain TDO of message type", [&] { return connection_.describe_type(type_name); });
    reported("execute statement alter session", [&] { connection_.set_current_schema(setting("schemaname")); });
    reported("commit statement alter session", [&] { connection_.commit(); });
    connected_ = true;
    // subscribed_ survives a lost connection, so a reconnect does not run subscribe() again and
    // messages queued during the outage are not discarded as old ones.
    if (!subscribed_) subscribe();
    if (consumer_) consumer_->connected();
    return true;
}

void db_event_notifier::disconnect() {
    // connected_ is still true only at the first call after a loss, so the consumer hears of it
    // once, however many attempts follow.
    if (consumer_ && connected_) consumer_->disconnected();
    reported("end db session", [&] { connection_.end_session(); });
    connection_.logoff(); // detaching cannot fail here
    connected_ = false;
}

void db_event_notifier::subscribe() {
    if (!connected_) {
        subscribed_ = false;
        return;
    }
    // A subscription kept from an earlier run may have a backlog. It is emptied before the
    // subscriber is added, and a failure here is reported without preventing the subscription.
    remove_old_messages();
    try {
        add_subscriber();
        subscribed_ = true;
    } catch (mqerror const& e) {
        // An existing subscriber is as good as a new one. After other errors subscribed_ stays
        // false, and the next successful connect() tries again.
        if (e.code() == dbdrv::code::subscriber_exists) {
            subscribed_ = true;
            return;
        }
        std::string const text = std::string("Failed to subscribe.\n") + e.what();
        std::cerr << "ERROR: " << text << std::endl;
        if (consumer_) consumer_->error(text);
    }
}

void db_event_notifier::add_subscriber() {
    checked("execute statement for subscription",
            [&] { connection_.add_subscriber(queue_name_, setting("subscribername"), setting("rule")); });
    checked("commit statement for subscription", [&] { connection_.commit(); });
}

void db_event_notifier::remove_subscriber() {
    checked("execute statement for unsubscription",
            [&] { connection_.remove_subscriber(queue_name_, setting("subscribername")); });
    checked("commit statement for unsubscription", [&] { connection_.commit(); });
}

void db_event_notifier::unsubscribe() {
    if (!subscribed_) return;
    try {
        remove_subscriber();
    } catch (mqerror const&) {
        // Not a subscriber (any more) counts as done; other failures are
        // not reported on the way out either.
        try {
            connection_.rollback();
        } catch (dbdrv::error const&) {
        }
    }
}

void db_event_notifier::remove_old_messages() {
    try {
        std::int64_t const id = checked("execute statement for select", [&] {
            // The lookup uses the name in upper case, as the subscriber is stored: "GW_test" is
            // found as "GW_TEST". A result of -1 means there is no such subscriber and so no
            // backlog.
            return connection_.subscriber_id(queue_name_, upper(setting("subscribername")));
        });
        if (id == -1) return;
        std::int64_t const count =
            checked("execute statement for select", [&] { return connection_.backlog(queue_name_, id); });
        checked("commit statement for select", [&] { connection_.commit(); });
        discard_messages(count);
    } catch (mqerror const& e) {
        report("queuecourier [" + identifier_ + "]: errror removing old messages from queue: " + e.what());
    }
}

void db_event_notifier::discard_messages(std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
        // Up to 10 messages each get a line, which also keeps n / 10 from being a zero divisor.
        // Above that, a line comes every n / 10 messages, with the percentage rounded up: for n =
        // 25 at i = 0, 2, 4 and so on, giving 0, 8, 16 up to 96.
        if (n <= 10 || i % (n / 10) == 0)
            std::clog << "queuecourier [" << identifier_ << "]: removing old messages, " << (i * 100 + n - 1) / n
                      << "% of " << n << " messages." << std::endl;
        kerrow::scoped_time_check check("deque message", 3300 * 1000);
        try {
            connection_.dequeue(queue_name_, setting("subscribername"), *type_, dequeue_wait);
        } catch (dbdrv::error const& e) {
            if (e.code() == dbdrv::code::dequeue_timeout) check.dismiss();
            last_error_code_ = e.code();
            // The removals so far stay in the open transaction; the next
            // commit takes them along.
            std::clog << "queuecourier [" << identifier_ << "]: cleanup of old messages ended unexpectedly."
                      << std::endl;
            return;
        }
    }
    reported("commit after deque", [&] { connection_.commit(); });
}

// Reads in pieces of at most clob_piece, with offsets that start at 1. A length of 100000 takes
// four reads, at 1, 32769, 65537 and 98305, the last one for the remaining 1696. An empty value
// gives an empty string.
std::string db_event_notifier::read_clob(dbdrv::lob const& locator) {
    std::size_t remaining = checked("check size of CLOB", [&] { return locator.length(); });
    if (remaining == 0) {
        std::cout << "Received NULL CLOB\n" << std::flush;
        return {};
    }
    std::string out;
    for (std::size_t offset = 1;;) {
        std::size_t const amount = std::min(remaining, clob_piece);
        if (amount == 0) break;
        out += checked("do buffered read of CLOB", [&] { return locator.read(offset, amount); });
        offset += amount;
        remaining -= amount;
    }
    return out;
}

// Expects mutex_ to be held through lock, and gives it up only during a pause. The result is never
// null: no_message is set when the wait timed out or when the call was spent on a pause or a
// reconnection attempt.
std::shared_ptr<mqmessage_impl> db_event_notifier::dequeue(std::unique_lock<std::mutex>& lock) {
    auto m = std::make_shared<mqmessage_impl>();
    if (connected_) {
        std::optional<dbdrv::queue_message> got;
        bool failed = false;
        {
            kerrow::scoped_time_check check("deque message", 3300 * 1000);
            try {
                got = connection_.dequeue(queue_name_, setting("subscribername"), *type_, dequeue_wait);
            } catch (dbdrv::error const& e) {
                if (e.code() == dbdrv::code::dequeue_timeout) {
                    last_error_code_ = e.code();
                    // A timeout is the normal answer of an empty queue and proves that the
                    // connection works, so the retry timer starts afresh.
                    timer_.reset(clock_->now());
                    check.dismiss();
                    m->no_message = true;
                    return m;
                }
                report(step_error("dequeueing message", e).what());
                failed = true;
            }
        }
        if (!failed) {
            timer_.reset(clock_->now());
            auto const& f = got->fields;
            // All four fields are taken or none: if msg or operation is NULL, id and type stay at
            // their defaults as well, and the message carries just its data.
            if (f[2] && f[3]) {
                m->id = checked("convert message.type from OCINumber to int", [&] { return dbdrv::number_to_int(f[0]); });
                m->type = checked("convert message.type from OCINumber to int", [&] { return dbdrv::number_to_int(f[1]); });
                m->msg = *f[2];
                m->operation = *f[3];
            }
            try {
                m->data = read_clob(got->data);
            } catch (mqerror const& e) {
                // An invalid locator stands for a message without data and is delivered as such.
                // Other read errors leave before the commit and mark the connection as lost, so
                // the next call reconnects.
                if (e.code() != dbdrv::code::invalid_lob_locator) {
                    connected_ = false;
                    throw;
                }
                m->data.clear();
            }
            // The removal is committed before iterate() passes the message on, so a consumer that
            // fails on it does not get it again. A failed commit is reported and the message is
            // still delivered.
            reported("commit after deque", [&] { connection_.commit(); });
            return m;
        }
    }
    // Reconnection: not connected, or the dequeue failed.
    auto const now = clock_->now();
    if (!timer_.due(now)) {
        // Fractions are cut off: a delay of 1.44 pauses for 1 second. The timer may then not be
        // due yet, and the next call pauses once more.
        auto const pause = std::chrono::seconds(static_cast<long long>(timer_.delay()));
        // Released so that end() can take mutex_ during a long pause; the caller expects to hold
        // it again afterwards.
        lock.unlock();
        {
            std::unique_lock paused(pause_mutex_);
            clock_->wait_until(paused, pause_, now + pause, [&] { return stop_requested_; });
        }
        lock.lock();
    } else {
        try {
            if (last_error_code_ != 25226) {
                disconnect();
                connect();
            }
        } catch (...) {
            // A connect that threw counts as an attempt too, so that a fault
            // that stays (a missing payload type) is retried after the
            // pause, not in a busy loop.
            timer_.attempt_made(clock_->now());
            throw;
        }
        timer_.attempt_made(clock_->now());
    }
    m->no_message = true;
    return m;
}

// Consumer callbacks run here with mutex_ held, so a consumer must not call end() from inside one:
// the mutex is not recursive.
void db_event_notifier::iterate() {
    std::unique_lock lock(mutex_);
    try {
        std::shared_ptr<mqmessage_impl> m = dequeue(lock);
        if (!m->no_message && consumer_) consumer_->message(m);
    } catch (mqerror const& e) {
        if (!consumer_) return;
        char const* head =
            e.code() == 25200 ? "db_handler: ERROR: Message Queue has been disabled due to wrong configuration. Check "
                                "the mq_queue_name setting on the namespace handler to resolve this error.\n"
            : e.code() == 25448 ? "db_handler: ERROR: Message Queue has been disabled due to wrong message queue "
                                  "rule. Check the mq_rule setting on the namespace handler to resolve this error.\n"
                                : "db_handler: ERROR: Message Queue has been disabled due to a data base error.\n";
        consumer_->error(head + std::string(e.what()));
    }
}

void db_event_notifier::end() {
    // Waits for a running iterate() to finish or to enter its pause, so that the connection is not
    // used by two threads at once.
    std::unique_lock lock(mutex_);
    if (setting("keep_subscription_on_exit") != "yes") unsubscribe();
    disconnect();
}

// The flag is set under pause_mutex_; otherwise the notification could fall between the check of
// the flag and the start of the wait, and the pause would run its full length. A stop before the
// pause works too, because the flag stays set.
void db_event_notifier::stop() {
    {
        std::lock_guard paused(pause_mutex_);
        stop_requested_ = true;
    }
    pause_.notify_all();
}

} // namespace tollary::storeback::queuecourier
