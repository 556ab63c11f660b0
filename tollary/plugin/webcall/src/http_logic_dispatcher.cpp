#include "http_logic_dispatcher.hpp"

#include "sequencer/moment_timer.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

http_logic_dispatcher::http_logic_dispatcher(tollary::schedule::item sender)
    : item_(std::move(sender)) {
    tollary::schedule::sequencer const engine = item_.get_sequencer();
    if (!engine) return;
    engine_ = engine.get_weak_reference();
    logger_ = engine.get_logger(item_.element());
}

http_logic_dispatcher::~http_logic_dispatcher() = default;

void http_logic_dispatcher::on_response(kerrow::protocols::http::response const& reply) {
    tollary::trevo::document_lock lock(item_.element()->get_document());
    run_logic("on_response", "No HTTP response logic found.\n", [&](tollary::schedule::item const& logic) {
        logic.set_variable("version", reply.version);
        logic.set_variable("status", reply.status_code);
        logic.set_variable("message", reply.reason);
        for (auto const& field : reply.headers) logic.set_variable(field.name, field.value);
        // Last, so a header field named "body" never hides the body.
        logic.set_variable("body", reply.body);
    });
    item_.set_actor_data(nullptr);
}

void http_logic_dispatcher::on_error(std::string const& reason) {
    tollary::trevo::document_lock lock(item_.element()->get_document());
    log(20, "The http request failed. Reason: " + reason + "\n");
    run_logic("on_failure", "No HTTP failure logic found.\n",
              [&](tollary::schedule::item const& logic) { logic.set_variable("reason", reason); });
    item_.set_actor_data(nullptr);
}

void http_logic_dispatcher::on_cancelled(std::string const& reason) {
    log(40, "The http request has been cancelled. Reason: " + reason + "\n");
}

template <class Fill>
void http_logic_dispatcher::run_logic(std::string const& entry_name, char const* missing_text, Fill const& fill) {
    tollary::trevo::node const logic = tollary::trevo::treeutil::get_entry(item_.element(), entry_name);
    if (!logic) return log(40, missing_text);
    tollary::schedule::sequencer const engine(engine_);
    if (!engine) return;
    tollary::schedule::item const child(item_, logic);
    fill(child);
    engine.schedule_children(child, logic, engine.get_timer()->now());
    engine.notify();
}

void http_logic_dispatcher::log(int level, std::string const& text) const {
    if (logger_ && logger_->should_log(level)) logger_->write(level, text);
}
