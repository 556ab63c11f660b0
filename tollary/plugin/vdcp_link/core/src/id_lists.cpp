// The ID lists: a snapshot of the collection's IDs, compared with a new
// one whenever the automation asks for change information.

#include <algorithm>

#include "element_library/element_collection.hpp"
#include "element_library/errors.hpp"
#include "trevo/document_lock.hpp"
#include "vdcp_core/vdcp_session.hpp"

namespace tollary::plugin::vdcp {

namespace {

// Count bytes and the IDs of one page fit a frame's 253 data bytes.
constexpr std::size_t max_page_bytes = 253;
constexpr std::size_t max_page_ids = 10;

} // namespace

std::string join_ids(std::vector<std::string> const& ids) {
    std::string out;
    for (auto const& id : ids) out += id + ", ";
    return out;
}

bool same_ids(std::vector<std::string> const& a, std::vector<std::string> const& b) { return a == b; }

void sort_ids(std::vector<std::string>& ids) { std::sort(ids.begin(), ids.end()); }

std::vector<std::string> vdcp_session::drop_long_ids(std::vector<std::string> ids) const {
    std::vector<std::string> kept;
    kept.reserve(ids.size());
    for (auto& id : ids) {
        if (id.size() > 8)
            log(95, "Element with too long ID not included: " + id + "\n");
        else
            kept.push_back(std::move(id));
    }
    return kept;
}

std::vector<std::string> vdcp_session::collect_ids() const {
    if (!has_element_collection()) return {};
    std::vector<std::string> ids;
    try {
        trevo::document_lock lock(doc_);
        ids = collection_->get_ids();
    } catch (element_collection_not_found const&) {
        log(20, "element_collection is not found. Cannot get list of id.\n");
    }
    if (!variable_length_) ids = drop_long_ids(std::move(ids));
    return ids;
}

// A collection may hold a hundred thousand IDs.
void vdcp_session::log_ids(std::string const& label, std::vector<std::string> const& ids) const {
    if (logger_ && logger_->should_log(95)) logger_->write(95, label + join_ids(ids) + "\n");
}

void vdcp_session::detect_id_changes() {
    std::vector<std::string> old_ids = ids_;
    ids_ = collect_ids();
    log_ids("The old elements   : ", old_ids);
    log_ids("The latest elements: ", ids_);
    if (same_ids(old_ids, ids_)) {
        log(95, "There are no changes in the elements.\n");
        return;
    }
    std::vector<std::string> new_ids = ids_;
    sort_ids(old_ids);
    sort_ids(new_ids);
    if (same_ids(old_ids, new_ids)) {
        log(95, "There are no changes in the elements besides the order.\n");
        return;
    }
    log_ids("Old ID list: ", old_ids);
    log_ids("Latest IDs : ", new_ids);
    log_ids("Added buffer before detection  : ", added_);
    log_ids("Deleted buffer before detection: ", deleted_);
    diff_id_lists(old_ids, new_ids);
    log_ids("Added buffer after detection  : ", added_);
    log_ids("Deleted buffer after detection: ", deleted_);
}

void vdcp_session::diff_id_lists(std::vector<std::string> const& old_ids, std::vector<std::string> const& new_ids) {
    std::size_t i = 0, j = 0;
    while (i < old_ids.size() && j < new_ids.size()) {
        if (old_ids[i] < new_ids[j]) {
            deleted_.push_back(old_ids[i++]);
            set_bits(status_bits::ids_deleted);
        } else if (new_ids[j] < old_ids[i]) {
            added_.push_back(new_ids[j++]);
            set_bits(status_bits::ids_added);
        } else {
            ++i;
            ++j;
        }
    }
    if (j < new_ids.size()) {
        added_.insert(added_.end(), new_ids.begin() + static_cast<std::ptrdiff_t>(j), new_ids.end());
        set_bits(status_bits::ids_added);
    } else if (i < old_ids.size()) {
        deleted_.insert(deleted_.end(), old_ids.begin() + static_cast<std::ptrdiff_t>(i), old_ids.end());
        set_bits(status_bits::ids_deleted);
    }
}

void vdcp_session::start_id_list() {
    detect_id_changes();
    pending_ = ids_;
    added_.clear();
    deleted_.clear();
    clear_bits(status_bits::ids_added | status_bits::ids_deleted);
    list_mode_.clear();
}

void vdcp_session::start_ids_added_list() {
    detect_id_changes();
    list_mode_ = "adding";
}

void vdcp_session::start_ids_deleted_list() {
    detect_id_changes();
    list_mode_ = "deleting";
}

std::string vdcp_session::next_id_chunk() {
    trevo::document_lock lock(doc_);
    if (list_mode_ == "adding")
        pending_ = added_;
    else if (list_mode_ == "deleting")
        pending_ = deleted_;
    std::string chunk;
    std::size_t taken = 0;
    while (taken < pending_.size() && taken < max_page_ids) {
        std::string const one = format_id(pending_[taken]);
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
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(taken));
    auto const count = static_cast<std::uint16_t>(pending_.size());
    if (list_mode_ == "adding") {
        added_ = pending_;
        if (count == 0) {
            list_mode_.clear();
            clear_bits(status_bits::ids_added);
        }
    } else if (list_mode_ == "deleting") {
        deleted_ = pending_;
        if (count == 0) {
            list_mode_.clear();
            clear_bits(status_bits::ids_deleted);
        }
    }
    std::string out;
    out += static_cast<char>(count >> 8);
    out += static_cast<char>(count & 0xff);
    return out + chunk;
}

std::size_t vdcp_session::id_count() {
    detect_id_changes();
    return ids_.size();
}

} // namespace tollary::plugin::vdcp
