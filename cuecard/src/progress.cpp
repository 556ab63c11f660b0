#include "cuecard/progress.hpp"

#include <utility>
#include <vector>

namespace tollary::cuecard {

progress_observer::~progress_observer() = default;

// -- observable_progress ---------------------------------------------------

observable_progress::observable_progress(std::string name)
    : observers_(std::make_shared<observer_set>()), name_(std::move(name)) {}

observable_progress::observable_progress(observable_progress const& other)
    : observers_(std::make_shared<observer_set>(*other.observers_)), name_(other.name_) {}

observable_progress& observable_progress::operator=(observable_progress const& other) {
    if (this != &other) {
        *observers_ = *other.observers_;
        name_ = other.name_;
    }
    return *this;
}

observable_progress::~observable_progress() = default;

kerrow::disposable_ptr observable_progress::add_observer(progress_observer* observer) {
    observers_->insert(observer);
    return std::make_shared<progress_observer_disposable>(observers_, observer);
}

namespace {

// Walks a snapshot of the observers, skipping those unregistered meanwhile.
template <class Call>
void notify_each(std::shared_ptr<observable_progress::observer_set> const& observers, Call&& call) {
    std::vector<progress_observer*> const snapshot(observers->begin(), observers->end());
    for (progress_observer* o : snapshot)
        if (observers->count(o)) call(o);
}

} // namespace

void observable_progress::emit_state_changed(status const& previous) const {
    auto keep = observers_;
    notify_each(keep, [&](progress_observer* o) { o->state_changed(*this, previous); });
}

void observable_progress::emit_errors(error_set const& previous) const {
    auto keep = observers_;
    notify_each(keep, [&](progress_observer* o) { o->errors_changed(*this, previous); });
}

void progress_observer_disposable::dispose() {
    if (auto set = observer_set_.lock()) set->erase(observer_);
}

// -- error_reporting_progress ----------------------------------------------

error_reporting_progress::error_reporting_progress(std::string name) : observable_progress(std::move(name)) {}

void error_reporting_progress::add_error(std::string const& text) {
    auto added = std::make_shared<std::string const>(text);
    if (!error_index_.insert(added).second) return;
    error_set const previous = errors_;
    errors_.insert(added);
    emit_errors(previous);
}

void error_reporting_progress::set_error(std::string const& text) {
    auto added = std::make_shared<std::string const>(text);
    if (error_index_.size() == 1 && **error_index_.begin() == text) return;
    error_set previous = std::move(errors_);
    errors_.clear();
    errors_.insert(added);
    error_index_.clear();
    error_index_.insert(added);
    emit_errors(previous);
}

void error_reporting_progress::clear_errors() {
    if (errors_.empty()) return;
    error_set previous = std::move(errors_);
    errors_.clear();
    emit_errors(previous);
    error_index_.clear();
}

available_error_progress::available_error_progress(std::string const& text)
    : error_reporting_progress("available_error_progress") {
    add_error(text);
}

// -- observable_error_set --------------------------------------------------

void observable_error_set::add(error_set const& s) {
    for (auto const& t : s) {
        ++counts[t];
        errors.insert(t);
    }
}

void observable_error_set::remove(error_set const& s) {
    for (auto const& t : s) {
        auto it = counts.find(t);
        if (it == counts.end()) continue;
        if (--it->second <= 0) {
            counts.erase(it);
            errors.erase(t);
        }
    }
}

// -- observable_progress_set -----------------------------------------------

namespace {

error_set const empty_errors;

error_set const& errors_of(observable_progress const& p) {
    error_set const* e = p.get_errors();
    return e ? *e : empty_errors;
}

} // namespace

observable_progress_set::observable_progress_set()
    : observable_progress("observable progress set"),
      error_sets_(std::make_shared<observable_error_set_container>()) {}

observable_progress_set::~observable_progress_set() { dispose_all_observers(); }

template <class Work>
void observable_progress_set::announcing(Work&& work) {
    status const before = get_status();
    int const before_max = max();
    auto announce = [&] {
        if (get_status() != before || max() != before_max) emit_state_changed(before);
    };
    try {
        std::forward<Work>(work)();
    } catch (...) {
        announce();
        throw;
    }
    announce();
}

void observable_progress_set::add_observers_and_update_progress(progress_ptr const& member) {
    status const s = member->get_status();
    int const m = member->max();
    total_value_ += s.value;
    total_max_ += m;
    if (s.in_progress) ++in_progress_count_;
    registrations_[member.get()] = registration{member->add_observer(this), m};
}

void observable_progress_set::dispose_all_observers() {
    auto registrations = std::move(registrations_);
    registrations_.clear();
    for (auto& [member, r] : registrations)
        if (r.handle) r.handle->dispose();
}

void observable_progress_set::announce_errors() {
    if (error_sets_->previous->errors == error_sets_->current->errors) return;
    error_set const previous = error_sets_->previous->errors;
    emit_errors(previous);
}

void observable_progress_set::add_observable_progress(progress_ptr const& member) {
    if (!member || observed_resources_.count(member)) return;
    announcing([&] {
        observed_resources_.insert(member);
        add_observers_and_update_progress(member);
        error_set const& e = errors_of(*member);
        if (!e.empty()) {
            error_sets_->current->add(e);
            announce_errors();
            error_sets_->previous->add(e);
        }
    });
}

void observable_progress_set::remove_observable_progress(progress_ptr const& member) {
    if (!member || !observed_resources_.count(member)) return;
    announcing([&] {
        progress_ptr const keep = member;
        int joined_max = member->max();
        if (auto it = registrations_.find(member.get()); it != registrations_.end()) {
            joined_max = it->second.joined_max;
            auto handle = std::move(it->second.handle);
            registrations_.erase(it);
            if (handle) handle->dispose();
        }
        observed_resources_.erase(member);
        status const s = keep->get_status();
        total_value_ -= s.value;
        total_max_ -= joined_max;
        if (s.in_progress) --in_progress_count_;
        error_set const& e = errors_of(*keep);
        if (!e.empty()) {
            error_sets_->current->remove(e);
            announce_errors();
            error_sets_->previous->remove(e);
        }
    });
}

bool observable_progress_set::let_go_of(std::size_t count) {
    for (; count > 0 && !observed_resources_.empty(); --count) {
        auto const member = observed_resources_.begin();
        if (auto it = registrations_.find(member->get()); it != registrations_.end()) {
            auto handle = std::move(it->second.handle);
            registrations_.erase(it);
            if (handle) handle->dispose();
        }
        observed_resources_.erase(member);
    }
    if (!observed_resources_.empty()) return false;
    dispose_all_observers();
    return true;
}

void observable_progress_set::assign_required_progresses(progress_set const& members) {
    announcing([&] {
        total_value_ = total_max_ = in_progress_count_ = 0;
        dispose_all_observers();
        progress_set const old = std::move(observed_resources_);
        observed_resources_ = members;
        observed_resources_.erase(nullptr);
        for (auto const& m : observed_resources_) add_observers_and_update_progress(m);
        error_sets_->current = std::make_shared<observable_error_set>();
        for (auto const& m : observed_resources_) error_sets_->current->add(errors_of(*m));
        announce_errors();
        error_sets_->previous = std::make_shared<observable_error_set>(*error_sets_->current);
        // `old` goes here, after its registrations were disposed.
    });
}

void observable_progress_set::state_changed(observable_progress const& member, status const& previous) {
    announcing([&] {
        status const now = member.get_status();
        total_value_ += now.value - previous.value;
        if (now.in_progress != previous.in_progress) in_progress_count_ += now.in_progress ? 1 : -1;
    });
}

void observable_progress_set::errors_changed(observable_progress const& member, error_set const& previous) {
    error_set const& now = errors_of(member);
    error_sets_->current->remove(previous);
    error_sets_->current->add(now);
    announce_errors();
    error_sets_->previous->remove(previous);
    error_sets_->previous->add(now);
}

// -- range_adapter ---------------------------------------------------------

range_adapter::range_adapter(std::string name) : observable_progress(std::move(name)) {}

range_adapter::~range_adapter() {
    if (registration_) registration_->dispose();
}

void range_adapter::set_new_max(int new_max) {
    new_max_ = new_max < 1 ? 1 : new_max;
    maybe_emit_state_changed();
}

void range_adapter::assign_observed_progress(progress_ptr const& observed) {
    if (registration_) {
        registration_->dispose();
        registration_.reset();
    }
    observed_ = observed;
    if (observed_) registration_ = observed_->add_observer(this);
    maybe_emit_state_changed();
}

status range_adapter::calculate_status() const {
    if (!observed_) return status(0, false);
    status const s = observed_->get_status();
    std::int32_t const v = s.value, m = observed_->max(), n = new_max_;
    std::int32_t value;
    if (m == 0)
        value = n;
    else if (v == 0)
        value = 0;
    else if (m > n)
        value = static_cast<std::int32_t>(1 + (std::int64_t(n - 1) * (v - 1)) / (m - 1));
    else
        value = static_cast<std::int32_t>((std::int64_t(n) * v) / m);
    return status(value, s.in_progress);
}

void range_adapter::maybe_emit_state_changed() {
    status const now = calculate_status();
    if (now == cached_status_) return;
    status const old = cached_status_;
    cached_status_ = now;
    emit_state_changed(old);
}

void range_adapter::state_changed(observable_progress const&, status const&) { maybe_emit_state_changed(); }

void range_adapter::errors_changed(observable_progress const&, error_set const& previous) { emit_errors(previous); }

} // namespace tollary::cuecard
