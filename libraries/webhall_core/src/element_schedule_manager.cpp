/*
 * Keeps the elements scheduled on one profile and starts each for its time. schedule() records a
 * row under a random id and asks a provider for the clock offset; the callback with the offset
 * works out the run time, runs the element's commands and moves the row to its new place in the
 * listing order. Rows leave the table when their item is destroyed, or when a lookup or listing
 * finds the run time within the pre-schedule time. The manager hangs on the profile node as a
 * component, which is how later requests find the same one.
 */
#include "webhall_core/element_schedule_manager.hpp"

#include "element_library/runnable_element.hpp"
#include "element_library/timecode_offset_provider.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

namespace tollary::plugin::element_scheduling {

// The timing is set on the context item while mark is given its child, so the search climbs from
// the item itself; the nearest one that has a timing wins.
std::shared_ptr<operation_timing> find_operation_timing(schedule::item const& i) {
    for (schedule::item at = i; at; at = at.parent())
        if (auto found = at.get_actor_data<operation_timing>()) return found;
    return nullptr;
}

// Stage 0 is stamped just before the provider is asked, stage 3 when the offset has arrived. Other
// stages are ignored, and the two stamps that lie between are read here but not set. Without a
// timing or a clock nothing happens.
void mark(int stage, schedule::item const& i) {
    if (stage != 0 && stage != 3) return;
    auto const timing = find_operation_timing(i);
    if (!timing || !timing->clock) return;
    if (stage == 0) {
        timing->handed_to_renderer = timing->clock->now();
        return;
    }
    timing->returned_to_front_end = timing->clock->now();
    // The report subtracts neighbouring stamps, so it needs all four; with one missing it is left
    // out.
    if (timing->handed_to_renderer && timing->sent_to_engine && timing->answered_by_engine && timing->logger &&
        timing->logger->should_log(85))
        report(*timing);
}

void report(operation_timing const& t) {
    if (!t.logger || !(t.handed_to_renderer && t.sent_to_engine && t.answered_by_engine && t.returned_to_front_end))
        return;
    // count() is in nanoseconds and the division drops the fraction: 12900000 gives "12".
    auto const ms = [](kerrow::time a, kerrow::time b) { return std::to_string((a - b).count() / 1000000); };
    t.logger->log(85, "webhall actor -> plexo actor (QOR item queue propagation/processing): " +
                          ms(*t.sent_to_engine, *t.handed_to_renderer) + " ms\n");
    t.logger->log(85, "plexo actor <-> Plexo Engine (network and Plexo Engine): " +
                          ms(*t.answered_by_engine, *t.sent_to_engine) + " ms\n");
    t.logger->log(85, "webhall actor <- plexo actor (QOR item queue propagation/processing): " +
                          ms(*t.returned_to_front_end, *t.answered_by_engine) + " ms\n");
}

} // namespace tollary::plugin::element_scheduling

namespace tollary::plugin::webhall {

namespace tu = trevo::treeutil;
namespace es = element_scheduling;

namespace {

std::string const component_name = "element_schedule_manager";
std::string const engine_gone = "Cannot get the sequencer since it is gone!!!";

// The manager's own record of one schedule. The item is held weakly, so the row does not keep it
// alive. The listed part is immutable and shared with listings, which can go on using it after the
// row has been erased.
struct scheduled_element {
    std::string playout_id;
    schedule::weak_item item;
    kerrow::time run_time;
    std::shared_ptr<scheduled_row const> listed;
    bool run_time_known = false;
    std::uint64_t placed = 0; // keeps equal run times in the order placed
};

// A row's place in the listing: rows without a run time first, in the
// order placed, then by run time.
struct placed_row {
    std::int64_t time = 0; // the run time; 0 while it is not known
    std::uint64_t placed = 0;
    bool run_time_known = false;
    kerrow::time run_time;
    std::shared_ptr<scheduled_row const> row;
};

// placed is unique within a table, so no two rows compare equal and a binary search can meet just
// one match.
bool placed_before(placed_row const& a, placed_row const& b) {
    return std::tie(a.time, a.placed) < std::tie(b.time, b.placed);
}

// Builds the sort key from the row's present state. unplace depends on getting the same key that
// place used, so a row has to be taken out of the order before its run time changes.
placed_row place_of(scheduled_element const& e) {
    return {e.run_time_known ? e.run_time.count() : 0, e.placed, e.run_time_known, e.run_time, e.listed};
}

// Each entry in rows has one counterpart in order, so the two must change together. erase does
// both; whoever adds a row has to call place as well.
struct table {
    std::map<std::string, scheduled_element> rows;
    // The rows in listing order, kept as they change: a listing copies it
    // in one pass over adjacent memory, where walking and sorting the map
    // read every row's node (milliseconds for ten thousand).
    std::vector<placed_row> order;
    std::uint64_t next_placed = 0;

