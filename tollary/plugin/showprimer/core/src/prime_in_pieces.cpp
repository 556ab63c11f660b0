#include "prime_in_pieces.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <utility>
#include <vector>

#include "handler_pieces/changes_below.hpp"
#include "handler_pieces/writes_meanwhile.hpp"
#include "prepare/resource_usage.hpp"
#include "sequencer/feedback.hpp"
#include "sequencer/off_loop.hpp"
#include "sequencer/text_access.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/relations.hpp"
#include "trevo/treeutil/release_in_pieces.hpp"

namespace tollary::plugin {

kerrow::piece_sizes prime_pieces{.steps_per_look = 16};

namespace {

namespace tu = trevo::treeutil;

std::string label(schedule::item const& i) {
    auto const text = schedule::get_string(i, "__protocol_transport_label__");
    return text.empty() ? std::string() : "<" + text + "> ";
}

// The "uses" tree as the pool wrote it, in a document of its own: the
// item's, and with `store` a second one for the show (the item keeps a
// copy of its own; adopting a second is cheaper than copying one here).
struct uses_made {
    std::shared_ptr<trevo::scoped_document> scratch;
    trevo::node uses, stored;
    std::string error;
};

// Written on the pool from what was collected (plain data): nothing of the
// engine's (items, the shared tree) is touched there.
uses_made write_uses(std::shared_ptr<cuecard::prepare_information const> const& info, bool store) {
    uses_made made;
    try {
        made.scratch = std::make_shared<trevo::scoped_document>();
        trevo::document_lock lock(made.scratch->document());
        for (trevo::node* into : {&made.uses, &made.stored}) {
            if (into == &made.stored && !store) break;
            prepare::detail::uses_builder builder(made.scratch->document());
            prepare::write_uses(*info, builder);
            *into = builder.node();
        }
    } catch (std::exception const& e) {
        made.error = e.what();
    }
    return made;
}

class prime_work {
public:
    prime_work(prime_request request, schedule::sequencer const& engine)
        : r_(std::move(request)), engine_(engine.get_weak_reference()), loop_(engine.shared_asyncore()),
          changes_(r_.show->get_document()) {
        // Templates, profiles and channels are read wherever they are: the
        // whole document is watched, not the show alone.
        changes_.watch_below(r_.show->get_document().as_node());
        if (r_.store) {
            old_uses_ = tu::get_entry(r_.show, "uses");
            others_ = std::make_unique<writes_meanwhile>(
                r_.show->get_document(),
                [this](trevo::node const& n, std::string const* attribute) { heard(n, attribute); });
        }
        begin();
    }

    bool piece(kerrow::piece& p) {
        try {
            if (stage_ == reading && !read(p)) return false;
            if (stage_ == collecting && !collect(p)) return false;
            if (stage_ == writing) {
                write(p);
                return false;
            }
            complete();
        } catch (prepare_failure const& e) {
            fail(e.what());
        }
        return true;
    }

private:
    // What fails the preparation as the collection's failure did.
    struct prepare_failure : std::runtime_error {
        using std::runtime_error::runtime_error;
    };
    enum stage_t { reading, collecting, writing, completing };

    void begin() {
        changes_.restart();
        // What an earlier reading made goes a step at a time too.
        for (auto& s : snapshots_) dropped_.push_back(std::move(s));
        snapshots_.clear();
        if (usage_) let_go_on_pool(usage_->finder(), usage_->information());
        usage_ = std::make_shared<prepare::scene_and_resources_usage>(r_.item, r_.logger, true);
        entry_left_ = static_cast<bool>(r_.entry);
        // The show form's group: its entries unless it is loaded already.
        next_ = r_.entries && !prepare::detail::is_already_loaded(r_.entries, true)
                    ? trevo::node(r_.entries->first_child())
                    : trevo::node();
    }

