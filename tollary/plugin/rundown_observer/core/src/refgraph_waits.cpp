#include "rundown_observer/refgraph_waits.hpp"

#include "trevo/freed_under_lock.hpp"

namespace tollary::plugin::rundown_observer {

refgraph_waits::refgraph_waits(trevo::document const& doc)
    : doc_(doc), service_(std::make_shared<trevo::refgraph::refgraph_service>(doc)) {}

refgraph_waits::~refgraph_waits() {
    // The service first (it listens; no callback runs on the maps after),
    // then what waits (nodes, items): under the lock wherever the waits go.
    if (service_) trevo::free_under_lock(doc_, service_);
    for (std::shared_ptr<wait_map>* waits : {&complete_, &incomplete_})
        if (!(*waits)->empty()) trevo::free_under_lock(doc_, *waits);
}

namespace {

// Operations that will never run, let go of in pieces (by the runner of
// the monitor's leftovers, under the document lock).
struct waits_leftover {
    using wait_map = std::map<std::pair<std::string, trevo::node_impl*>, std::function<void()>>;

    bool step(std::size_t count) {
        for (auto& m : maps)
            for (; count > 0 && !m.empty(); --count) m.erase(m.begin());
        return maps[0].empty() && maps[1].empty();
    }

    wait_map maps[2];
};

} // namespace

std::function<bool(std::size_t)> refgraph_waits::take_apart() {
    if (!service_) return {};
    auto graph = trevo::refgraph::refgraph_service::take_apart(std::move(service_));
    std::shared_ptr<waits_leftover> waits;
    if (complete_->size() + incomplete_->size() > waits_release.at_once)
        // The service runs no callback any more: what waits is only let go of.
        waits = std::make_shared<waits_leftover>(waits_leftover{{std::move(*complete_), std::move(*incomplete_)}});
    complete_->clear();
    incomplete_->clear();
    if (!graph && !waits) return {};
    return [graph, waits](std::size_t count) mutable {
        if (graph) {
            if (!graph(count)) return false;
            graph = nullptr;
        }
        return !waits || waits->step(count);
    };
}

void refgraph_waits::when_complete(std::string const& path, trevo::node const& n, operation const& op) {
    add_wait(complete_, true, path, n, op);
}

void refgraph_waits::when_incomplete(std::string const& path, trevo::node const& n, operation const& op) {
    add_wait(incomplete_, false, path, n, op);
}

bool refgraph_waits::drop_complete(std::string const& path, trevo::node const& n) {
    return complete_->erase(key(path, n.get())) > 0;
}

bool refgraph_waits::drop_incomplete(std::string const& path, trevo::node const& n) {
    return incomplete_->erase(key(path, n.get())) > 0;
}

void refgraph_waits::add_wait(std::shared_ptr<wait_map> const& waits, bool complete, std::string const& path,
                              trevo::node const& n, operation const& op) {
    key const k(path, n.get());
    if (waits->count(k)) return;
    waits->emplace(k, op);
    std::weak_ptr<wait_map> weak = waits;
    auto run_pending = [weak, k] {
        auto map = weak.lock();
        if (!map) return;
        auto found = map->find(k);
        if (found == map->end()) return;
        auto run = std::move(found->second);
        map->erase(found);
        run();
    };
    if (complete)
        service_->when_complete(n, run_pending);
    else
        service_->when_incomplete(n, run_pending);
}

} // namespace tollary::plugin::rundown_observer
