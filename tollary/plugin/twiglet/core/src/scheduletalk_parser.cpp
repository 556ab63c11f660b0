#include "twiglet/scheduletalk_parser.hpp"

#include <algorithm>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>

#include <boost/lexical_cast.hpp>

#include "sequencer/item.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"
#include "twiglet/reply_item.hpp"
#include "twiglet/scheduling.hpp"

namespace tollary::plugin::parlex {

namespace {

constexpr char const* flatten_usage = "usage: flatten <id/path> <env-id/path>";
constexpr char const* deactivate_usage = "usage: deactivate <id/path>";
constexpr char const* runxml_usage = "usage: runxml <xml>";
constexpr char const* schedule_short_usage = "usage: schedule <id/path> <env-id/path> [ <k1> <v1> ... ]";
constexpr char const* schedule_feedback_usage =
    "usage: schedule <id/path> <feedback-basepath> <description> <loglevel> <env-id/path> [ <k1> <v1> ... ]";

trevo::document document_of(schedule::sequencer const& engine) {
    trevo::node const root = engine ? engine.element() : trevo::node();
    return root ? root->get_document() : trevo::document();
}

} // namespace

scheduletalk_parser::scheduletalk_parser(schedule::sequencer const& engine)
    : twiglet_parser(engine.shared_asyncore(), document_of(engine)), engine(engine.get_weak_reference()) {}

scheduletalk_parser::~scheduletalk_parser() = default;

void scheduletalk_parser::add_commands() {
    auto bind = [this](void (scheduletalk_parser::*handler)(fields_t const&)) {
        return [this, handler](fields_t const& fields) { (this->*handler)(fields); };
    };
    commands["flatten"] = bind(&scheduletalk_parser::flatten_command);
    commands["reinitialize"] = bind(&scheduletalk_parser::reinitialize_command);
    commands["deactivate"] = bind(&scheduletalk_parser::deactivate_command);
    commands["runxml"] = bind(&scheduletalk_parser::runxml_command);
    commands["schedule"] = bind(&scheduletalk_parser::schedule_short_command);
    supported_options_.push_back("schedule");
    supported_options_.push_back("schedule_feedback");
    base_protocol_handler = std::move(commands["protocol"]);
    commands["protocol"] = bind(&scheduletalk_parser::protocol_command);
}

void scheduletalk_parser::protocol_command(fields_t const& fields) {
    bool const feedback = std::find(fields.begin(), fields.end(), "schedule_feedback") != fields.end();
    commands["schedule"] = [this, feedback](fields_t const& f) {
        if (feedback)
            schedule_feedback_command(f);
        else
            schedule_short_command(f);
    };
    base_protocol_handler(fields);
}

std::string scheduletalk_parser::transport_label() const {
    auto const t = sender()->get_transport();
    return t ? t->label() : std::string();
}

void scheduletalk_parser::flatten_command(fields_t const& fields) {
    expect_fields(fields, 4, flatten_usage);
    trevo::node const n = resolve_reference(fields[2]);
    trevo::node const env = resolve_reference(fields[3]);
    reply("ok");
    if (!n) {
        reply("inexistant");
        return;
    }
    std::string text;
    schedule::sequencer const live = engine.lock();
    if (env && live) {
        schedule::item const context = live.create_context(env);
        context.read_environment(env);
        context.set_variable(transport_label_variable, transport_label());
        text = n->name() == "entry" ? context.flatten_children(n) : context.flatten(n);
    } else {
        text = trevo::treeutil::simple_flatten(n);
    }
    reply("flatten")(text);
}

void scheduletalk_parser::reinitialize_command(fields_t const&) {
    schedule::sequencer const live = engine.lock();
    if (!live) return;
    live.reinitialize_later();
    reply("ok");
}

void scheduletalk_parser::deactivate_command(fields_t const& fields) {
    expect_fields(fields, 3, deactivate_usage);
    trevo::node const n = resolve_reference(fields[2]);
    reply("ok");
    if (!n) {
        reply("inexistant");
        return;
    }
    schedule::sequencer const live = engine.lock();
    if (!live) return;
    if (auto tasks = live.get_task_serializer()) {
        tasks->add_task(
            [weak = engine, n] {
                if (schedule::sequencer const e = weak.lock()) e.deactivate(n);
            },
            deactivate_task_name);
    }
}

} // namespace tollary::plugin::parlex

