// The engine plug-in sql: the handler "sql" runs the query or update that
// an element names through one session of libstoreback.so and writes the
// result text below the element as the element `resultset`. The SQL runs
// as written: whoever edits such elements is trusted with the database.

#include <memory>

#include "dbapi/loaders.hpp"
#include "dbdrv/names.hpp"
#include "job_queue.hpp"
#include "kerrow/xml/xmlutil.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/treeutil/xml.hpp"

namespace tollary::plugin {

namespace {

std::string const load_failure =
    "Failed to load storeback DLL. Please verify that the Oracle OCI library has been installed and is available "
    "through the 'path' system environment. A computer restart is required after installing the Oracle Client "
    "software.\n";

// The result text as the only child of the entry at `path` below the
// element: <resultset>text</resultset>, its markup parsed. Text that does
// not parse leaves the entry as it was.
void write_result(trevo::node const& element, std::string const& path, std::string const& text) {
    trevo::document const doc = element->get_document();
    trevo::document_lock lock(doc);
    trevo::node const target = trevo::treeutil::acquire_entry(element, path);
    if (!target) return;
    trevo::node const result =
        trevo::treeutil::xml_to_element(doc, kerrow::xml::xmlutil::mkelm("resultset", text, false, ""));
    if (!result) return;
    trevo::treeutil::remove_all_children(target);
    target->insert_before(result, trevo::node::null);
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
        if (!session_) {
            if (connect_tried_) return;
            connect_tried_ = true;
            if (!connect()) return;
        }
        std::string const query = schedule::get_string(i, "query");
        std::string const update = schedule::get_string(i, "update");
        std::string const result_path = schedule::get_string(i, "resultpath");
        std::string const option = schedule::get_string(i, "notxmlescape");
        trevo::node const element = i.element();
        auto complete = [element, result_path](std::string text) { write_result(element, result_path, text); };
        std::shared_ptr<storeback::db_session_interface> const session = session_;
        if (!query.empty()) {
            queue_->add(
                [session, query, option] {
                    std::string o = option;
                    return session->run_query(query, o);
                },
                complete);
        } else if (!update.empty()) {
            queue_->add([session, update] { return session->update_db(update); }, complete);
        }
    }

private:
    // On the engine thread, once: the library and the session. A database
    // that cannot be reached is no failure here (the session reconnects);
    // the first connect is bounded by the drivers' connect time-out.
    bool connect() {
        if (logger_->should_log(40))
            logger_->write(40, "Connecting to database " + dbdrv::redacted(settings_["tnsname"]) + "\n");
        factory_.reset(storeback::load_storeback(logger_, "storeback.dll"));
        if (!factory_) {
            if (logger_->should_log(20)) logger_->write(20, load_failure);
            return false;
        }
        try {
            session_ = factory_->create_session(settings_);
        } catch (std::runtime_error const& e) {
            if (logger_->should_log(20))
                logger_->write(20, std::string("Failed during db initialization.\n") + e.what() + "\n");
            session_.reset();
            return false;
        }
        return session_ != nullptr;
    }

    // Released in the reverse order: the queue (closed), the session, the
    // library's factory, the logger, the settings.
    std::map<std::string, std::string> settings_;
    kerrow::logger_ptr logger_;
    std::unique_ptr<storeback::storeback> factory_;
    std::shared_ptr<storeback::db_session_interface> session_;
    job_queue_handle queue_;
    bool connect_tried_ = false;
};

namespace {

plugin_definition const definition = plugin_definition()
                                         .actor("sql", make_actor_handler<sql_plugin>("tollary::plugin::sql_plugin"))
                                         .handler("sql", "sql")
                                         .initialize_actor("sql", "sql");

} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
