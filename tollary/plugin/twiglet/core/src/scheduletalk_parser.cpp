#include "twiglet/scheduletalk_parser.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>

#include <boost/lexical_cast.hpp>

#include "sequencer/item.hpp"
#include "sequencer/walk_trail.hpp"
#include "trevo/treeutil/child_snapshot.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"
#include "trevo/xml/xml_io.hpp"
#include "twiglet/command_pieces.hpp"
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

// The text item::flatten_children gives for an entry, made in pieces: of
// the children it had when the command was read (the flatten of an `entry`
// among them opens it in place, as flatten_children does), each flattened
// as it is when its piece reaches it; one that left the entry meanwhile is
// left out, one that came is not flattened.
class children_flattening {
public:
    children_flattening(schedule::item context, trevo::node const& entry)
        : context_(std::move(context)), children_(entry) {}
    // Flattens until `until`; true once every child is.
    bool flatten_until(std::chrono::steady_clock::time_point until) {
        // One request over all pieces: what the children follow adds up.
        schedule::walk_request const request(schedule::walk_kind::flatten, budget_);
        while (next_ < children_.size()) {
            if (trevo::node const c = children_.live(next_++)) text += context_.flatten(c);
            if (std::chrono::steady_clock::now() >= until) break;
        }
        return next_ == children_.size();
    }

    std::string text;

private:
    schedule::item context_;
    trevo::treeutil::child_snapshot children_;
    std::size_t next_ = 0;
    schedule::walk_budget budget_;
};

// A flatten's answer in pieces: "ok flatten" and the text `make(text)`
// gives once it answers true (false: the next piece goes on), or, whatever
// it threw, the command's error, sent through `answer_to` while the client
// is there. True once answered.
template <class Make>
bool answer_flatten(std::string const& id, twiglet_parser* answer_to, Make const& make) {
    kerrow::message answer(id);
    try {
        std::string text;
        if (!make(text)) return false;
        // A text of a megabyte (a control list): the line is made at once,
        // then moved on, not copied.
        answer.reserve(id.size() + text.size() + 32);
        answer("ok")("flatten")(text);
    } catch (...) {
        answer = twiglet_parser::error_answer(id, std::current_exception());
    }
    if (answer_to) answer_to->sender()->send_text(std::move(answer).text());
    return true;
}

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
    schedule::sequencer const live = engine.lock();
    if (!env || !live) {
        reply("flatten")(trevo::treeutil::simple_flatten(n));
        return;
    }
    schedule::item const context = live.create_context(env);
    context.read_environment(env);
    context.set_variable(transport_label_variable, transport_label());
    bool const entry = n->name() == "entry";
    if (!entry || n->number_of_children() <= command_pieces.flatten_at_once) {
        // What its filters can work out ahead (a control list's entries)
        // is worked out in pieces first, the connection's later messages
        // waiting; the flatten is then one piece, of the tree as it stands
        // then.
        auto const go_later = std::make_shared<std::function<void()>>();
        if (!context.ready_to_flatten(n, [go_later] {
                if (*go_later) (*go_later)();
            })) {
            reply("flatten")(entry ? context.flatten_children(n) : context.flatten(n));
            return;
        }
        reply_sent_later = true;
        work_later_after(
            fields[0],
            [go_later](std::function<void()> go) {
                *go_later = std::move(go);
                return true;
            },
            [context, n, entry, id = fields[0]](twiglet_parser* answer_to, piece_deadline) {
                return answer_flatten(id, answer_to, [&](std::string& text) {
                    text = entry ? context.flatten_children(n) : context.flatten(n);
                    return true;
                });
            });
        return;
    }
    // Many children are flattened about a millisecond at a time, the
    // connection's later messages waiting; the answer (an error among it)
    // as at once.
    auto const flattening = std::make_shared<children_flattening>(context, n);
    reply_sent_later = true;
    work_later(fields[0], [flattening, id = fields[0]](twiglet_parser* answer_to, piece_deadline until) {
        return answer_flatten(id, answer_to, [&](std::string& text) {
            if (!flattening->flatten_until(until)) return false;
            text = std::move(flattening->text);
            return true;
        });
    });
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
                if (schedule::sequencer const e = weak.lock())
                    e.deactivate(n, "Run cut short by a deactivate of " + trevo::treeutil::path(n));
            },
            deactivate_task_name);
    }
}

} // namespace tollary::plugin::parlex