namespace tollary::plugin::parlex {

void scheduletalk_parser::runxml_command(fields_t const& fields) {
    expect_fields(fields, 3, runxml_usage);
    std::istringstream in(fields[2]);
    trevo::node const root = trevo::read_xml(document(), in);
    if (!root) throw std::runtime_error("no element in the XML");
    // A `ref` naming a stored command by its bare name runs it from where
    // such commands are kept.
    if (root->name() == "ref") {
        trevo::node const first(root->first_child());
        if (first && !first->first_child()) {
            std::string const value = first->value();
            if (!value.empty() && value[0] != '/') first->value(runxml_commands + value);
        }
    }
    schedule::sequencer const live = engine.lock();
    // Without an engine or a connection to answer there is nothing to run
    // and nobody to answer.
    reply_sent_later = true;
    if (!live) return;
    auto const t = sender()->get_transport();
    if (!t) return;
    schedule::item const context = live.create_context(root);
    context.set_variable(transport_label_variable, t->label());
    auto const answer = std::make_shared<reply_item>(sender(), fields[0]);
    context.set_actor_data(answer);
    try {
        schedule::item const run(context, root);
        run.schedule();
    } catch (...) {
        // The command is answered with the error; the run that did not
        // start must not answer as well.
        answer->cancel();
        throw;
    }
}

void scheduletalk_parser::schedule_short_command(fields_t const& fields) {
    if (fields.size() < 4) throw std::runtime_error(schedule_short_usage);
    if (fields.size() % 2 != 0) {
        reply("error")("incomplete key-value pair");
        return;
    }
    // No feedback base ("#"), and so no description and level either.
    fields_t full(fields.begin(), fields.begin() + 3);
    full.insert(full.end(), {"#", "#", "#"});
    full.insert(full.end(), fields.begin() + 3, fields.end());
    schedule_feedback_command(full);
}

void scheduletalk_parser::schedule_feedback_command(fields_t const& fields) {
    schedule::sequencer const live = engine.lock();
    if (!live) return;
    if (fields.size() < 7) throw std::runtime_error(schedule_feedback_usage);
    if (fields.size() % 2 == 0) {
        reply("error")("incomplete key-value pair");
        return;
    }
    trevo::node const n = resolve_reference(fields[2]);
    trevo::node const environment = resolve_reference(fields[6]);
    if (!n) {
        reply("ok")("inexistant");
        return;
    }
    variable_list const variables = make_variable_list(std::span<std::string const>(fields).subspan(7));
    if (fields[3] == "#") {
        schedule_in_context(logger(), live, n, environment, variables, transport_label(), nullptr);
        reply("ok");
        return;
    }
    trevo::node const base = resolve_reference(fields[3]);
    if (!base) {
        reply("error")("<feedback-basepath> must exist");
        return;
    }
    std::string const& description = fields[4];
    if (description.empty()) {
        reply("error")("<description> can not be empty");
        return;
    }
    unsigned level = 0;
    try {
        level = boost::lexical_cast<unsigned>(fields[5]);
    } catch (boost::bad_lexical_cast const&) {
        level = 101;
    }
    if (level > 100) {
        reply("error")("<loglevel> must be a valid unsigned integer in the range [0-100]");
        return;
    }
    trevo::node const entry = schedule_with_feedback(logger(), live, n, base, description, static_cast<int>(level),
                                                     variables, environment, transport_label());
    reply("ok")("feedback")(trevo::treeutil::path(entry));
}

} // namespace tollary::plugin::parlex
