#include "zarn_feed/changelog_stomp.hpp"

#include "log_text.hpp"

#include "kerrow/async/run_in_thread_pool.hpp"
#include "kerrow/net/uri_reference.hpp"

#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <sstream>
#include <variant>
#include <vector>

namespace tollary::plugin::quenby {

namespace stomp = kerrow::protocols::stomp;

namespace {

// Ties one subscription to its connection: the subscription ends before
// the lease on the connection is given back (members end in reverse).
struct scoped_subscription_token {
    std::unique_ptr<kerrow::scoped_dispose> lease;
    std::unique_ptr<kerrow::scoped_dispose> subscription;
};

// What parsing one MESSAGE body gave: the entry, or the failure's text.
using message_result = std::variant<changelog_entry_ptr, std::string>;

char const* const connection_lost = "The connection to the STOMP broker was lost.";

void write_headers(std::ostream& out, stomp::header_map const& headers) {
    out << "Headers: \n";
    for (auto const& [name, value] : headers) out << name << ":" << value << "\n";
    out << "\n";
}

class stomp_listener : public stomp::connection_listener, public std::enable_shared_from_this<stomp_listener> {
public:
    stomp_listener(std::shared_ptr<kerrow::asyncore> core, kerrow::weak_task_serializer serializer,
                   std::shared_ptr<changelog_observer> observer, kerrow::logger_ptr logger)
        : core_(std::move(core)), serializer_(std::move(serializer)), observer_(std::move(observer)),
          logger_(std::move(logger)) {}

    void on_connected() override {
        std::weak_ptr<stomp_listener> weak = shared_from_this();
        kerrow::add_task(
            serializer_,
            [weak] {
                if (auto self = weak.lock()) self->observer_->on_connected();
            },
            "Notify connected");
    }

    // A lost connection is a failure like one that could not be made: the
    // client reconnects by itself, and what was published meanwhile would
    // otherwise be missed without the provider ever polling for it.
    void on_disconnected() override {
        if (logger_->should_log(85)) logger_->write(85, "Received stomp on_disconnected event.\n");
        observer_->on_error(connection_lost);
    }

    void on_connection_failed(std::string const& reason) override {
        if (logger_->should_log(85))
            logger_->write(85, "Received stomp on_connection_failed event. Reason: " + reason + ".\n");
        observer_->on_error(reason);
    }

    void on_message(stomp::header_map const& headers, std::string const& body) override {
        if (logger_->should_log(85)) {
            std::ostringstream out;
            out << "Received a new message from stomp channel.\n";
            write_headers(out, headers);
            out << "Body: \n" << body << "\n";
            logger_->write(85, out.str());
        }
        std::uint64_t sequence;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            sequence = issued_++;
        }
        std::weak_ptr<stomp_listener> weak = shared_from_this();
        bool started = kerrow::run_in_thread_pool<message_result>(
            core_,
            [body]() -> message_result {
                try {
                    return parse_changelog_entry(body);
                } catch (std::exception const& e) {
                    return std::string(e.what());
                }
            },
            [weak, sequence](message_result result) {
                if (auto self = weak.lock()) self->parsed(sequence, std::move(result));
            },
            "Parse changelog entry.");
        if (!started) parsed(sequence, std::string("The changelog entry was not parsed: no thread pool to parse it."));
    }

    void on_error(stomp::header_map const& headers, std::string const& body) override {
        if (logger_->should_log(85)) {
            std::ostringstream out;
            out << "Received stomp on_error event.\n";
            write_headers(out, headers);
            out << "Body: \n" << body << "\n";
            logger_->write(85, out.str());
        }
        observer_->on_error(body);
    }

private:
    // Parses finish in any order on the pool; results are handed on in the
    // order of their frames.
    void parsed(std::uint64_t sequence, message_result result) {
        std::vector<message_result> due;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ready_.emplace(sequence, std::move(result));
            for (auto it = ready_.find(delivered_); it != ready_.end(); it = ready_.find(delivered_)) {
                due.push_back(std::move(it->second));
                ready_.erase(it);
                ++delivered_;
            }
        }
        std::weak_ptr<stomp_listener> weak = weak_from_this();
        for (auto& r : due) {
            if (auto* entry = std::get_if<changelog_entry_ptr>(&r)) {
                kerrow::add_task(
                    serializer_,
                    [weak, entry = std::move(*entry)] {
                        if (auto self = weak.lock()) self->observer_->on_entry(entry);
                    },
                    "Notify changelog entry parsing success.");
            } else {
                kerrow::add_task(
                    serializer_,
                    [weak, text = std::move(std::get<std::string>(r))] {
                        if (auto self = weak.lock()) self->observer_->on_error(text);
                    },
                    "Notify changelog entry parsing failed.");
            }
        }
    }

