#include "timealign/timealign.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>

#include "carousel_iterator/carousel_iterator.hpp"
#include "handler_capabilities/capabilities.hpp"
#include "sequencer/phase_in_pieces.hpp"
#include "sequencer/timealign.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/child_snapshot.hpp"

namespace tollary::plugin {

namespace {

// The children of a pre, added a budget a piece: each child that was there
// at the pre, as it is at its turn (one gone since is left out), then the
// additions held back meanwhile by the item's match data.
class adding_children {
public:
    adding_children(trevo::node const& element, std::weak_ptr<schedule::matchdata> data)
        : children_(element), data_(std::move(data)) {}
    // However the pre ends, the match data holds back nothing more.
    ~adding_children() {
        if (std::shared_ptr<schedule::matchdata> const data = data_.lock()) data->drop_held_back();
    }
    adding_children(adding_children const&) = delete;
    adding_children& operator=(adding_children const&) = delete;

    // True once all are added.
    bool piece(kerrow::piece& p, schedule::item const& ta, trevo::node const& settings) {
        std::shared_ptr<schedule::matchdata> const data = data_.lock();
        if (!data) return true;
        std::size_t const look = std::max<std::size_t>(p.sizes().steps_per_look, 1);
        for (std::size_t steps = 1;; ++steps) {
            if (next_ < children_.size()) {
                std::size_t const i = next_++;
                // Text children are never eligible.
                if (children_.is_element(i))
                    if (trevo::node const c = children_.live(i))
                        schedule::timealign_add_interval(ta, settings, c, "initialize");
            } else if (!data->add_held_back()) {
                return true;
            }
            if (steps % look == 0 && p.time_up()) return false;
        }
    }

private:
    trevo::treeutil::child_snapshot children_;
    std::size_t next_ = 0;
    std::weak_ptr<schedule::matchdata> data_;
};

} // namespace

timealign::timealign(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings), settings_(settings), logger_(engine.get_logger(settings)) {
    if (!settings_) return;
    trevo::node caps = capabilities::acquire_capabilities(settings_);
    capabilities::clear_children(caps);
    capabilities::add_capability(caps, "next_on_elementsnode", "yes");
    settings_->set_attribute("config", "dynamic");
}

void timealign::pre(schedule::item i) {
    if (i.get_actor_data<schedule::timealign_child_tag>()) {
        schedule::reevaluate_child(i, settings_);
        return;
    }
    auto const data = std::make_shared<schedule::matchdata>(settings_, i);
    i.set_actor_data(data);
    trevo::node const element = i.element();
    if (!element) return;
    data->hold_back();
    auto const work = std::make_shared<adding_children>(element, data);
    // The first piece now; while pieces are left the item keeps its place
    // in the pre queue, and the items it made wait behind it.
    schedule::phase_in_pieces(i,
                              {.what = "a time-align element's children",
                               .sizes = &timealign_pieces,
                               .hold = trevo::piece_lock(element->get_document()),
                               .logger = logger_},
                              [work, settings = settings_](kerrow::piece& p, schedule::item const& ta) {
                                  // The item gone meanwhile: nothing more is added.
                                  return !ta || work->piece(p, ta, settings);
                              });
}

void timealign::run(schedule::item) {}

void timealign::post(schedule::item i) { i.deactivate(); }

plugin_definition const& timealign_plugin() {
    static plugin_definition const definition =
        plugin_definition()
            .actor("timealign", make_actor_handler<timealign>("tollary::plugin::timealign"))
            .handler("timealign", "timealign")
            .iterator("timealign", make_iterator_handler<carousel_iterator>("tollary::plugin::carousel_iterator"))
            .initialize_actor("timealign", "timealign");
    return definition;
}

} // namespace tollary::plugin
