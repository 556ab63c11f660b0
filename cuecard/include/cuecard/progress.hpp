#pragma once

// Readiness as progress: a value counting up to a maximum, an in-progress
// flag and a set of error texts, observable by progress_observers, and the
// objects that combine progresses (sums of sets, rescaling adapters).
//
// Notification convention: a change is announced after it was made, with
// the value from before it; observers read the new state from the
// progress. Everything of one document is used by one thread at a time.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>

#include "kerrow/core/disposable.hpp"

namespace tollary::cuecard {

// An error text; error sets order texts by pointer identity, so two equal
// texts held by different pointers are two elements.
using error_text = std::shared_ptr<std::string const>;
using error_set = std::set<error_text>;

// The value and flag of a progress (its maximum is not part of it).
struct status {
    status() = default;
    status(int v, bool f) : value(v), in_progress(f) {}

    std::int32_t value = 0;
    bool in_progress = false;

    friend bool operator==(status const&, status const&) = default;
};

class observable_progress;

class progress_observer {
public:
    progress_observer() = default;
    progress_observer(progress_observer const&) = default;
    progress_observer& operator=(progress_observer const&) = default;
    virtual ~progress_observer();

    virtual void state_changed(observable_progress const& progress, status const& previous) = 0;
    virtual void errors_changed(observable_progress const& progress, error_set const& previous) = 0;
};

// Base of every progress: a name and its observers.
class observable_progress {
public:
    using observer_set = std::set<progress_observer*>;

    explicit observable_progress(std::string name);
    // Copies take the name and the observers, not their registrations.
    observable_progress(observable_progress const& other);
    observable_progress& operator=(observable_progress const& other);
    virtual ~observable_progress();

    virtual status get_status() const = 0;
    virtual int max() const = 0;
    // Owned by the progress; null means no errors are known.
    virtual error_set const* get_errors() const = 0;

    std::string get_name() const { return name_; }

    // Registers the observer (once) and returns the handle that unregisters
    // it. Dropping the handle without dispose() leaves it registered.
    kerrow::disposable_ptr add_observer(progress_observer* observer);

    // Tell every registered observer, once each, passing the value from
    // before the change. An observer unregistered by an earlier one during
    // the walk is not called.
    void emit_state_changed(status const& previous) const;
    void emit_errors(error_set const& previous) const;

private:
    // Shared with the handles, which hold it weakly: a handle disposed
    // after its progress is gone does nothing.
    std::shared_ptr<observer_set> observers_;
    std::string name_;
};

// The handle add_observer gives.
class progress_observer_disposable : public kerrow::disposable_interface {
public:
    progress_observer_disposable(std::weak_ptr<observable_progress::observer_set> set, progress_observer* observer)
        : observer_set_(std::move(set)), observer_(observer) {}
    void dispose() override;

private:
    std::weak_ptr<observable_progress::observer_set> observer_set_;
    progress_observer* observer_;
};

// A progress that keeps error texts, each text content at most once.
class error_reporting_progress : public observable_progress {
public:
    explicit error_reporting_progress(std::string name);

    // Adds the text unless an equal one is held; announces only when added.
    void add_error(std::string const& text);
    // Makes the text the only error; nothing when it already is.
    void set_error(std::string const& text);
    // Removes all errors; announces only when there were some.
    void clear_errors();
    error_set const* get_errors() const override { return &errors_; }

private:
    struct text_hash {
        std::size_t operator()(error_text const& t) const { return std::hash<std::string>()(*t); }
    };
    struct text_equal {
        bool operator()(error_text const& a, error_text const& b) const { return *a == *b; }
    };

    std::unordered_set<error_text, text_hash, text_equal> error_index_;
    error_set errors_;
};

// Carries one error that blocks availability: (0, false) of 100, forever.
class available_error_progress : public error_reporting_progress {
public:
    explicit available_error_progress(std::string const& text);
    status get_status() const override { return status(0, false); }
    int max() const override { return 100; }
};

// A counted multiset of error texts.
struct observable_error_set {
    std::map<error_text, std::int32_t> counts;
    error_set errors;

    void add(error_set const& s);
    void remove(error_set const& s);
};

struct observable_error_set_container {
    std::shared_ptr<observable_error_set> previous = std::make_shared<observable_error_set>();
    std::shared_ptr<observable_error_set> current = std::make_shared<observable_error_set>();
};

using progress_ptr = std::shared_ptr<observable_progress>;
using progress_set = std::set<progress_ptr>;

// The sum of its members: values and maxima added, in progress while any
// member is, errors united (a text reached through several members is
// announced once). Members are held; the set observes each of them.
class observable_progress_set : public observable_progress, public progress_observer {
public:
    observable_progress_set();
    ~observable_progress_set() override;

    status get_status() const override { return status(total_value_, in_progress_count_ != 0); }
    int max() const override { return total_max_; }
    error_set const* get_errors() const override { return &error_sets_->current->errors; }

    // Replaces all members by these.
    void assign_required_progresses(progress_set const& members);
    void add_observable_progress(progress_ptr const& member);
    void remove_observable_progress(progress_ptr const& member);
    progress_set const& get_observed_resources() const { return observed_resources_; }
    // For a set no one reads any more: stops observing and drops up to
    // `count` members, announcing nothing; true once it holds none. (A set
    // of many members is let go of this way in pieces.)
    bool let_go_of(std::size_t count);

private:
    struct registration {
        kerrow::disposable_ptr handle;
        int joined_max = 0; // the member's maximum as counted in total_max_
    };

    void state_changed(observable_progress const& member, status const& previous) override;
    void errors_changed(observable_progress const& member, error_set const& previous) override;

    template <class Work>
    void announcing(Work&& work);
    void add_observers_and_update_progress(progress_ptr const& member);
    void dispose_all_observers();
    void announce_errors();

    std::shared_ptr<observable_error_set_container> error_sets_;
    progress_set observed_resources_;
    std::int32_t total_value_ = 0;
    std::int32_t total_max_ = 0;
    std::int32_t in_progress_count_ = 0;
    std::map<observable_progress const*, registration> registrations_;
};

// Shows another progress rescaled to a fixed maximum.
class range_adapter : public progress_observer, public observable_progress {
public:
    explicit range_adapter(std::string name = "range adapter");
    ~range_adapter() override;

    status get_status() const override { return cached_status_; }
    int max() const override { return new_max_; }
    error_set const* get_errors() const override { return observed_ ? observed_->get_errors() : nullptr; }

    // At least 1.
    void set_new_max(int new_max);
    // Observes the given progress (may be empty) instead of the current one.
    void assign_observed_progress(progress_ptr const& observed);

private:
    void state_changed(observable_progress const& observed, status const& previous) override;
    void errors_changed(observable_progress const& observed, error_set const& previous) override;
    status calculate_status() const;
    void maybe_emit_state_changed();

    progress_ptr observed_;
    kerrow::disposable_ptr registration_;
    status cached_status_;
    std::int32_t new_max_ = 1;
};

} // namespace tollary::cuecard
