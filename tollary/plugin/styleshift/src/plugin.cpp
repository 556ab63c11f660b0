// The plug-in "styleshift": an item's element names three entries, `from`
// (its first element child is the source document), `style` (its first
// element child is the XSLT stylesheet) and `to`; in pre the stylesheet is
// applied and its result becomes the only child of `to`. Nothing is
// cached: both documents are rebuilt and the stylesheet compiled for each
// item. No settings and no status.

#include <iostream>
#include <memory>
#include <string>

#include "kerrow/log/logger.hpp"
#include "kerrow/log/quote_for_log.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/item.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "styleshift/transform.hpp"
#include "trevo/treeutil/insertion.hpp"
#include "trevo/treeutil/paths.hpp"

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

        auto const result = styleshift::transform(source, sheet, element->get_document());
        if (!result.element) {
            // The libraries' texts come from the stylesheet and its input: escaped, one line.
            if (logger_ && logger_->should_log(20))
                logger_->write(20, "styleshift " + trevo::treeutil::path(element) + ": " + result.failure +
                                       (result.messages.empty()
                                            ? std::string()
                                            : ": " + kerrow::escaped_for_log(result.messages, kerrow::log_escape::text)) +
                                       "\n");
            declare_failure(i);
            return;
        }
        while (trevo::node_impl* last = to->last_child()) to->remove_child(trevo::node(last));
        to->insert_before(result.element, trevo::node());
    }

    void run(schedule::item) override {}
    void post(schedule::item) override {}

private:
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