    void place(scheduled_element const& e) {
        placed_row p = place_of(e);
        // With the keys (0,1), (0,4) and (500,2) in the order, a new (400,3) goes in at index 2,
        // after the rows without a run time.
        order.insert(std::upper_bound(order.begin(), order.end(), p, placed_before), std::move(p));
    }
    void unplace(scheduled_element const& e) {
        placed_row const p = place_of(e);
        auto const at = std::lower_bound(order.begin(), order.end(), p, placed_before);
        if (at != order.end() && at->row == e.listed) order.erase(at);
    }
    // An unknown id is ignored. That is needed because an expiry check can erase a row first, and
    // the item's callback then asks for the same id again. The order entry goes first, while the
    // row it is found by still exists.
    void erase(std::string const& id) {
        auto const found = rows.find(id);
        if (found == rows.end()) return;
        unplace(found->second);
        rows.erase(found);
    }
};

std::string random_uuid() {
    // Each thread has its own generator, so concurrent calls need no lock.
    thread_local boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
}

class element_schedule_manager_impl : public element_schedule_manager {
public:
    element_schedule_manager_impl(trevo::node const& profile, schedule::weak_sequencer engine,
                                  kerrow::logger_ptr logger, kerrow::timedelta pre_schedule)
        : profile_(profile), engine_(std::move(engine)), logger_(std::move(logger)),
          table_(std::make_shared<table>()), pre_schedule_(pre_schedule) {}

    // Returns the id of the new row; its run time is filled in by the offset callback. Until then
    // the row counts as valid and is listed ahead of the rows with a run time.
    std::string schedule(std::string const& command, element_schedule const& es) override {
        schedule::sequencer const engine = engine_.lock();
        if (!engine) throw scheduled_element_error(engine_gone);
        trevo::node const profile = profile_.try_lock();
        if (!profile || !es.element) throw scheduled_element_error("Cannot find the profile of the element schedule.");
        trevo::node const element = es.element->get_node();
        auto const timer = engine.get_timer();

        // Below, es:: is the namespace alias and es.document the parameter. A variable is not
        // considered when a name before :: is looked up, so the two do not clash.
        schedule::item const context = engine.create_context(profile);
        context.set_actor_data(std::make_shared<es::operation_timing>(
            timer->base_timer(), logger_ ? logger_->create_sublogger("tc-offset-timing", -1) : nullptr));
        schedule::item const element_item(context, element);
        element_item.set_variable("tc_schedule", "yes");

        std::string id = random_uuid();
        scheduled_element row;
        row.playout_id = id;
        row.item = element_item;
        row.listed = std::make_shared<scheduled_row const>(
            scheduled_row{id, schedule_info{command, es.document, timer->now().system()}});
        row.placed = table_->next_placed++;
        // The row has to be in the table before the provider is asked, because the offset callback
        // finds it by id. place is given the row inside the map, since the local one has been
        // moved from.
        table_->place(table_->rows.emplace(id, std::move(row)).first->second);

        std::weak_ptr<table> const weak_table = table_;
        // Ties the row to the item: when this data is destroyed, the row is erased. The table is
        // held weakly, so an item that outlives the manager finds nothing to erase and does no
        // harm.
        element_item.set_actor_data(std::make_shared<item_destructing_callback>([weak_table, id] {
            if (auto const t = weak_table.lock()) t->erase(id);
        }));

        auto provider = es::create_timecode_offset_provider(engine, element, profile, es.rate, command, logger_);
        es::mark(0, element_item);
        std::string const profile_path = tu::path(profile);
        schedule::weak_sequencer const weak_engine = engine_;
        kerrow::logger_ptr const logger = logger_;
        auto const runnable = std::dynamic_pointer_cast<runnable_element>(es.element);
        // The offset callback holds the item strongly, as the row has just a weak reference to it,
        // but the engine and the table weakly. The schedule is copied in, so its location and
        // element are there whenever the answer comes.
        provider->get_tc_offset(
            element_item,
            [element_item, weak_table, id, es, profile_path, logger, weak_engine,
             runnable](kerrow::timedelta offset) {
                es::mark(3, element_item);
                schedule::sequencer const engine = weak_engine.lock();
                auto const t = weak_table.lock();
                // By the time of the answer the engine or the manager may be gone, or the row
                // erased; then there is nothing left to time.
                if (!engine || !t) return;
                auto const row = t->rows.find(id);
                if (row == t->rows.end()) return;
                std::string const command = row->second.listed->info.command;
                kerrow::time const now = engine.get_timer()->now().system();
                schedule::item const at = es::schedule_item_at(engine, now, es.location, offset, element_item);
                kerrow::time const run_time = at.when().system();
                if (logger && logger->should_log(50)) {
                    char seconds[64];
                    // A difference of 2500000000 ns is written as "2.50".
                    std::snprintf(seconds, sizeof seconds, "%.2f",
                                  static_cast<double>((run_time - now).count()) / 1e9);
                    logger->log(50, "Known the playout clock offset. Scheduling " +
                                        tu::path(es.element->get_node()) + ", at " + kerrow::as_iso8601_utc(run_time) +
                                        " (system time in UTC) in " + seconds + " seconds.\n");
                }
                // runnable is null for an element that is no runnable_element. No commands are run
                // for it, yet its row still gets a run time.
                if (runnable) runnable->run_action_commands(run_context{at, profile_path}, command, at.when());
                // The row sits in the order under its old key, with time 0, so it must be taken
                // out before run_time changes. The other way round, the search would use the new
                // key, miss the old entry and leave it behind next to the new one.
                t->unplace(row->second);
                row->second.run_time = run_time;
                row->second.run_time_known = true;
                t->place(row->second);
            },
            [logger](std::string const& text) {
                // A failed poll is just logged; the row is not touched here, so its run time stays
                // as it was.
                if (logger && logger->should_log(30)) logger->log(30, "Failed to poll tc offset :(" + text + ")\n");
            });
        provider.reset();
        return id;
    }

