// The engine plug-in sql: the handler "sql" runs the query or update that
// an element names through one session of libstoreback.so and writes the
// result text below the element as the element `resultset`; a statement
// that fails fails the item with the database's message. The SQL runs
// as written: whoever edits such elements is trusted with the database.

#include <functional>
#include <memory>
#include <optional>

#include "dbapi/loaders.hpp"
#include "dbdrv/error.hpp"
#include "dbdrv/names.hpp"
#include "job_queue.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "result_writer.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

std::string const load_failure =
    "Failed to load storeback DLL. Please verify that the Oracle OCI library has been installed and is available "
    "through the 'path' system environment. A computer restart is required after installing the Oracle Client "
    "software.";

// The errors of the link, not of the statement: it never reached the
// database, so after a reconnect it is run once more. A statement's own
// error (a missing table, a locked database, two statements) is final.
bool link_failed(int code) {
    return code == dbdrv::code::lost_connection || code == dbdrv::code::unreachable ||
           code == dbdrv::code::not_logged_on || code == dbdrv::code::no_session_begun;
}

// The statement once; after a failure of the link one reconnect and, when
// it worked, once more. Fills `result` or gives the database's message.
std::string run_statement(storeback::db_session_interface& session, std::function<std::string()> const& attempt,
                          std::string& result) {
    for (int round = 0;; ++round) {
        try {
            result = attempt();
            return std::string();
        } catch (storeback::dberror const& e) {
            // The database's text quotes the statement: escaped, so it stays one log line.
            std::string const message = kerrow::escaped_for_log(e.what(), kerrow::log_escape::text) + " (code " +
                                        std::to_string(e.errcode()) + ")";
            if (round > 0 || !link_failed(e.errcode())) return message;
            if (!session.reconnect()) return message + "; the reconnect failed";
        }
    }
}

} // namespace

class sql_plugin : public schedule::actor_impl {
public:
    sql_plugin(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)), queue_(job_queue::create(engine.shared_asyncore())) {
        for (char const* key : {"tnsname", "username", "password", "schema"})
            settings_[key] = trevo::treeutil::acquire_child_element_text(settings, key, "");
        // The session reads its schema as schemaname.
        settings_["schemaname"] = settings_["schema"];
    }

    ~sql_plugin() override = default;

    void pre(schedule::item i) override { i.move_to_run_queue(); }

    void run(schedule::item i) override {
        std::string const query = schedule::get_string(i, "query");
        std::string const update = schedule::get_string(i, "update");
        if (query.empty() && update.empty()) return;
        std::string const result_path = schedule::get_string(i, "resultpath");
        trevo::node const element = i.element();
        // Refused before the statement runs: an update whose result cannot be written is not made.
        if (std::string refusal = result_path_refusal(element, result_path); !refusal.empty()) {
            fail(logger_, i, refusal);
            return;
        }
        // A reference that failed is tried again by the next item.
        if (!session_) {
            if (std::string failure = connect(); !failure.empty()) {
                fail(logger_, i, failure);
                return;
            }
        }
        std::string const option = schedule::get_string(i, "notxmlescape");
        std::shared_ptr<storeback::db_session_interface> const session = session_;
        std::function<std::string()> attempt;
        if (!query.empty()) {
            attempt = [session, query, option] {
                std::string o = option;
                return session->try_run_query(query, o);
            };
        } else {
            attempt = [session, update] {
                std::string result;
                session->try_do_db_update(update, result);
                return result;
            };
        }
        // The item lives until its statement has ended, so its feedback tells how.
        queue_->add(
            [session, attempt, doc = element->get_document(), target = trevo::node(element), result_path]() mutable {
                std::string text;
                if (std::string failure = run_statement(*session, attempt, text); !failure.empty()) {
                    // The element's handle is let go under the lock, as write_result does.
                    trevo::document_lock lock(doc);
                    target = trevo::node();
                    return job_outcome{failure};
                }
                return job_outcome{write_result(doc, std::move(target), result_path, text)};
            },
            [logger = logger_, held = std::optional<schedule::item>(i)](job_outcome const& outcome) mutable {
                // The feedback changes the tree: the failure and the item's release go under the lock.
                trevo::document_lock lock(held->element()->get_document());
                if (outcome.failed()) fail(logger, *held, outcome.failure);
                held.reset();
            });
    }

private:
    static void fail(kerrow::logger_ptr const& logger, schedule::item const& i, std::string const& why) {
        if (logger->should_log(20)) logger->write(20, "sql " + trevo::treeutil::path(i.element()) + ": " + why + "\n");
        declare_failure(i);
    }

    // On the engine thread: the library and the session. A database that
    // cannot be reached is no failure here (the session reconnects); the
    // connect is bounded by the drivers' connect time-out. Empty when a
    // session was made, else why not.
    std::string connect() {
        if (logger_->should_log(40))
            logger_->write(40, "Connecting to database " + dbdrv::redacted(settings_["tnsname"]) + "\n");
        if (!factory_) factory_.reset(storeback::load_storeback(logger_, "storeback.dll"));
        if (!factory_) return load_failure;
        try {
            session_ = factory_->create_session(settings_);
        } catch (std::runtime_error const& e) {
            session_.reset();
            return std::string("Failed during db initialization.\n") + e.what();
        }
        return session_ ? std::string() : std::string("Failed during db initialization.");
    }

    // Released in the reverse order: the queue (closed), the session, the
    // library's factory, the logger, the settings.
    std::map<std::string, std::string> settings_;
    kerrow::logger_ptr logger_;
    std::unique_ptr<storeback::storeback> factory_;
    std::shared_ptr<storeback::db_session_interface> session_;
    job_queue_handle queue_;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("sql", make_actor_handler<sql_plugin>("tollary::plugin::sql_plugin"))
                                         .handler("sql", "sql")
                                         .initialize_actor("sql", "sql");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
