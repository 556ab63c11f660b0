/*
 * Turns an engine answer into a status attribute on a node, a log line and, for an error, a
 * failure declared on the schedule item. handle_answer chooses by the answer's prefix and passes
 * the item and node on to one of the two reporters. A null item, node or logger just skips its own
 * step.
 */
#include "plexo_engine/answers.hpp"

#include "sequencer/feedback.hpp"

namespace tollary::plugin::plexo_util {

namespace {

bool is_error_answer(std::string const& answer) { return answer.compare(0, 6, "ERROR ") == 0; }

} // namespace

void handle_answer(schedule::item i, std::string const& answer, std::string const& context, trevo::node status_node,
                   kerrow::logger_ptr const& logger) {
    if (is_error_answer(answer))
        report_error_answer(std::move(i), answer, context, std::move(status_node), logger);
    else
        report_good_answer(std::move(i), std::move(status_node), logger);
}

void report_error_answer(schedule::item i, std::string const& answer, std::string const& context,
                         trevo::node status_node, kerrow::logger_ptr const& logger) {
    // The prefix goes only if it is there: "ERROR no scene" with the context "Load" becomes "Load
    // no scene".
    std::string message = is_error_answer(answer) ? answer.substr(6) : answer;
    if (!context.empty())
        message = context + " " + message;
    if (logger && logger->should_log(20))
        logger->stream(20) << message << "\n";
    if (status_node)
        status_node->set_attribute("status", "error: " + message);
    if (!i.is_null())
        declare_failure(i);
}

void report_good_answer(schedule::item i, trevo::node status_node, kerrow::logger_ptr const& logger) {
    std::string status = "good: Commands processed";
    if (!i.is_null()) {
        auto const element = i.element();
        auto const description = element ? element->get_attribute("description") : std::string();
        if (!description.empty())
            status = "good: " + description;
    }
    if (status_node)
        status_node->set_attribute("status", status);
    if (logger && logger->should_log(85))
        logger->stream(85) << i << " has no response logic.\n";
}

// Drops the first six characters whatever they are; an answer of six or fewer gives an empty
// string.
std::string scene_id_of_answer(std::string const& answer) { return answer.size() > 6 ? answer.substr(6) : std::string(); }

} // namespace tollary::plugin::plexo_util
