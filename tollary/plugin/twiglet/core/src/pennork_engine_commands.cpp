// Pennork commands that reach past the tree: scheduling an element of the
// tree or one given as XML, the HTTP interface's URI of a node, and
// reinitialising the engine.

#include <chrono>

#include <boost/lexical_cast.hpp>

#include "kerrow/core/body.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/references.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"
#include "trevo_http/trevohttp.hpp"
#include "twiglet/pennork_feedback.hpp"
#include "twiglet/pennork_protocol.hpp"
#include "twiglet/pennork_sender.hpp"
#include "twiglet/scheduling.hpp"

namespace tollary::plugin::parlex {

namespace {

// The log level as the standard unsigned conversion reads it (a minus
// sign wraps), at most 100.
bool read_log_level(std::string const& text, int& level) {
    if (text.empty()) return false;
    std::size_t used = 0;
    unsigned long value = 0;
    try {
        value = std::stoul(text, &used, 10);
    } catch (std::exception const&) {
        return false;
    }
    if (used != text.size() || value > 100) return false;
    level = static_cast<int>(value);
    return true;
}

// Actor data of a schedule-xml run's context: the element given as XML
// lives below its holder node while the engine keeps the context, and is
// taken out again when the engine lets go of it; a large one is then taken
// apart in pieces on the engine's loop.
class disconnect_on_destroy : public kerrow::body {
public:
    disconnect_on_destroy(schedule::weak_sequencer engine, trevo::node holder, trevo::node element)
        : engine_(std::move(engine)), holder_(std::move(holder)), element_(std::move(element)) {}
    disconnect_on_destroy(disconnect_on_destroy const&) = delete;
    disconnect_on_destroy& operator=(disconnect_on_destroy const&) = delete;
    // Under the lock, where the element and the holder are let go of too:
    // on a thread that cannot have it, by the next thread that takes it.
    ~disconnect_on_destroy() override {
        trevo::document const doc = holder_->get_document();
        trevo::do_under_lock(
            doc, "taking a scheduled XML element out",
            [engine = engine_, holder = std::move(holder_), element = std::move(element_), doc]() mutable {
                if (element->parent() != holder.get()) return;
                holder->remove_child(element);
                if (schedule::sequencer const e = schedule::sequencer(engine))
                    trevo::treeutil::release_in_pieces(std::move(element), doc, e.asio());
            });
    }

private:
    schedule::weak_sequencer engine_;
    trevo::node holder_;
    trevo::node element_;
};

std::string transport_label(kerrow::transport_ptr const& t) { return t ? t->label() : std::string(); }

} // namespace

void pennork_protocol::handle_schedule(fields_t& f) {
    if (f.size() < 7)
        return send_error(f[0], "syntax",
                          "usage: schedule <path> <feedback-basepath> <description> <loglevel> <env-path> "
                          "[ <k1> <v1> ... ]");
    if (f.size() % 2 == 0) return send_error(f[0], "syntax", "incomplete key-value pair");
    schedule::sequencer const engine = this->engine();
    if (!engine) return;
    trevo::node const element = require_element(f[2]);
    trevo::node const environment = f[6].empty() ? trevo::node() : find_element(f[6]);
    trevo::node feedback_node;
    int level = 0;
    if (!f[3].empty()) {
        feedback_node = require_element(f[3]);
        if (f[4].empty()) return send_error(f[0], "syntax", "<description> can not be empty");
        if (!read_log_level(f[5], level))
            return send_error(f[0], "syntax", "<loglevel> must be a valid unsigned integer in the range [0-100]");
    }
    variable_list const variables = make_variable_list(std::span<std::string const>(f).subspan(7));
    auto const transport = get_transport();
    kerrow::message ok(f[0]);
    ok("ok");
    std::optional<schedule::children_in_pieces> pieces;
    if (feedback_node) {
        if (transport) {
            scheduled_with_feedback run = schedule_with_feedback_in_pieces(
                {}, engine, element, feedback_node, f[4], level, variables, environment, transport_label(transport));
            pieces = std::move(run.pieces);
            ok("feedback")(trevo::treeutil::path(run.entry));
        }
    } else if (transport) {
        pieces =
            schedule_in_context_in_pieces({}, engine, element, environment, variables, transport_label(transport), {});
    }
    schedule_then_answer(std::move(pieces), element->number_of_children(), std::move(ok), engine.asio());
}

void pennork_protocol::schedule_then_answer(std::optional<schedule::children_in_pieces> pieces, std::size_t children,
                                            kerrow::message answer, boost::asio::io_context& io) {
    if (schedules_in_pieces(pieces, children)) {
        // Many children are scheduled about a millisecond at a time, the
        // reply once all are. Their items are held back until then, so that
        // the client reads the reply before anything of what it started has
        // run (as in one piece); they are handed to the engine after it.
        pieces->hold();
        work_later(
            [pieces = std::make_shared<schedule::children_in_pieces>(std::move(*pieces)), answer = std::move(answer),
             answered = false](pennork_protocol* answer_to, piece_deadline until) mutable {
                return schedule_children_piece(*pieces, answered, until, [&] {
                    if (answer_to) answer_to->sender_->send(answer);
                });
            },
            io);
        return;
    }
    if (pieces) pieces->schedule(static_cast<std::size_t>(-1));
    sender_->send(answer);
}

void pennork_protocol::handle_schedule_xml_usage(fields_t& f) {
    send_error(f[0], "syntax",
               "usage: schedule-xml <xml> <feedback-basepath> <description> <loglevel> <env-path> "
               "[ <k1> <v1> ... ]");
}

void pennork_protocol::handle_schedule_xml(fields_t const& f, nodes_t const& xml) {
    if (f.size() != 2 || xml.size() != 1) return send_error(f[0], "syntax", "usage: schedule-xml <xml>");
    schedule::sequencer const engine = this->engine();
    if (!engine) return;
    std::shared_ptr<pennork_feedback> feedback;
    if (xmlscheduling_feedback_) feedback = std::make_shared<pennork_feedback>(f[0], sender_);
    trevo::node const holder = trevo::treeutil::get_fresh_internal_node(document_);
    trevo::node const& element = xml.front();
    schedule::item const context = engine.create_context(element);
    context.set_actor_data(std::make_shared<disconnect_on_destroy>(engine.get_weak_reference(), holder, element));
    holder->insert_before(element, {});
    auto const transport = get_transport();
    if (!transport) return;
    auto pieces = schedule_under_item_in_pieces({}, element, {}, {}, transport_label(transport), feedback, context);
    schedule_then_answer(std::move(pieces), element->number_of_children(), kerrow::message(f[0])("ok"), engine.asio());
}

void pennork_protocol::handle_uri(fields_t& f) {
    if (f.size() < 4) return send_error(f[0], "syntax", "usage: uri <path> <type> [base uri]");
    std::string const& path = f[2];
    std::string const& type = f[3];
    if ((type == "element_collection" || type == "hierarchy_collection") &&
        !is_uri_resolvable(document_, type, path, logger_))
        return send_error(f[0], "not_allowed", path);
    trevo::node const element = require_element(path);
    trevohttp const* mapping = trevohttp::get_instance(document_);
    if (!mapping) return send_error(f[0], "invalid", "Missing HTTP handler.");
    std::string uri;
    try {
        uri = f.size() == 5 ? mapping->get_uri_for_node(element, type, kerrow::net::URI(f[4])).string()
                            : mapping->get_uri_for_node(element, type).string();
    } catch (std::runtime_error const& e) {
        return send_error(f[0], "unspecified", e.what());
    }
    reply(f, {"ok", uri});
}

void pennork_protocol::handle_reinitialize(fields_t& f) {
    if (f.size() != 2) return send_error(f[0], "syntax", "Usage: reinitialize");
    schedule::sequencer const engine = this->engine();
    if (!engine) return;
    engine.reinitialize_later();
    reply(f, {"ok"});
}

} // namespace tollary::plugin::parlex
