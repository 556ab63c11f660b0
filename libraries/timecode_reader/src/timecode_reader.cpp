/*
 * Runs the children of a reader's element when the sample stream passes their begin time. pre
 * walks the element: test children go into the stream as samples, the others to the item's
 * timeline, which enters those with a begin in tables shared with the pending objects. The stream
 * calls advance, which executes the children just passed and prepares those coming up. A pending
 * object enters itself in the tables when constructed and leaves them when destroyed. The tables
 * have no lock, so all of this must stay on one thread.
 */
#include "timecode_reader/timecode_reader.hpp"

#include <charconv>
#include <iostream>
#include <vector>

#include "element_library/video_element.hpp"
#include "kerrow/time/clock.hpp"
#include "sequencer/moment_timer.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

namespace tollary::plugin {

namespace {

using trevo::treeutil::path;

bool is_element(trevo::node const& n) { return n && n->type() == trevo::node_types::element_node; }

schedule::moment engine_now(schedule::sequencer const& engine) { return engine.get_timer()->now(); }

// How far past the current sample advance looks for children whose items it makes ahead of time.
constexpr kerrow::timedelta look_ahead = kerrow::timedelta::seconds(5);

} // namespace

bool parse_int32(std::string const& text, std::int32_t& out) {
    char const* first = text.data();
    char const* const last = text.data() + text.size();
    // from_chars takes a "-" but not a "+".
    if (first != last && *first == '+') {
        ++first;
        // Without this check "+-5" would pass, because from_chars would be handed "-5".
        if (first != last && (*first == '-' || *first == '+')) return false;
    }
    if (first == last) return false;
    std::int32_t value = 0;
    auto const [end, error] = std::from_chars(first, last, value);
    // A number followed by other text stops before last and is refused. out is written only after
    // this check, so a caller's value survives a failure.
    if (error != std::errc() || end != last) return false;
    out = value;
    return true;
}

kerrow::time align_to_frame(kerrow::time exact, int frames_per_second) {
    std::int64_t const frame = 1000000000 / (frames_per_second < 1 ? 25 : frames_per_second);
    std::int64_t const ns = exact.count();
    // The remainder of a negative time is negative; adding a second makes the rounding go down
    // there too. At 25 frames a second 0.5 s becomes 0.48 s, and -0.01 s has 0.99 s within its
    // second, which rounds to 0.96 s and gives -0.04 s.
    std::int64_t within = ns % 1000000000;
    if (within < 0) within += 1000000000;
    return kerrow::time::from_nanoseconds(ns - within + (within / frame) * frame);
}

// -- pending child -------------------------------------------------------------

child_awaiting_execution::child_awaiting_execution(bool prepare, std::shared_ptr<pending_tables> tables,
                                                   kerrow::time key_time, schedule::item sub_item,
                                                   schedule::item execution_item, kerrow::time exact_time,
                                                   trevo::node child)
    : prepare_(prepare), tables_(std::move(tables)), key_time_(key_time), sub_item_(std::move(sub_item)),
      execution_item_(std::move(execution_item)), exact_time_(exact_time), child_(std::move(child)) {
    // The parameter child has been moved from by now, so the lookup has to use child_.
    auto const range = tables_->nodes.equal_range(child_.get());
    std::vector<schedule::item> earlier;
    for (auto it = range.first; it != range.second; ++it) earlier.push_back(it->second->sub_item_);
    // Deactivating releases the earlier entry, which takes itself out of
    // both tables; the handles are copies, since it goes while they run.
    for (schedule::item const& s : earlier) s.deactivate();
    // Entered only after the earlier entries are gone: their destructor erases the whole node
    // range of this child and would take the new entry with it.
    tables_->nodes.emplace(child_.get(), this);
    tables_->times.emplace(key_time_, this);
}

child_awaiting_execution::~child_awaiting_execution() {
    // Several children can share a key time, so only the entry that points to this object may be
    // erased.
    auto const range = tables_->times.equal_range(key_time_);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == this) {
            tables_->times.erase(it);
            break;
        }
    auto const nodes = tables_->nodes.equal_range(child_.get());
    tables_->nodes.erase(nodes.first, nodes.second);
}