namespace tollary::plugin::parlex {

namespace {

// The tree of a runxml's XML, built where the parse runs: the element, or
// what the parse raised.
struct runxml_tree {
    explicit runxml_tree(std::string x) : xml(std::move(x)) {}
    // Builds only detached nodes of its own, which nobody else reaches: on
    // the pool without the lock, or on the loop under it.
    void build(trevo::document const& doc) noexcept {
        try {
            std::istringstream in(xml);
            root = trevo::read_xml(doc, in);
        } catch (...) {
            failure = std::current_exception();
        }
        std::string().swap(xml);
        built = true;
    }

    std::string xml;
    bool built = false;
    trevo::node root;
    std::exception_ptr failure;
};

} // namespace

void scheduletalk_parser::runxml_command(fields_t const& fields) {
    expect_fields(fields, 3, runxml_usage);
    auto const loop = this->loop();
    if (fields[2].size() <= command_pieces.xml_parse_at_once || !loop || !engine.lock()) {
        std::istringstream in(fields[2]);
        run_xml(fields[0], trevo::read_xml(document(), in));
        return;
    }
    // A long XML is built on the engine's thread pool, off the loop and
    // the lock; the connection's later messages wait for it. Then it runs
    // as a short one does, with the engine and the connection as they are
    // at that instant.
    auto const tree = std::make_shared<runxml_tree>(fields[2]);
    reply_sent_later = true;
    work_later_after(
        fields[0],
        [tree, doc = document(), loop](std::function<void()> go) {
            return loop->run_in_thread_pool(
                [tree, doc, go = std::move(go)] {
                    tree->build(doc);
                    // What the tests' hook throws fails the command, as the
                    // parse's own failure would; the work goes on either way.
                    try {
                        if (command_pieces.xml_parsed) command_pieces.xml_parsed();
                    } catch (...) {
                        tree->failure = std::current_exception();
                    }
                    go();
                },
                "twiglet runxml parse");
        },
        [tree, id = fields[0], doc = document()](twiglet_parser* answer_to, piece_deadline) {
            if (!tree->built) tree->build(doc); // the pool refused it
            if (tree->failure) std::rethrow_exception(tree->failure);
            if (answer_to) static_cast<scheduletalk_parser*>(answer_to)->run_xml(id, std::move(tree->root));
            return true;
        });
}

void scheduletalk_parser::run_xml(std::string const& id, trevo::node root) {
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
    auto const answer = std::make_shared<reply_item>(sender(), id);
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
        schedule_then_answer(fields[0],
                             schedule_in_context_in_pieces(logger(), live, n, environment, variables, transport_label(),
                                                           nullptr),
                             n->number_of_children(), std::nullopt);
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
    scheduled_with_feedback run = schedule_with_feedback_in_pieces(
        logger(), live, n, base, description, static_cast<int>(level), variables, environment, transport_label());
    schedule_then_answer(fields[0], std::move(run.pieces), n->number_of_children(),
                         trevo::treeutil::path(run.entry));
}

void scheduletalk_parser::schedule_then_answer(std::string const& id, std::optional<schedule::children_in_pieces> pieces,
                                               std::size_t children, std::optional<std::string> feedback_path) {
    if (!schedules_in_pieces(pieces, children)) {
        if (pieces) pieces->schedule(static_cast<std::size_t>(-1));
        reply("ok");
        if (feedback_path) reply("feedback")(*feedback_path);
        return;
    }
    // Many children are scheduled about a millisecond at a time, the reply
    // once all are; their items are held back until then, so that the
    // client reads the reply before anything it started has run.
    pieces->hold();
    kerrow::message answer(id);
    answer("ok");
    if (feedback_path) answer("feedback")(*feedback_path);
    reply_sent_later = true;
    work_later(id,
               [pieces = std::make_shared<schedule::children_in_pieces>(std::move(*pieces)), answer = std::move(answer),
                answered = false](twiglet_parser* answer_to, piece_deadline until) mutable {
                   return schedule_children_piece(*pieces, answered, until, [&] {
                       if (answer_to) answer_to->sender()->send(answer);
                   });
               });
}

} // namespace tollary::plugin::parlex
