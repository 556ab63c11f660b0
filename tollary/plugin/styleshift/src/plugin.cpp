// The plug-in "styleshift": an item's element names three entries, `from`
// (its first element child is the source document), `style` (its first
// element child is the XSLT stylesheet) and `to`; in pre the stylesheet is
// applied and its result becomes the only child of `to`. Nothing is
// cached: both documents are rebuilt and the stylesheet compiled for each
// item. No settings and no status. A large source or stylesheet is
// transformed on the engine's thread pool from the snapshots of the pre's
// instant, the item keeping its place (item::go_on_after).

#include <cstddef>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <utility>

#include "handler_pieces/changes_below.hpp"
#include "kerrow/log/logger.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "styleshift/transform.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

namespace tollary::plugin {

namespace {

// The first child, or the element after one leading text node.
trevo::node document_element(trevo::node const& entry) {
    trevo::node_impl* first = entry->first_child();
    if (first && first->type() == trevo::node_types::text_node) first = first->next_sibling();
    if (!first || first->type() != trevo::node_types::element_node) return {};
    return trevo::node(first);
}

} // namespace

class styleshift_actor : public schedule::actor_impl {
public:
    styleshift_actor(schedule::sequencer const& engine, trevo::node const& settings)
        : actor_impl(settings), logger_(engine.get_logger(settings)) {}

    void pre(schedule::item i) override {
        trevo::node const element = i.element();
        if (!element) return;
        std::string const from_path = element->get_attribute("from");
        std::string const to_path = element->get_attribute("to");
        std::string const style_path = element->get_attribute("style");
        trevo::node const from = trevo::treeutil::get_entry(element, from_path);
        trevo::node const to = trevo::treeutil::get_entry(element, to_path);
        trevo::node const style = trevo::treeutil::get_entry(element, style_path);
        if (!from) {
            std::cerr << "Node from [" << from_path << "] not found! styleshift aborted.";
            return;
        }
        if (!to) {
            std::cerr << "Node to [" << to_path << "] not found! styleshift aborted.";
            return;
        }
        if (!style) {
            std::cerr << "Node style [" << style_path << "] not found! styleshift aborted.";
            return;
        }
        trevo::node const source = document_element(from);
        trevo::node const sheet = document_element(style);
        if (!source || !sheet) return;

        std::size_t const enough = schedule::off_loop_sizes_of("styleshift").at_least;
        if (schedule::subtree_weight(source, enough) + schedule::subtree_weight(sheet, enough) < enough) {
            place(i, to_path, styleshift::transform(source, sheet, element->get_document()), logger_);
            return;
        }
        // A large one is transformed on the engine's thread pool from the
        // snapshots of this instant, the item keeping its place; `to` is
        // found again when the result comes, as a transformation ending then
        // would, and gets it in one step.
        // The result is a detached tree of the document: wherever it is let
        // go of (an engine gone meanwhile leaves it to the pool thread), it
        // is freed under the document's lock.
        using made = std::shared_ptr<trevo::freed_under_lock<styleshift::transform_result>>;
        auto const outcome = std::make_shared<schedule::off_loop_outcome<made>>();
        schedule::sequencer const engine = i.get_sequencer();
        // Another writer's change of `to` meanwhile stands, as after a
        // transformation done at once: the result is not placed.
        auto changes = std::make_shared<changes_below>(element->get_document());
        changes->watch_below(to);
        i.go_on_after(
            [&](schedule::phase_end end) {
                bool const began =
                    engine &&
                    schedule::work_off_loop<made>(
                        engine, "styleshift",
                        [s = source->create_snapshot(), t = sheet->create_snapshot(), into = element->get_document()] {
                            return std::make_shared<trevo::freed_under_lock<styleshift::transform_result>>(
                                into, styleshift::transform_apart(s, t, into));
                        },
                        [outcome, end](auto& result) {
                            *outcome = std::move(result);
                            end();
                        });
                if (!began) end();
            },
            [outcome, source, sheet, to_path, to, changes, logger = logger_](schedule::item const& i) {
                changes->stop();
                if (trevo::node const now = trevo::treeutil::get_entry(i.element(), to_path);
                    now && (now != to || changes->changed())) {
                    std::cerr << "Node to [" << to_path
                              << "] was changed by another writer meanwhile; styleshift left it as it is.\n";
                    return;
                }
                // No pool took it: here, as it always was.
                styleshift::transform_result r =
                    outcome->value || outcome->error
                        ? std::move(**outcome->take())
                        : styleshift::transform(source, sheet, i.element()->get_document());
                place(i, to_path, std::move(r), logger);
            });
    }

    void run(schedule::item) override {}
    void post(schedule::item) override {}

private:
    // The result becomes the only child of `to`, or the failure is logged
    // and the item fails.
    static void place(schedule::item const& i, std::string const& to_path, styleshift::transform_result result,
                      std::shared_ptr<kerrow::logger_base> const& logger) {
        trevo::node const element = i.element();
        if (!result.element) {
            // The libraries' texts come from the stylesheet and its input: escaped, one line.
            if (logger && logger->should_log(20))
                logger->write(20,
                              "styleshift " + trevo::treeutil::path(element) + ": " + result.failure +
                                  (result.messages.empty()
                                       ? std::string()
                                       : ": " + kerrow::escaped_for_log(result.messages, kerrow::log_escape::text)) +
                                  "\n");
            declare_failure(i);
            return;
        }
        trevo::node const to = trevo::treeutil::get_entry(element, to_path);
        if (!to) {
            std::cerr << "Node to [" << to_path << "] not found! styleshift aborted.";
            return;
        }
        trevo::document const doc = element->get_document();
        schedule::sequencer const engine = i.get_sequencer();
        while (trevo::node_impl* last = to->last_child()) {
            trevo::node const old(last);
            to->remove_child(old);
            // A large former result goes in pieces.
            if (engine) trevo::treeutil::release_in_pieces(old, doc, engine.asio());
        }
        to->insert_before(result.element, trevo::node());
    }

    std::shared_ptr<kerrow::logger_base> logger_;
};

namespace {
plugin_definition const definition =
    plugin_definition()
        .actor("styleshift", make_actor_handler<styleshift_actor>("styleshift"))
        .handler("styleshift", "styleshift")
        .initialize_actor("styleshift", "styleshift");
} // namespace

} // namespace tollary::plugin

TOLLARY_DEFINE_PLUGIN(tollary::plugin::definition)