    std::shared_ptr<kerrow::asyncore> core_;
    kerrow::weak_task_serializer serializer_;
    std::shared_ptr<changelog_observer> observer_;
    kerrow::logger_ptr logger_;
    std::mutex mutex_;
    std::uint64_t issued_ = 0;    // the number of the next frame
    std::uint64_t delivered_ = 0; // the number of the next result to hand on
    std::map<std::uint64_t, message_result> ready_;
};

} // namespace

class changelog_stomp::impl : public std::enable_shared_from_this<changelog_stomp::impl> {
public:
    impl(kerrow::logger_ptr logger, std::shared_ptr<kerrow::asyncore> core, kerrow::weak_task_serializer serializer,
         std::shared_ptr<stomp::endpoint_manager> endpoints)
        : core_(std::move(core)), serializer_(std::move(serializer)), endpoints_(std::move(endpoints)),
          logger_(logger->create_sublogger("changelog_stomp", -1)) {}

    ~impl() {
        while (!tokens_.empty()) tokens_.pop_front();
    }

    kerrow::disposable_ptr subscribe(kerrow::net::uri const& monitor, std::shared_ptr<changelog_observer> observer) {
        std::string text = kerrow::net::uri_to_string(monitor);
        auto token = std::make_shared<scoped_subscription_token>();
        auto [lease, connection] = endpoints_->acquire_filtered_connection(text);
        token->lease = std::make_unique<kerrow::scoped_dispose>(lease);
        stomp::header_map headers;
        for (auto const& [name, value] : kerrow::net::get_query_map(kerrow::net::URI(text).get_query()))
            headers.emplace(name, value);
        std::string const destination = headers["destination"];
        if (destination.empty() && logger_->should_log(30))
            logger_->write(30, "Found an empty stomp destination. Stomp URI: " + address_for_log(text) + "\n");
        auto listener = std::make_shared<stomp_listener>(core_, serializer_, std::move(observer), logger_);
        token->subscription = std::make_unique<kerrow::scoped_dispose>(
            connection->subscribe(destination, headers, std::move(listener)));
        auto position = tokens_.insert(tokens_.end(), std::move(token));
        std::weak_ptr<impl> weak = shared_from_this();
        return std::make_shared<kerrow::generic_disposable>([weak, position] {
            if (auto self = weak.lock()) self->tokens_.erase(position);
        });
    }

private:
    std::shared_ptr<kerrow::asyncore> core_;
    kerrow::weak_task_serializer serializer_;
    std::shared_ptr<stomp::endpoint_manager> endpoints_;
    std::list<std::shared_ptr<scoped_subscription_token>> tokens_;
    kerrow::logger_ptr logger_;
};

changelog_stomp::changelog_stomp(kerrow::logger_ptr logger, std::shared_ptr<kerrow::asyncore> core,
                                 kerrow::weak_task_serializer serializer,
                                 std::shared_ptr<stomp::endpoint_manager> endpoints)
    : impl_(std::make_shared<impl>(std::move(logger), std::move(core), std::move(serializer), std::move(endpoints))) {}

changelog_stomp::~changelog_stomp() = default;

kerrow::disposable_ptr changelog_stomp::subscribe(kerrow::net::uri const& monitor,
                                                  std::shared_ptr<changelog_observer> observer) {
    return impl_->subscribe(monitor, std::move(observer));
}

} // namespace tollary::plugin::quenby