    // Deactivates the item without erasing the row itself; that is left to the callback that runs
    // when the item's data is destroyed. For an unknown id find throws, for an expired row check
    // does.
    void cancel(std::string const& playout_id) override {
        check(find(playout_id)).item.lock().deactivate();
    }

    // The reference points into the shared listed row and lasts only as long as something holds
    // that row, so a caller that needs the info for longer has to copy it.
    schedule_info const& get_schedule_info(std::string const& playout_id) override {
        return check(find(playout_id)).listed->info;
    }

    // rows_now returns a copy, so erasing expired rows inside the loop does not disturb the
    // iteration.
    std::vector<std::string> listable_ids() override {
        std::vector<std::string> listable;
        for (listed_row const& r : rows_now()) {
            if (r.refusal.empty())
                listable.push_back(r.row->playout_id);
            else
                drop_unlisted(r);
        }
        return listable;
    }

    std::vector<listed_row> rows_now() override {
        // The clock is read once, so all rows of a listing are judged at the same instant. With
        // the engine gone, now is empty and refusal turns down the rows that have a run time.
        schedule::sequencer const engine = engine_.lock();
        std::optional<kerrow::time> const now =
            engine ? std::optional<kerrow::time>(engine.get_timer()->now().system()) : std::nullopt;
        std::vector<listed_row> rows;
        rows.reserve(table_->order.size());
        for (placed_row const& p : table_->order) {
            listed_row& r = rows.emplace_back();
            r.row = p.row;
            if (auto refused = refusal(p, now)) std::tie(r.refusal, r.expired) = std::move(*refused);
        }
        return rows;
    }

    void drop_unlisted(listed_row const& r) override {
        std::string const& id = r.row->playout_id;
        // An expired row is erased; one refused because the engine is gone stays. The pointer
        // comparison makes sure the row under that id is still the one that was listed. The id
        // remains usable for the log line, because r holds the row it lives in.
        if (r.expired) {
            auto const found = table_->rows.find(id);
            if (found != table_->rows.end() && found->second.listed == r.row) table_->erase(id);
        }
        if (logger_) logger_->log(85, "Element schedule id " + id + " cannot be listed (" + r.refusal + ").\n");
    }

private:
    scheduled_element& find(std::string const& id) {
        auto const found = table_->rows.find(id);
        if (found == table_->rows.end()) throw scheduled_element_error("Cannot find the scheduled element of : " + id);
        return found->second;
    }

