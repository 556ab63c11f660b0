/*
 * Builds the scheduling context for a run that a command starts, and queues either one action or
 * the children of an entry under it. The work is done by the functions that hand back a
 * `children_in_pieces`; their plain counterparts call them and schedule everything in one go. A
 * caller with much to schedule keeps the pieces and drives them through `schedule_children_piece`,
 * which answers between scheduling and releasing. Feedback travels as a shared pointer from the
 * function that makes it down to the item that carries it as actor data.
 */
#include "twiglet/scheduling.hpp"

#include <algorithm>
#include <chrono>
#include <ostream>

#include "sequencer/feedback.hpp"
#include "twiglet/command_pieces.hpp"

namespace tollary::plugin::parlex {

namespace {

// The routine's trace lines, only when the command handed in a logger.
bool traces(kerrow::logger_ptr const& logger) { return logger && logger->should_log(85); }

} // namespace

// Fields are taken two by two as name and value, and a last one without a partner is left out:
// {"a", "1", "b"} gives only a=1. Testing `i + 1 < size` rather than `i < size - 1` keeps an empty
// span from wrapping round.
variable_list make_variable_list(std::span<std::string const> fields) {
    variable_list list;
    list.reserve(fields.size() / 2);
    for (std::size_t i = 0; i + 1 < fields.size(); i += 2) list.emplace_back(fields[i], fields[i + 1]);
    return list;
}

void schedule_under_item(kerrow::logger_ptr const& logger, schedule::sequencer const& /*engine: the context's*/,
                         trevo::node const& n, trevo::node const& environment, variable_list const& variables,
                         std::string const& transport_label, std::shared_ptr<feedback_base> feedback,
                         schedule::item const& context) {
    // Pieces come back only for an entry's children; a single action is queued by then. The cast
    // gives the largest step count there is, so one call does the scheduling.
    if (auto pieces = schedule_under_item_in_pieces(logger, n, environment, variables, transport_label,
                                                    std::move(feedback), context))
        pieces->schedule(static_cast<std::size_t>(-1));
}

// Fills one item with all that the run inherits, then chooses between two ways. Children of an
// entry are returned unscheduled for the caller to drive; anything else is queued here and the
// result is empty, so an empty result means done, not failed. `n` must not be null.
std::optional<schedule::children_in_pieces>
schedule_under_item_in_pieces(kerrow::logger_ptr const& logger, trevo::node const& n, trevo::node const& environment,
                              variable_list const& variables, std::string const& transport_label,
                              std::shared_ptr<feedback_base> feedback, schedule::item const& context) {
    schedule::item base(context, environment ? environment : n);
    if (environment) {
        if (traces(logger)) logger->stream(85) << "Building context from " << environment << "\n";
        base.read_environment(environment);
    }
    // A null feedback leaves the actor data as the context gave it.
    if (feedback) base.set_actor_data(std::move(feedback));
    base.set_variable(transport_label_variable, transport_label);
    for (auto const& [name, value] : variables) {
        base.set_variable(name, value);
        if (traces(logger)) {
            auto line = logger->stream(85);
            line << "Adding context variable " << name << "=";
            quote_for_log(line.out(), value);
            line << "\n";
        }
    }
    // Only an entry without an `instance` attribute stands for its children. One that has the
    // attribute is scheduled itself, like an action.
    if (n->name() == "entry" && n->get_attribute("instance").empty()) {
        if (traces(logger)) logger->stream(85) << "Scheduling children of entry " << n << "\n";
        return schedule::children_in_pieces(base, n, base.when());
    }
    if (traces(logger)) logger->stream(85) << "Scheduling action " << n << "\n";
    schedule::item(base, n).move_to_pre_queue();
    return std::nullopt;
}

void schedule_in_context(kerrow::logger_ptr const& logger, schedule::sequencer const& engine, trevo::node const& n,
                         trevo::node const& environment, variable_list const& variables,
                         std::string const& transport_label, std::shared_ptr<feedback_base> feedback) {
    if (auto pieces = schedule_in_context_in_pieces(logger, engine, n, environment, variables, transport_label,
                                                    std::move(feedback)))
        pieces->schedule(static_cast<std::size_t>(-1));
}

std::optional<schedule::children_in_pieces>
schedule_in_context_in_pieces(kerrow::logger_ptr const& logger, schedule::sequencer const& engine, trevo::node const& n,
                              trevo::node const& environment, variable_list const& variables,
                              std::string const& transport_label, std::shared_ptr<feedback_base> feedback) {
    // The context is a temporary that lives until the call returns; `base` is built from it in
    // there and is what the pieces are made from.
    return schedule_under_item_in_pieces(logger, n, environment, variables, transport_label, std::move(feedback),
                                         engine.create_context(n));
}

// Decides only whether the work is worth spreading out; it schedules nothing. A single action has
// no pieces, so the answer for it is false whatever `children` says.
bool schedules_in_pieces(std::optional<schedule::children_in_pieces> const& pieces, std::size_t children) {
    return pieces && children > command_pieces.schedule_at_once;
}

// One turn of a long run: true once everything is scheduled and released, false to be called
// again. `answered` belongs to the caller and must survive between turns, as it tells which of the
// two phases is under way. The clock is read only after a batch, so even a turn whose `until` has
// passed makes progress.
bool schedule_children_piece(schedule::children_in_pieces& pieces, bool& answered,
                             std::chrono::steady_clock::time_point until, std::function<void()> const& answer) {
    auto const more_time = [&] { return std::chrono::steady_clock::now() < until; };
    while (!answered) {
        // Set before `answer` runs, so an `answer` that throws is not called a second time on a
        // later turn.
        answered = pieces.schedule(command_pieces.schedule_steps_per_look);
        if (answered) answer();
        if (!answered && !more_time()) return false;
    }
    // Reached in the same turn as the answer: the client need not wait for the release, which may
    // take further turns.
    while (!pieces.release(command_pieces.schedule_steps_per_look))
        if (!more_time()) return false;
    return true;
}

// Does the whole run before returning. The entry returned is null when no `feedback_base_node` was
// given, since nothing is created to report into.
trevo::node schedule_with_feedback(kerrow::logger_ptr const& logger, schedule::sequencer const& engine,
                                   trevo::node const& n, trevo::node const& feedback_base_node,
                                   std::string const& description, int log_level, variable_list const& variables,
                                   trevo::node const& environment, std::string const& transport_label) {
    scheduled_with_feedback run = schedule_with_feedback_in_pieces(logger, engine, n, feedback_base_node, description,
                                                                   log_level, variables, environment, transport_label);
    if (run.pieces) run.pieces->schedule(static_cast<std::size_t>(-1));
    return run.entry;
}

scheduled_with_feedback schedule_with_feedback_in_pieces(kerrow::logger_ptr const& logger,
                                                         schedule::sequencer const& engine, trevo::node const& n,
                                                         trevo::node const& feedback_base_node,
                                                         std::string const& description, int log_level,
                                                         variable_list const& variables, trevo::node const& environment,
                                                         std::string const& transport_label) {
    scheduled_with_feedback run;
    std::shared_ptr<feedback_base> feedback;
    if (feedback_base_node) {
        run.entry = feedback_base_node->get_document()->create_element("entry");
        std::string name = description;
        // The name is used as a step in paths, where a slash separates steps: "news/sport" becomes
        // "news_sport", while the description keeps its slash.
        std::replace(name.begin(), name.end(), '/', '_');
        run.entry->set_attribute("name", name);
        run.entry->set_attribute("description", description);
        // Kept out of the persisted document: the entry lives in memory only.
        run.entry->set_attribute("backing", "transient");
        // Inserted after its attributes are set, so a listener sees the entry complete. The null
        // node as reference puts it last among the children.
        feedback_base_node->insert_before(run.entry, trevo::node::null);
        feedback = std::make_shared<trevo_feedback>(engine, run.entry, log_level);
    }
    // From here on the run's items hold the feedback; it ends with the last of them.
    // A run that cannot start (its environment fails) ends it as a failure.
    std::shared_ptr<feedback_base> const held = feedback;
    // The call below takes `feedback` away, so the handler can reach it only through `held`. The
    // exception goes on to the caller, who gets no `run` then; the entry already inserted stays in
    // the document, marked through its feedback.
    try {
        run.pieces = schedule_in_context_in_pieces(logger, engine, n, environment, variables, transport_label,
                                                   std::move(feedback));
    } catch (...) {
        if (held) held->declare_failure();
        throw;
    }
    return run;
}

} // namespace tollary::plugin::parlex
