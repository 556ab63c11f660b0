// The ID lists: a snapshot of the collection's IDs, compared with a new
// one whenever the automation asks for change information. The reading
// and comparing run on the engine's thread pool where there is one (a
// collection may hold a hundred thousand IDs); the lists and the status
// bits change on the engine thread only.

#include <algorithm>
#include <exception>
#include <optional>

#include "element_library/element_collection.hpp"
#include "element_library/errors.hpp"
#include "kerrow/async/run_in_thread_pool.hpp"

#include <boost/asio/io_context.hpp>

#include "kerrow/async/run_in_pieces.hpp"
#include "trevo/document_lock.hpp"
#include "vdcp_core/vdcp_session.hpp"

namespace tollary::plugin::vdcp {

namespace {

// Count bytes and the IDs of one page fit a frame's 253 data bytes.
constexpr std::size_t max_page_bytes = 253;
constexpr std::size_t max_page_ids = 10;

void log_line(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger && logger->should_log(level)) logger->write(level, text);
}

void log_id_list(kerrow::logger_ptr const& logger, std::string const& label, std::vector<std::string> const& ids) {
    if (logger && logger->should_log(95)) logger->write(95, label + join_ids(ids) + "\n");
}

std::vector<std::string> drop_long_ids(std::vector<std::string> ids, kerrow::logger_ptr const& logger) {
    std::vector<std::string> kept;
    kept.reserve(ids.size());
    for (auto& id : ids) {
        if (id.size() > 8)
            log_line(logger, 95, "Element with too long ID not included: " + id + "\n");
        else
            kept.push_back(std::move(id));
    }
    return kept;
}

} // namespace

std::string join_ids(std::vector<std::string> const& ids) {
    std::string out;
    for (auto const& id : ids) out += id + ", ";
    return out;
}

bool same_ids(std::vector<std::string> const& a, std::vector<std::string> const& b) { return a == b; }

void sort_ids(std::vector<std::string>& ids) { std::sort(ids.begin(), ids.end()); }

void diff_sorted_ids(std::vector<std::string> const& old_ids, std::vector<std::string> const& new_ids,
                     std::vector<std::string>& added, std::vector<std::string>& deleted) {
    std::size_t i = 0, j = 0;
    while (i < old_ids.size() && j < new_ids.size()) {
        if (old_ids[i] < new_ids[j]) {
            deleted.push_back(old_ids[i++]);
        } else if (new_ids[j] < old_ids[i]) {
            added.push_back(new_ids[j++]);
        } else {
            ++i;
            ++j;
        }
    }
    added.insert(added.end(), new_ids.begin() + static_cast<std::ptrdiff_t>(j), new_ids.end());
    deleted.insert(deleted.end(), old_ids.begin() + static_cast<std::ptrdiff_t>(i), old_ids.end());
}

// -- id_queue -------------------------------------------------------------------

void id_queue::clear() noexcept {
    ids_.clear();
    front_ = 0;
}