    // Why the row is no longer valid at `now` (none: the engine is gone),
    // and whether that is its run time come within the pre-schedule time;
    // nothing while it is valid.
    std::optional<std::pair<std::string, bool>> refusal(placed_row const& row,
                                                        std::optional<kerrow::time> const& now) const {
        // A row still waiting for its offset is valid even when the engine is gone, so this test
        // has to come first.
        if (!row.run_time_known) return std::nullopt;
        if (!now) return std::make_pair(engine_gone, false);
        // With a pre-schedule time of 5 seconds, a run time exactly 5 seconds ahead is already
        // refused, as is one in the past; 5.1 seconds ahead is still valid.
        if (row.run_time - *now <= pre_schedule_)
            return std::make_pair("The task of playout_id: " + row.row->playout_id +
                                      " is not valid anymore. The time to run was less than the pre-schedule "
                                      "time!",
                                  true);
        return std::nullopt;
    }

    // Returns the row it was given, or throws. An expired row is erased before the throw, so the
    // reference is dead from then on. The id is copied for the erase, since the original lives in
    // the row being destroyed.
    scheduled_element& check(scheduled_element& row) {
        if (!row.run_time_known) return row;
        schedule::sequencer const engine = engine_.lock();
        std::optional<kerrow::time> const now =
            engine ? std::optional<kerrow::time>(engine.get_timer()->now().system()) : std::nullopt;
        if (auto refused = refusal(place_of(row), now)) {
            if (refused->second) table_->erase(std::string(row.playout_id));
            throw scheduled_element_error(refused->first);
        }
        return row;
    }

    // Weak, because the profile node holds the manager as a component; a strong reference back
    // would be a cycle that keeps both alive.
    trevo::weak_node profile_;
    schedule::weak_sequencer engine_;
    kerrow::logger_ptr logger_;
    // Held through a shared_ptr so that the callbacks can keep weak references and notice when the
    // manager is gone.
    std::shared_ptr<table> table_;
    kerrow::timedelta pre_schedule_;
};

// The node's component; the node owns the manager through it.
struct manager_holder : kerrow::body {
    explicit manager_holder(std::shared_ptr<element_schedule_manager> m) : manager(std::move(m)) {}
    std::shared_ptr<element_schedule_manager> manager;
};

} // namespace

// Runs the function from the destructor, so an object set as actor data on an item calls it when
// that data goes away. An empty function is skipped.
item_destructing_callback::item_destructing_callback(std::function<void()> f) : f_(std::move(f)) {}
item_destructing_callback::~item_destructing_callback() {
    if (f_) f_();
}

element_schedule_manager::~element_schedule_manager() = default;

// Gives seconds. The whole text has to be an unsigned decimal number: "10" gives 10, while an
// empty text, "10s", "-1" or a number beyond 64 bits gives the default of 5.
std::uint64_t read_pre_schedule(trevo::document const& doc) {
    std::string const text = tu::simple_flatten(tu::acquire_entry(doc.as_node(), "/scheduler/pre_schedule"));
    std::uint64_t value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return 5;
    return value;
}

// Creates nothing: a null node, or one whose component is not a manager_holder, gives a null
// pointer that the caller has to test.
std::shared_ptr<element_schedule_manager> find_element_schedule_manager(trevo::node const& n) {
    if (!n) return nullptr;
    if (auto* const held = dynamic_cast<manager_holder*>(n->get_component(component_name))) return held->manager;
    return nullptr;
}

std::shared_ptr<element_schedule_manager> acquire_element_schedule_manager(trevo::node const& profile,
                                                                           schedule::weak_sequencer const& engine,
                                                                           kerrow::logger_ptr const& logger) {
    // An existing manager is returned as it is. The engine, the logger and the pre-schedule
    // setting are used only when a manager is made, so a later change of the setting does not
    // reach one that exists.
    if (auto found = find_element_schedule_manager(profile)) return found;
    // The cap is 9223372036 seconds, the most whose nanosecond count fits a signed 64-bit integer,
    // so a huge setting is cut down instead of overflowing.
    auto const seconds = static_cast<std::int64_t>(
        std::min<std::uint64_t>(read_pre_schedule(profile->get_document()), INT64_MAX / 1000000000));
    auto manager = std::make_shared<element_schedule_manager_impl>(profile, engine, logger,
                                                                   kerrow::timedelta::seconds(seconds));
    profile->set_component(component_name, std::make_shared<manager_holder>(manager));
    return manager;
}

} // namespace tollary::plugin::webhall
