// The showprimer actor: in `pre` it finds the show (or the entry that
// `path` names) and prepares it in pieces (prime_in_pieces), the item
// keeping its place: later items wait for the preparation before them.

#include "showprimer/showprimer.hpp"

#include "cuecard/playlist_functions.hpp"
#include "prime_in_pieces.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace tu = trevo::treeutil;

namespace {

std::string label(schedule::item const& i) {
    auto const text = schedule::get_string(i, "__protocol_transport_label__");
    return text.empty() ? std::string() : "<" + text + "> ";
}

} // namespace

showprimer::showprimer(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings), engine_(engine.get_weak_reference()),
      store_(tu::acquire_child_element_text(settings, "store_in_trevo", "no") == "yes"),
      logger_(engine.get_logger(settings)) {
    if (!logger_) logger_ = kerrow::get_logger_context();
}

void showprimer::pre(schedule::item i) {
    // A preparation in pieces keeps the item's place until it has stored
    // its "uses": a later item finds what the one before stored.
    i.go_on_after([this, &i](schedule::phase_end end) { prepare(i, std::move(end)); });
}

void showprimer::prepare(schedule::item const& i, schedule::phase_end end) {
    schedule::sequencer const engine = engine_.lock();
    if (!engine) return;
    prime_request request;
    request.item = i;
    request.store = store_;
    request.logger = logger_;
    auto const path = schedule::get_string(i, "path");
    auto const target = path.empty() ? trevo::node() : tu::get_entry(i.element(), path);
    if (target) {
        auto collection = cuecard::find_collection_for_node(target);
        if (!collection) {
            fail(i, "Entry " + path + " lies in no \"elements\" collection; nothing prepared.\n");
            return;
        }
        // A top-level item has no parent to tell.
        if (auto parent = i.parent()) parent.set_variable("show", tu::path(collection));
        request.show = collection;
        request.entry = target;
    } else {
        auto const show_path = schedule::get_string(i, "show");
        auto show = show_path.empty() ? trevo::node() : tu::get_entry(i.element(), show_path);
        if (!show) {
            fail(i, "Neither path '" + path + "' nor show '" + show_path + "' names an entry; nothing prepared.\n");
            return;
        }
        auto const elements = tu::find_child_element(show, "elements");
        request.show = show;
        request.entries = elements ? elements : show;
    }
    prime_in_pieces(engine, std::move(request), kerrow::owned_by(std::weak_ptr<char const>(life_)), std::move(end));
}

void showprimer::fail(schedule::item const& i, std::string const& text) const {
    if (logger_->should_log(20)) logger_->log(20, label(i) + text);
    ::declare_failure(i);
}

} // namespace tollary::plugin