void id_queue::append(std::vector<std::string> more) {
    if (empty()) {
        ids_ = std::move(more);
        front_ = 0;
        return;
    }
    ids_.insert(ids_.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
}

void id_queue::drop_front(std::size_t n) {
    front_ = std::min(ids_.size(), front_ + n);
    if (front_ == ids_.size()) clear();
}

std::vector<std::string> id_queue::rest() const {
    return std::vector<std::string>(ids_.begin() + static_cast<std::ptrdiff_t>(front_), ids_.end());
}

// -- reading --------------------------------------------------------------------

// One reading: what it starts from and what it finds. The pieces run on
// the engine thread, each under the document lock; the sorting and
// comparing after them on a pool thread.
struct vdcp_session::id_reading {
    std::shared_ptr<element_collection> collection; // null: none to read
    trevo::document doc;
    kerrow::logger_ptr logger;
    bool variable_length = false;
    id_reading_pace pace;
    id_list old_ids;
    // The IDs the last reading found before it dropped doubles and long
    // IDs (by `old_variable_length`): the same again are the same snapshot.
    id_list old_found;
    bool old_variable_length = false;

    // The runner's sizes of the pieces, from `pace`.
    kerrow::piece_sizes sizes;
    std::unique_ptr<id_search> search; // under the lock only
    std::vector<std::string> found;
    bool failed = false;
    bool read = false;     // the snapshot is new
    bool compared = false; // the lists below are the change
    id_list ids, found_ids;
    std::vector<std::string> added, deleted;

    // One piece, until `until`; true once every ID is found or the reading
    // failed.
    bool read_piece(std::chrono::steady_clock::time_point until) {
        trevo::document_lock lock(doc);
        bool done = true;
        try {
            if (!search) search = collection->search_ids();
            done = search->step(until);
            if (done) found = search->take();
        } catch (element_collection_not_found const&) {
            log_line(logger, 20, "element_collection is not found. Cannot get list of id.\n");
            found.clear();
        } catch (std::exception const& e) {
            failed = true;
            log_line(logger, 20, std::string("Could not read the IDs of the element collection: ") + e.what() + "\n");
        }
        // The search holds tree handles: it goes under the lock.
        if (done) search.reset();
        return done;
    }

    // After the pieces, without the lock.
    void compare_found() noexcept {
        if (failed) return;
        try {
            found_ids = std::make_shared<std::vector<std::string> const>(std::move(found));
            if (old_found && variable_length == old_variable_length && *old_found == *found_ids)
                compare(old_ids, std::nullopt);
            else
                compare_new();
            read = true;
        } catch (std::exception const& e) {
            log_line(logger, 20,
                     std::string("Could not compare the IDs of the element collection: ") + e.what() + "\n");
        }
    }

    // IDs that differ from the last reading's: sorted once, for the
    // doubles and for the comparison (mostly there are no doubles).
    void compare_new() {
        std::vector<std::string> sorted = *found_ids;
        sort_ids(sorted);
        id_list latest = found_ids;
        if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end() ||
            (!sorted.empty() && sorted.front().empty())) {
            auto unique = std::make_shared<std::vector<std::string> const>(unique_ids(*found_ids));
            sorted = *unique;
            sort_ids(sorted);
            latest = std::move(unique);
        }
        if (!variable_length) {
            auto const is_long = [](std::string const& id) { return id.size() > 8; };
            if (std::any_of(latest->begin(), latest->end(), is_long)) {
                latest = std::make_shared<std::vector<std::string> const>(drop_long_ids(*latest, logger));
                std::erase_if(sorted, is_long);
            }
        }
        compare(std::move(latest), std::move(sorted));
    }

    // `new_sorted`: the latest sorted, when already known.
    void compare(id_list latest, std::optional<std::vector<std::string>> new_sorted) {
        ids = std::move(latest);
        log_id_list(logger, "The old elements   : ", *old_ids);
        log_id_list(logger, "The latest elements: ", *ids);
        if (same_ids(*old_ids, *ids)) {
            log_line(logger, 95, "There are no changes in the elements.\n");
            return;
        }
        std::vector<std::string> old_sorted = *old_ids;
        sort_ids(old_sorted);
        if (!new_sorted) {
            new_sorted = *ids;
            sort_ids(*new_sorted);
        }
        if (same_ids(old_sorted, *new_sorted)) {
            log_line(logger, 95, "There are no changes in the elements besides the order.\n");
            return;
        }
        log_id_list(logger, "Old ID list: ", old_sorted);
        log_id_list(logger, "Latest IDs : ", *new_sorted);
        diff_sorted_ids(old_sorted, *new_sorted, added, deleted);
        compared = true;
    }
};

void vdcp_session::log_ids(std::string const& label, std::vector<std::string> const& ids) const {
    log_id_list(logger_, label, ids);
}

void vdcp_session::detect_id_changes(std::function<void(bool)> then) {
    waiting_readings_.push_back(std::move(then));
    if (!reading_) start_reading();
}

void vdcp_session::answer_after_detection(reply_handler done, std::function<std::string()> make) {
    detect_id_changes([done = std::move(done), make = std::move(make)](bool read) {
        std::string reply;
        try {
            if (read) reply = make();
        } catch (...) {
            done(std::string());
            throw;
        }
        done(std::move(reply));
    });
}

void vdcp_session::start_reading() {
    reading_ = true;
    auto reading = std::make_shared<id_reading>();
    if (has_element_collection()) reading->collection = collection_;
    reading->doc = doc_;
    reading->logger = logger_;
    reading->variable_length = variable_length_;
    reading->pace = pace_;
    reading->old_ids = ids_;
    reading->old_found = found_ids_;
    reading->old_variable_length = found_variable_length_;
    if (!reading->collection) return compare_read_ids(reading);
    std::shared_ptr<kerrow::asyncore> const loop = loop_.lock();
    if (!loop) {
        while (!reading->read_piece(std::chrono::steady_clock::time_point::max())) {
        }
        return compare_read_ids(reading);
    }
    // Pieces with the engine's other ready work between them, the first
    // here; a piece that fails (it fails the reading), the chain dropped or
    // the session gone ends them (gone: the end does nothing). Each piece takes the lock itself, so that the pace's
    // `between_pieces` runs out of it.
    reading->sizes = kerrow::piece_sizes{.piece_time = reading->pace.piece, .between = reading->pace.between_pieces};
    kerrow::run_in_pieces(
        loop->get_io_service(),
        {.what = "the reading of the VDCP IDs",
         .sizes = &reading->sizes,
         .owner = kerrow::owned_by(std::weak_ptr<bool>(alive_)),
         .logger = logger_},
        [reading](kerrow::piece& p) { return reading->read_piece(p.until()); },
        [this, reading, alive = std::weak_ptr<bool>(alive_)](std::exception_ptr const& error) {
            if (alive.expired()) return;
            if (error) reading->failed = true;
            compare_read_ids(reading);
        });
}