void child_awaiting_execution::prepare_item() {
    // advance calls this for every sample while the child is within the look-ahead; only the first
    // call makes an item.
    if (prepared_item_) return;
    prepared_item_ = schedule::item(execution_item_, execution_item_.element());
    if (prepare_) {
        prepared_item_.make_prepare_context();
        if (schedule::sequencer engine = prepared_item_.get_sequencer()) prepared_item_.when(engine_now(engine));
        prepared_item_.schedule();
    }
}

void child_awaiting_execution::execute_item(kerrow::time now, std::string const& text, schedule::moment const& when) {
    // Makes the item now if no earlier sample came within the look-ahead, for example when the
    // child was inserted shortly before its time.
    prepare_item();
    schedule::sequencer const engine = prepared_item_.get_sequencer();
    if (engine && engine.get_log_level() >= 60)
        std::clog << "TIME " << path(execution_item_.element()) << " < " << text << "\n";
    if (prepare_) {
        schedule::moment at = when;
        // Moves the sample's moment to the exact begin, which frame rounding and sample spacing
        // keep apart from now. With begin 10.03 s, key 10.00 s and a sample at 10.00 s the start
        // is 0.03 s later; with a sample at 10.04 s it is 0.01 s earlier.
        at += exact_time_ - now;
        prepared_item_.execute(at);
    } else {
        if (engine) prepared_item_.when(engine_now(engine));
        prepared_item_.schedule();
    }
    // Dropping the handle arms the child again: the next passing finds no prepared item and makes
    // a new one.
    prepared_item_ = schedule::item();
}

// -- timeline --------------------------------------------------------------------

timeline::timeline(std::shared_ptr<active_timelines> const& stream, schedule::item reader_item,
                   kerrow::timedelta adjustment, int frames_per_second, bool prepare)
    : tables_(std::make_shared<pending_tables>()), stream_(stream), reader_item_(std::move(reader_item)),
      adjustment_(adjustment), fps_(frames_per_second < 1 ? 25 : frames_per_second), prepare_(prepare) {
    trevo::node const element = reader_item_.element();
    std::string const logic = element ? element->get_attribute("logic") : std::string();
    if (!logic.empty()) {
        // If the entry is not found, logic_ stays empty and add_child runs the children
        // themselves.
        logic_ = trevo::treeutil::get_entry(element, logic);
        if (!logic_) std::cerr << "No logic at \"" << logic << "\".\n";
    }
    if (stream)
        stream->insert(this);
    else
        std::cerr << "WARN timecode_reader: unexpected null pointer to active_timelines during timeline creation.\n";
}

// The stream holds a raw pointer to this timeline, so it has to be taken out before the object
// goes.
timeline::~timeline() {
    if (std::shared_ptr<active_timelines> const stream = stream_.lock())
        stream->remove(this);
    else
        std::cerr << "WARN timecode_reader: unexpected deletion of active_timelines before deletion of timeline.\n";
}

void timeline::add_child(schedule::item const& reader_item, trevo::node const& child) {
    std::string const begin = child->get_attribute("begin");
    if (begin.empty()) return;
    // Parsed before anything is changed, so a refused text leaves an entry already pending for
    // this child as it was.
    kerrow::time const exact = parse_time_code(begin, fps_) + adjustment_;
    schedule::item const sub_item = reader_item.subitem(child);
    schedule::item execution_item;
    if (logic_) {
        execution_item = schedule::item(sub_item, logic_);
        // The logic runs in place of the child and learns through this variable which child it was
        // started for.
        execution_item.set_variable("element", path(child));
    } else {
        execution_item = schedule::item(sub_item, child);
    }
    std::clog << "TC " << begin << ": " << path(child) << "\n";
    auto pending = std::make_shared<child_awaiting_execution>(prepare_, tables_, align_to_frame(exact, fps_), sub_item,
                                                              execution_item, exact, child);
    // The constructor has already entered the object in the tables. Without this owner it would be
    // destroyed on return and take itself out again.
    sub_item.set_actor_data(pending);
}

