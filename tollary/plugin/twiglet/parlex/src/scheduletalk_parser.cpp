#include "twiglet/scheduletalk_parser.hpp"

#include "sequencer/item.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin::parlex {

namespace {

constexpr char const* flatten_usage = "usage: flatten <id/path> <env-id/path>";
constexpr char const* deactivate_usage = "usage: deactivate <id/path>";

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
