#include "rundown_observer/elements_in_pieces.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <utility>

#include "trevo/document_lock.hpp"

namespace tollary::plugin::rundown_observer {

namespace tu = trevo::treeutil;

struct elements_walk::level {
    tu::child_snapshot children;
    std::string path;
    std::function<void()> left;
    std::size_t next = 0;
    // The contents of the children reached, as they were (with an io).
    std::vector<trevo::const_node_data_ptr> reached;
};

namespace {

// Children passed over (gone) between two looks at the clock.
constexpr std::size_t passed_per_look = 64;

// A level let go of in pieces: its snapshot's journal first (a removed
// group's holds every child that left it, each one's identity with it),
// then the snapshot, then the contents of the children reached (under the
// lock: the runner lets go of it there).
struct level_release {
    level_release(tu::child_snapshot s, std::vector<trevo::const_node_data_ptr> c)
        : snapshot(std::move(s)), contents(std::move(c)) {}
    level_release(level_release const&) = delete;
    level_release& operator=(level_release const&) = delete;
    bool step(std::size_t count) {
        if (snapshot) {
            if (!snapshot->let_go_of(count)) return false;
            // Its content's list alone: the children's contents are kept
            // below.
            snapshot.reset();
            return false;
        }
        for (; count > 0 && !contents.empty(); --count) contents.pop_back();
        return contents.empty();
    }

    std::optional<tu::child_snapshot> snapshot;
    std::vector<trevo::const_node_data_ptr> contents;
};

} // namespace

elements_walk::elements_walk(trevo::node const& elements, std::string path, boost::asio::io_context* io)
    : io_(io), doc_(io ? elements->get_document() : trevo::document()) {
    enter(elements, std::move(path));
}

elements_walk::~elements_walk() = default;

void elements_walk::enter(trevo::node const& group, std::string path, std::function<void()> left) {
    levels_.push_back({tu::child_snapshot(group), std::move(path), std::move(left)});
    // Room for every child's content at once: grown within the pieces, the
    // list's allocations came after a deleted group's thousands of frees
    // and each held its piece for 2 ms (the heap sorting what was freed).
    if (io_) levels_.back().reached.reserve(levels_.back().children.size());
}

bool elements_walk::step(std::function<bool()> const& time_up, visit_function const& visit) {
    std::size_t passed = 0;
    while (!levels_.empty()) {
        std::size_t const at = levels_.size() - 1;
        if (levels_[at].next >= levels_[at].children.size()) {
            std::function<void()> const left = std::move(levels_[at].left);
            end_level();
            if (left) left();
            continue;
        }
        if (io_) levels_[at].reached.push_back(levels_[at].children.content(levels_[at].next));
        // The visit may enter a group: a level pushed behind this one.
        trevo::node const n = levels_[at].children.live(levels_[at].next++);
        if (!n) {
            // Thousands may have left (a removed group taken apart from its
            // end meanwhile), each looked up by its name then: the clock is
            // looked at among them too.
            if (++passed % passed_per_look == 0 && time_up()) break;
            continue;
        }
        std::string const path = levels_[at].path;
        visit(path, n);
        if (time_up()) break;
    }
    return levels_.empty();
}

void elements_walk::end_level() {
    level& ended = levels_.back();
    if (ended.reached.size() <= content_release.at_once) {
        levels_.pop_back();
        return;
    }
    auto release = std::make_shared<level_release>(std::move(ended.children), std::move(ended.reached));
    levels_.pop_back();
    kerrow::steps_in_pieces(
        *io_, {.what = "a walked level's release", .sizes = &content_release, .hold = trevo::piece_lock(doc_)},
        std::move(release), [](level_release& r, std::size_t count) { return r.step(count); });
}

void let_go_of(boost::asio::io_context& io, reached_set set) {
    if (set.size() <= reached_release.at_once) return;
    struct release {
        reached_set set;
        bool step(std::size_t count) {
            for (; count > 0 && !set.empty(); --count) set.erase(set.begin());
            return set.empty();
        }
    };
    kerrow::steps_in_pieces(
        io, {.what = "a walk's set of entries reached", .sizes = &reached_release},
        std::make_shared<release>(release{std::move(set)}), [](release& r, std::size_t count) { return r.step(count); });
}

std::function<bool()> visits_until(kerrow::piece const& p) {
    return [until = p.until(), least = walk_pieces.steps_per_look, most = walk_pieces.most_visits,
            made = std::size_t(0)]() mutable {
        ++made;
        if (made >= most) return true;
        return made >= least && std::chrono::steady_clock::now() >= until;
    };
}

} // namespace tollary::plugin::rundown_observer