    // A step: one old snapshot let go of, or one entry read.
    bool read_one() {
        if (!dropped_.empty()) {
            dropped_.pop_back();
            return true;
        }
        if (entry_left_) {
            entry_left_ = false;
            snapshots_.push_back(usage_->make_snapshot(r_.entry));
            return true;
        }
        if (!next_) return false;
        trevo::node const c = next_;
        next_ = trevo::node(c->next_sibling());
        snapshots_.push_back(usage_->make_snapshot(c));
        return true;
    }

    bool read(kerrow::piece& p) {
        if (!tu::is_in_main_document(r_.show)) throw std::runtime_error("the show left the document");
        if (changes_.changed()) {
            changes_.count_restart();
            begin();
        }
        std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
        bool const at_once = changes_.reads_at_once();
        for (std::size_t n = 1; read_one(); ++n)
            if (!at_once && n % look == 0 && p.time_up()) return false;
        // Nothing changed since the reading began: the show of this instant.
        changes_.stop();
        stage_ = collecting;
        return true;
    }

    bool collect(kerrow::piece& p) {
        std::size_t const look = std::max<std::size_t>(1, p.sizes().steps_per_look);
        for (std::size_t n = 1; collected_ < snapshots_.size(); ++n) {
            auto const snapshot = std::move(snapshots_[collected_++]);
            try {
                usage_->collect(snapshot);
            } catch (std::exception const& e) {
                throw prepare_failure(e.what());
            }
            if (n % look == 0 && p.time_up()) return false;
        }
        snapshots_.clear();
        stage_ = writing;
        return true;
    }

    // The "uses" tree on the pool; the next piece once it is there. The
    // pool also lets go of what was collected and of the template look-ups
    // (plain data and snapshots: 10,000 elements' took 10 ms), the usage's
    // items going here.
    void write(kerrow::piece& p) {
        stage_ = completing;
        std::shared_ptr<cuecard::prepare_information const> info = usage_->information();
        std::shared_ptr<prepare::template_finder const> finder = usage_->finder();
        usage_.reset();
        made_ = schedule::wait_off_loop<uses_made>(
            p, engine_.lock(), "showprimer uses", [info, finder, store = r_.store] { return write_uses(info, store); });
    }

    // Lets go of an earlier reading's look-ups and collection on the pool.
    void let_go_on_pool(std::shared_ptr<prepare::template_finder const> finder,
                        std::shared_ptr<cuecard::prepare_information const> info) const {
        auto loop = loop_.lock();
        if (!loop) return;
        auto held = std::make_shared<std::pair<decltype(finder), decltype(info)>>(std::move(finder), std::move(info));
        // Without a pool they go here.
        loop->run_in_thread_pool([held]() mutable { held.reset(); }, "showprimer_let_go");
    }

    void complete() {
        uses_made made = std::exchange(made_, nullptr)->take();
        if (!made.error.empty()) throw prepare_failure(made.error);
        auto const& i = r_.item;
        trevo::document const doc = r_.show->get_document();
        trevo::node uses, stored;
        {
            trevo::document_lock lock(made.scratch->document());
            uses = doc->adopt_node(made.uses);
            if (made.stored) stored = doc->adopt_node(made.stored);
            made.uses = made.stored = trevo::node();
        }
        made.scratch.reset();
        if (r_.logger->should_log(95)) r_.logger->log(95, "Used resources: \n" + tu::element_to_xml(uses) + "\n");
        i.adopt_env_node("uses", std::move(uses));
        if (stored) {
            // Where it goes, found again as a preparation ending now would.
            if (!tu::is_in_main_document(r_.show)) throw std::runtime_error("the show left the document");
            store(std::move(stored), doc);
        }
        if (auto engine = engine_.lock()) engine.schedule_children(i, i.element(), i.when());
    }

    // Another writer's change of the stored "uses" while the preparation
    // goes on: kept, to stand on the new one.
    void heard(trevo::node const& n, std::string const* attribute) {
        if (!old_uses_ || !tu::is_parent_of(old_uses_, n)) return;
        if (!attribute) {
            uses_children_written_ = true;
            return;
        }
        auto& written = written_[n.get()];
        written.first = n;
        written.second.insert(*attribute);
    }

