#include "airbays/lumberjack.hpp"

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

#include "kerrow/async/task_serializer.hpp"
#include "kerrow/time/time.hpp"
#include "lanewatch_shared/state.hpp"
#include "lanewatch_shared/store.hpp"
#include "trevo/treeutil/paths.hpp"

namespace tollary::plugin::airbays {

namespace tu = trevo::treeutil;

lumberjack::~lumberjack() = default;

namespace {

// How long batches still in use wait before the next look.
kerrow::timedelta const retry_delay = kerrow::timedelta::seconds(1);

char const* const task_name = "lumberjack work";

void add_layer_paths(lanewatch::layer_state const& layer, std::unordered_set<std::string>& paths) {
    std::visit(
        [&paths](auto const& kind) {
            using kind_type = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<kind_type, lanewatch::video_state> ||
                          std::is_same_v<kind_type, lanewatch::graphic_state>) {
                paths.insert(kind.element.get_path());
            } else if constexpr (std::is_same_v<kind_type, lanewatch::tl_state>) {
                for (auto const& [name, tl] : kind.layers) paths.insert(tl.graphic.element.get_path());
            }
        },
        layer.kind);
}

class lumberjack_impl : public lumberjack, public std::enable_shared_from_this<lumberjack_impl> {
public:
    explicit lumberjack_impl(schedule::sequencer const& engine)
        : engine_(engine.get_weak_reference()), serializer_(engine.get_low_pri_task_serializer()) {}

    void add_batch(batch nodes) override {
        batches_.push_back(std::move(nodes));
        if (!work_posted_) post();
    }

private:
    void post() {
        auto const serializer = serializer_.lock();
        if (!serializer) return;
        work_posted_ = true;
        serializer->add_task([self = shared_from_this()] { self->work(); }, task_name);
    }

    // The delay runs on the event loop without the document lock, so it
    // only queues the work, which then runs under the lock.
    void post_later() {
        auto const serializer = serializer_.lock();
        if (!serializer) return;
        work_posted_ = true;
        std::weak_ptr<kerrow::task_serializer> weak = serializer;
        serializer->add_delayed_task(
            [self = shared_from_this(), weak] {
                if (auto const s = weak.lock()) s->add_task([self] { self->work(); }, task_name);
            },
            task_name, retry_delay);
    }

    void work() {
        work_posted_ = false;
        schedule::sequencer const engine = engine_.lock();
        if (!engine) return;

        std::unordered_set<std::string> on_air;
        for (batch const& b : batches_) {
            if (b.empty()) continue;
            on_air = collect_on_air_paths(b.front()->get_document());
            break;
        }
        auto const in_use = [&](batch const& b) {
            return std::any_of(b.begin(), b.end(), [&](trevo::node const& n) {
                return on_air.count(tu::path(n)) != 0 || engine.is_subtree_active(n);
            });
        };
        auto const unused = std::partition(batches_.begin(), batches_.end(), in_use);
        // Taken out before the removals: a removal may clear another slot
        // (an element armed from inside a batch), which adds a batch.
        std::vector<batch> done(std::make_move_iterator(unused), std::make_move_iterator(batches_.end()));
        batches_.erase(unused, batches_.end());
        for (batch const& b : done)
            for (trevo::node const& n : b)
                if (trevo::node_impl* parent = n->parent()) parent->remove_child(n);

        // Nodes that were on air go once they are not: without a look
        // later they would wait for the next clear, perhaps for ever.
        if (!batches_.empty() && !work_posted_) post_later();
    }

    bool work_posted_ = false;
    std::vector<batch> batches_;
    schedule::weak_sequencer engine_;
    std::weak_ptr<kerrow::task_serializer> serializer_;
};

} // namespace

std::shared_ptr<lumberjack> make_lumberjack(schedule::sequencer const& engine) {
    return std::make_shared<lumberjack_impl>(engine);
}

std::unordered_set<std::string> collect_on_air_paths(trevo::document const& doc) {
    std::unordered_set<std::string> paths;
    auto const state = lanewatch::fetch_state(doc, "lanewatch");
    if (!state) return paths;
    for (auto const& [profile_name, profile] : state->profiles)
        for (auto const& [channel_name, channel] : profile.channels)
            for (auto const* layer : {&channel.front, &channel.middle, &channel.back}) add_layer_paths(*layer, paths);
    return paths;
}

} // namespace tollary::plugin::airbays