void vdcp_session::compare_read_ids(std::shared_ptr<id_reading> const& reading) {
    auto finish = [this, alive = std::weak_ptr<bool>(alive_), reading](bool) {
        if (!alive.expired()) end_reading(*reading);
    };
    std::shared_ptr<kerrow::asyncore> const loop = loop_.lock();
    if (reading->collection && loop &&
        kerrow::run_in_thread_pool<bool>(
            loop, [reading] { return reading->compare_found(), true; }, finish, "vdcp id comparison"))
        return;
    // Nothing read, or no pool: here and now.
    reading->compare_found();
    finish(true);
}

void vdcp_session::end_reading(id_reading& reading) {
    reading_ = false;
    finish_reading(reading);
    std::function<void(bool)> then = std::move(waiting_readings_.front());
    waiting_readings_.erase(waiting_readings_.begin());
    // A reading asked for meanwhile starts once this one's command has
    // answered, whatever that throws (not from a destructor: the next
    // reading may answer at once, and that may throw too).
    auto const start_next = [this] {
        if (!reading_ && !waiting_readings_.empty()) start_reading();
    };
    try {
        then(reading.read);
    } catch (...) {
        start_next();
        throw;
    }
    start_next();
}

void vdcp_session::finish_reading(id_reading& reading) {
    if (!reading.read) return;
    ids_ = std::move(reading.ids);
    found_ids_ = std::move(reading.found_ids);
    found_variable_length_ = reading.variable_length;
    if (!reading.compared) return;
    bool const logged = logger_ && logger_->should_log(95);
    if (logged) {
        log_ids("Added buffer before detection  : ", added_.rest());
        log_ids("Deleted buffer before detection: ", deleted_.rest());
    }
    if (!reading.added.empty()) {
        added_.append(std::move(reading.added));
        set_bits(status_bits::ids_added);
    }
    if (!reading.deleted.empty()) {
        deleted_.append(std::move(reading.deleted));
        set_bits(status_bits::ids_deleted);
    }
    if (logged) {
        log_ids("Added buffer after detection  : ", added_.rest());
        log_ids("Deleted buffer after detection: ", deleted_.rest());
    }
}

// -- pages ----------------------------------------------------------------------

void vdcp_session::start_id_list() {
    listed_ = ids_;
    listed_next_ = 0;
    added_.clear();
    deleted_.clear();
    clear_bits(status_bits::ids_added | status_bits::ids_deleted);
    list_mode_.clear();
}

// The pages of an ID LIST not yet asked for are given up.
void vdcp_session::start_ids_added_list() {
    listed_next_ = listed_->size();
    list_mode_ = "adding";
}

void vdcp_session::start_ids_deleted_list() {
    listed_next_ = listed_->size();
    list_mode_ = "deleting";
}

std::string vdcp_session::next_id_chunk() {
    id_queue* queue = list_mode_ == "adding" ? &added_ : list_mode_ == "deleting" ? &deleted_ : nullptr;
    std::vector<std::string> const& list = queue ? queue->ids() : *listed_;
    std::size_t const from = queue ? queue->front() : listed_next_;
    std::string chunk;
    std::size_t taken = 0;
    while (from + taken < list.size() && taken < max_page_ids) {
        std::string const one = format_id(list[from + taken]);
        // A page never outgrows a frame: long variable-length IDs wait for
        // the next page (one that fits no page at all goes alone, cut).
        if (2 + chunk.size() + one.size() > max_page_bytes) {
            if (taken == 0) {
                chunk = one.substr(0, max_page_bytes - 2);
                ++taken;
            }
            break;
        }
        chunk += one;
        ++taken;
    }
    std::size_t left = 0;
    if (queue) {
        queue->drop_front(taken);
        left = queue->size();
        if (left == 0) {
            list_mode_.clear();
            clear_bits(queue == &added_ ? status_bits::ids_added : status_bits::ids_deleted);
        }
    } else {
        listed_next_ += taken;
        left = listed_->size() - listed_next_;
    }
    // The count is cut to its two bytes, as the device always sent it.
    auto const count = static_cast<std::uint16_t>(left);
    std::string out;
    out += static_cast<char>(count >> 8);
    out += static_cast<char>(count & 0xff);
    return out + chunk;
}

} // namespace tollary::plugin::vdcp