    // Stores `stored` in place of the show's "uses", the attributes other
    // writers wrote in the old one meanwhile written again on their entries
    // in it, as after the preparation done in one piece. Where that cannot
    // be (the "uses" replaced, removed or made, entries added, removed or
    // written below it, an entry the new one lacks), that writer's "uses"
    // stands and the new one is not stored.
    void store(trevo::node stored, trevo::document const& doc) {
        others_.reset();
        stored->set_attribute("iterate", "skip");
        stored->set_attribute("backing", "transient");
        bool stands = tu::get_entry(r_.show, "uses") != old_uses_ || uses_children_written_;
        std::vector<std::pair<trevo::node, written_at const*>> again; // where each goes in the new one
        for (auto const& [impl, written] : written_) {
            if (stands) break;
            std::string const below = tu::subpath(written.first, old_uses_);
            trevo::node const on = below.empty() ? stored : tu::get_entry(stored, below);
            if (on)
                again.emplace_back(on, &written);
            else
                stands = true;
        }
        auto const engine = engine_.lock();
        if (stands) {
            if (r_.logger->should_log(30))
                r_.logger->log(30, label(r_.item) + "Show preparation of " + tu::path(r_.show) + ": " +
                                       tu::subentry_path(r_.show, "uses") +
                                       " was changed by another writer meanwhile; left as it is\n");
            if (engine) tu::release_in_pieces(std::move(stored), doc, engine.asio());
            return;
        }
        for (auto const& [on, written] : again)
            for (std::string const& attribute : written->second)
                on->set_attribute(attribute, written->first->get_attribute(attribute));
        if (old_uses_) {
            r_.show->remove_child(old_uses_);
            if (engine) tu::release_in_pieces(std::exchange(old_uses_, trevo::node()), doc, engine.asio());
        }
        r_.show->insert_before(stored, trevo::node());
    }

    void fail(std::string const& error) const {
        auto const& i = r_.item;
        if (r_.logger->should_log(20))
            r_.logger->log(20, label(i) + "Show preparation of " + tu::path(i.element()) + " failed: " + error + "\n");
        ::declare_failure(i);
    }

    prime_request r_;
    schedule::weak_sequencer engine_;
    std::weak_ptr<kerrow::asyncore> loop_;
    // Let go of under the document lock (the runner's hold), as the
    // snapshots and their items are.
    changes_below changes_;
    std::shared_ptr<prepare::scene_and_resources_usage> usage_;
    std::vector<prepare::detail::entry_snapshot_ptr> snapshots_, dropped_;
    trevo::node next_;
    bool entry_left_ = false;
    std::size_t collected_ = 0;
    stage_t stage_ = reading;
    std::shared_ptr<schedule::off_loop_outcome<uses_made>> made_; // written on the pool
    // With `store`: the show's "uses" when the preparation began, and what
    // other writers changed in it since (the attributes written, by entry).
    using written_at = std::pair<trevo::node, std::set<std::string>>;
    trevo::node old_uses_;
    std::map<trevo::node_impl const*, written_at> written_;
    bool uses_children_written_ = false;
    std::unique_ptr<writes_meanwhile> others_; // last: it tells the members above
};

} // namespace

void prime_in_pieces(schedule::sequencer const& engine, prime_request request,
                     std::function<std::shared_ptr<void const>()> owner, schedule::phase_end end) {
    trevo::document const doc = request.show->get_document();
    kerrow::pieces_of how{.what = "show preparation of " + tu::path(request.show),
                          .sizes = &prime_pieces,
                          .hold = trevo::piece_lock(doc),
                          .owner = std::move(owner),
                          .logger = request.logger};
    auto work = std::make_shared<prime_work>(std::move(request), engine);
    kerrow::run_in_pieces(
        engine.asio(), std::move(how), [work = std::move(work)](kerrow::piece& p) { return work->piece(p); },
        [end = std::move(end)](std::exception_ptr const& error) { end(error); });
}

} // namespace tollary::plugin