void timeline::advance(kerrow::time previous, kerrow::time now, std::string const& text,
                       schedule::moment const& when) {
    // Collected first: running one child may release others (an item let
    // go by the logic it starts); each is looked up again before its turn.
    auto collect = [this](kerrow::time from, kerrow::time to) {
        std::vector<child_awaiting_execution*> out;
        // The start is excluded and the end included, so consecutive samples neither skip a key
        // nor run it twice: after samples at 10.00 s and 10.04 s, a key of 10.00 s belongs to the
        // first and one of 10.04 s to the second.
        for (auto it = tables_->times.upper_bound(from); it != tables_->times.end() && it->first <= to; ++it)
            out.push_back(it->second);
        return out;
    };
    auto still_pending = [this](child_awaiting_execution* c) {
        auto const range = tables_->times.equal_range(c->key_time());
        for (auto it = range.first; it != range.second; ++it)
            if (it->second == c) return true;
        return false;
    };
    std::shared_ptr<pending_tables> const keep = tables_;
    for (child_awaiting_execution* c : collect(previous, now))
        if (still_pending(c)) c->execute_item(now, text, when);
    // This range starts just after now, so it does not overlap the children executed above.
    for (child_awaiting_execution* c : collect(now, now + look_ahead))
        if (still_pending(c)) c->prepare_item();
}

void timeline::child_attribute_changed(schedule::item i, trevo::node child, std::string const& name,
                                       std::string const&, std::string const&) {
    if (name == "begin") add_child(i, child);
}

void timeline::child_inserted(schedule::item i, trevo::node child) {
    if (is_element(child)) add_child(i, child);
}

// -- the actor ---------------------------------------------------------------------

namespace {

int read_fps(trevo::node const& settings) {
    std::int32_t fps = 25;
    if (!settings || !parse_int32(trevo::treeutil::acquire_child_element_text(settings, "fps", "25"), fps)) return 25;
    return fps < 1 ? 25 : fps;
}

} // namespace

timecode_reader::timecode_reader(schedule::sequencer const& engine, trevo::node const& settings)
    : actor_impl(settings), engine_(engine), settings_(settings),
      timelines_(std::make_shared<active_timelines>(read_fps(settings))) {
    if (settings_) settings_->set_attribute("timing", "interval");
}

timecode_reader::~timecode_reader() = default;

std::shared_ptr<timeline> timecode_reader::get_timeline(schedule::item const& i) {
    // An existing timeline is reused, so adjustment and prepare are read once for it and later
    // changes to these settings do not reach it.
    if (auto existing = i.get_actor_data<timeline>()) return existing;
    kerrow::timedelta adjustment;
    bool prepare = false;
    if (settings_) {
        try {
            adjustment =
                kerrow::timedelta::from_string(trevo::treeutil::acquire_child_element_text(settings_, "adjustment", "0.0"));
        } catch (kerrow::bad_time_value const&) {
            // An unreadable adjustment counts as none, so the children still run at their plain
            // begin times.
            adjustment = kerrow::timedelta::zero();
        }
        // Only the exact text "yes" turns preparing on.
        prepare = trevo::treeutil::acquire_child_element_text(settings_, "prepare", "no") == "yes";
    }
    auto made = std::make_shared<timeline>(timelines_, i, adjustment, timelines_->frames_per_second(), prepare);
    i.set_actor_data(made);
    return made;
}

void timecode_reader::pre(schedule::item i) {
    trevo::node const element = i.element();
    if (!element) return;
    // Children are taken in document order, so a test sample can only reach the siblings
    // registered before it, not those that follow.
    for (trevo::node child = element->first_child(); child; child = child->next_sibling()) {
        if (!is_element(child)) continue;
        if (child->name() == "test") {
            std::string const text = i.flatten_children(child);
            timelines_->add_sample(parse_time_code(text, timelines_->frames_per_second()), text, engine_now(engine_));
        } else {
            // The timeline is made on the first element child that is not a test, so an element
            // holding only tests gets none.
            get_timeline(i)->add_child(i, child);
        }
    }
}

} // namespace tollary::plugin
