// The progress model: error texts, sums of sets, rescaling.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "cuecard/progress.hpp"

namespace tollary::cuecard {
namespace {

// A progress whose status and maximum the test sets.
class fixed_progress : public error_reporting_progress {
public:
    fixed_progress(int value, bool flag, int max) : error_reporting_progress("fixed"), s_(value, flag), max_(max) {}
    status get_status() const override { return s_; }
    int max() const override { return max_; }
    // The new status is stored before observers are told, so a callback that asks get_status()
    // sees the new value and receives the old one as its argument. This method does not compare
    // the two itself.
    void set(int value, bool flag) {
        status const old = s_;
        s_ = status(value, flag);
        emit_state_changed(old);
    }

private:
    status s_;
    int max_;
};

// Records what it is told.
struct recorder : progress_observer {
    // Records the status read during the callback beside the previous one. That lets a test prove
    // the progress had already changed when it made the announcement.
    void state_changed(observable_progress const& p, status const& previous) override {
        states.push_back(previous);
        seen_now.push_back(p.get_status());
    }
    // Copies the texts at the time of the call, since the sets may change later. "<null>" keeps a
    // progress without an error set apart from one whose set is empty.
    void errors_changed(observable_progress const& p, error_set const& previous) override {
        previous_errors.push_back(texts(previous));
        errors_now.push_back(p.get_errors() ? texts(*p.get_errors()) : std::vector<std::string>{"<null>"});
    }
    // Sorted so that expected lists can be written in a fixed order, whatever order the set
    // iterates in.
    static std::vector<std::string> texts(error_set const& s) {
        std::vector<std::string> out;
        for (auto const& t : s) out.push_back(*t);
        std::sort(out.begin(), out.end());
        return out;
    }
    std::vector<status> states, seen_now;
    std::vector<std::vector<std::string>> previous_errors, errors_now;
};

using texts = std::vector<std::string>;

TEST(error_reporting_progress, texts_are_kept_once_and_announced_with_the_previous_set) {
    fixed_progress p(0, false, 1);
    recorder r;
    auto reg = p.add_observer(&r);

    p.add_error("x");
    p.add_error("x"); // equal text: nothing
    ASSERT_EQ(r.previous_errors.size(), 1u);
    EXPECT_EQ(r.previous_errors[0], texts{});
    EXPECT_EQ(r.errors_now[0], texts{"x"});

    p.add_error("y");
    // Replacing x and y by x alone is one change and gives one call with both old texts, not one
    // call for each removed error. It is the third call, after those for adding x and y.
    p.set_error("x"); // two errors become the one
    ASSERT_EQ(r.previous_errors.size(), 3u);
    EXPECT_EQ(r.previous_errors[2], (texts{"x", "y"}));
    EXPECT_EQ(recorder::texts(*p.get_errors()), texts{"x"});
    p.set_error("x"); // already the only error
    EXPECT_EQ(r.previous_errors.size(), 3u);

    p.clear_errors();
    // The second clear finds nothing to remove and stays silent, so the count goes from three to
    // four only.
    p.clear_errors();
    ASSERT_EQ(r.previous_errors.size(), 4u);
    EXPECT_EQ(r.previous_errors[3], texts{"x"});
    EXPECT_TRUE(p.get_errors()->empty());

    p.set_error("z"); // from no errors: one notification with an empty previous set
    ASSERT_EQ(r.previous_errors.size(), 5u);
    EXPECT_EQ(r.previous_errors[4], texts{});
}

TEST(observable_progress, observers_stay_until_disposed) {
    fixed_progress p(0, false, 1);
    recorder r;
    // The returned handle is a means to unregister, not an owner of the registration: letting it
    // go does not end the observation. The observer must therefore outlive the progress or be
    // disposed of explicitly.
    p.add_observer(&r); // handle dropped: still registered
    p.set(1, false);
    EXPECT_EQ(r.states.size(), 1u);
    // Registering the same observer again adds no second entry, so the next change brings one call
    // and the total becomes 2, not 3. The new handle can still end the registration, and disposing
    // of it twice does no harm.
    auto again = p.add_observer(&r); // registered once
    p.set(0, false);
    EXPECT_EQ(r.states.size(), 2u);
    again->dispose();
    again->dispose();
    p.set(1, false);
    EXPECT_EQ(r.states.size(), 2u);
}

TEST(observable_progress, a_handle_disposed_after_its_progress_is_harmless) {
    recorder r;
    kerrow::disposable_ptr handle;
    {
        fixed_progress p(0, false, 1);
        handle = p.add_observer(&r);
    }
    // The progress is already destroyed here, so the handle must notice that and not reach into
    // it.
    handle->dispose();
}

TEST(observable_progress_set, sums_members_and_their_errors) {
    auto set = std::make_shared<observable_progress_set>();
    EXPECT_EQ(set->get_status(), status(0, false));
    EXPECT_EQ(set->max(), 0);

    auto done = std::make_shared<fixed_progress>(1, false, 1);
    auto busy = std::make_shared<fixed_progress>(0, true, 1);
    auto error = std::make_shared<available_error_progress>("blocked");
    set->assign_required_progresses({done, busy, error});
    // The values add up to 1 + 0 + 0, and the set is in progress as soon as one member is, here
    // busy.
    EXPECT_EQ(set->get_status(), status(1, true));
    // The sum is 1 + 1 + 100: the error progress brings a maximum of 100 with a value of 0, so a
    // set that contains it cannot reach completion.
    EXPECT_EQ(set->max(), 102);
    EXPECT_EQ(recorder::texts(*set->get_errors()), texts{"blocked"});

    recorder r;
    auto reg = set->add_observer(&r);
    busy->set(1, false);
    ASSERT_EQ(r.states.size(), 1u);
    EXPECT_EQ(r.states[0], status(1, true));
    EXPECT_EQ(set->get_status(), status(2, false));

    // Adding a member twice or removing a stranger must neither alter the sums nor call observers.
    set->add_observable_progress(busy); // already a member
    set->remove_observable_progress(std::make_shared<fixed_progress>(0, false, 1)); // not one
    EXPECT_EQ(r.states.size(), 1u);

    set->remove_observable_progress(error);
    EXPECT_EQ(set->max(), 2);
    EXPECT_TRUE(set->get_errors()->empty());
    EXPECT_EQ(r.previous_errors.back(), texts{"blocked"});
    // The summed status is 2 before and after the removal, yet observers get a second call as the
    // maximum falls from 102 to 2. Whoever shows a ratio depends on that call.
    EXPECT_EQ(r.states.size(), 2u);
}

TEST(observable_progress_set, a_text_contributed_twice_is_announced_once) {
    auto leaf = std::make_shared<fixed_progress>(0, false, 1);
    auto inner_a = std::make_shared<observable_progress_set>();
    auto inner_b = std::make_shared<observable_progress_set>();
    inner_a->add_observable_progress(leaf);
    inner_b->add_observable_progress(leaf);
    observable_progress_set outer;
    outer.add_observable_progress(inner_a);
    outer.add_observable_progress(inner_b);
    recorder r;
    auto reg = outer.add_observer(&r);

    // The one error travels to outer by two routes, through inner_a and inner_b. The first arrival
    // is announced and the second finds the text already there.
    leaf->add_error("e");
    ASSERT_EQ(r.previous_errors.size(), 1u);
    EXPECT_EQ(r.errors_now[0], texts{"e"});

    // outer has to keep track of how often a text is contributed. While inner_b still supplies e,
    // losing inner_a's share must neither remove the text nor notify anyone.
    inner_a->remove_observable_progress(leaf); // one contribution left
    EXPECT_EQ(r.previous_errors.size(), 1u);
    inner_b->remove_observable_progress(leaf);
    ASSERT_EQ(r.previous_errors.size(), 2u);
    EXPECT_EQ(r.previous_errors[1], texts{"e"});
    EXPECT_TRUE(outer.get_errors()->empty());
}

TEST(observable_progress_set, released_members_keep_no_registration) {
    auto set = std::make_shared<observable_progress_set>();
    auto member = std::make_shared<fixed_progress>(0, false, 1);
    set->add_observable_progress(member);
    // Destroying the set has to unregister it from its members, since member lives on and would
    // otherwise call a dead observer.
    set.reset();
    member->set(1, false); // would reach a freed set if still registered
    auto other = std::make_shared<observable_progress_set>();
    other->assign_required_progresses({member});
    // Assigning an empty list drops the members of the earlier list together with the
    // registrations on them.
    other->assign_required_progresses({});
    member->set(0, false);
    EXPECT_EQ(other->get_status(), status(0, false));
}

TEST(observable_progress_set, let_go_of_a_few_members_a_call_keeps_no_registration_of_them) {
    auto set = std::make_shared<observable_progress_set>();
    std::vector<std::shared_ptr<fixed_progress>> members;
    for (int i = 0; i < 5; ++i) {
        members.push_back(std::make_shared<fixed_progress>(0, false, 1));
        set->add_observable_progress(members.back());
    }
    // The argument limits how many members one call releases, and the result tells whether the set
    // is now empty. Five members go 5, 3, 1, 0, so the first two calls return false and the third
    // true.
    EXPECT_FALSE(set->let_go_of(2));
    EXPECT_EQ(set->get_observed_resources().size(), 3u);
    EXPECT_FALSE(set->let_go_of(2));
    EXPECT_TRUE(set->let_go_of(2));
    EXPECT_TRUE(set->get_observed_resources().empty());
    // A count of 1 means that just the vector above still owns the member; the set kept no pointer
    // behind.
    for (auto const& m : members) EXPECT_EQ(m.use_count(), 1);
    set.reset();
    for (auto const& m : members) m->set(1, false); // would reach the freed set if still registered
}

struct rescale_case {
    int value;
    bool flag;
    int max;
    int new_max;
    status expected;
};

class range_adapter_rescales : public ::testing::TestWithParam<rescale_case> {};

TEST_P(range_adapter_rescales, to_the_new_maximum) {
    auto const& c = GetParam();
    auto observed = std::make_shared<fixed_progress>(c.value, c.flag, c.max);
    range_adapter a;
    a.set_new_max(c.new_max);
    a.assign_observed_progress(observed);
    EXPECT_EQ(a.get_status(), c.expected);
    EXPECT_EQ(a.max(), c.new_max);
}

// Results are rounded down: 999 of 1000 gives 99 and 2 of 3 gives 66, so 100 appears only at real
// completion. Progress above zero never reads as 0, hence 1 of 1000 gives 1 instead of 0. A
// maximum of 0 counts as complete, which also avoids a division by zero.
INSTANTIATE_TEST_SUITE_P(cases, range_adapter_rescales,
                         ::testing::Values(rescale_case{1, false, 1000, 100, {1, false}},
                                           rescale_case{500, false, 1000, 100, {50, false}},
                                           rescale_case{999, false, 1000, 100, {99, false}},
                                           rescale_case{1000, false, 1000, 100, {100, false}},
                                           rescale_case{1, false, 3, 100, {33, false}},
                                           rescale_case{2, false, 3, 100, {66, false}},
                                           rescale_case{0, true, 5, 100, {0, true}},
                                           rescale_case{5, false, 5, 100, {100, false}},
                                           rescale_case{0, false, 0, 100, {100, false}}));

TEST(range_adapter, announces_only_changes_of_the_rescaled_status) {
    auto observed = std::make_shared<fixed_progress>(0, true, 5);
    auto a = std::make_shared<range_adapter>("loaded");
    recorder r;
    auto reg = a->add_observer(&r);
    // With nothing observed the status stays at 0 whatever the maximum is, so there is nothing to
    // announce.
    a->set_new_max(100);
    EXPECT_TRUE(r.states.empty());
    // Taking on a progress counts as a change when the visible status differs: here the value
    // stays 0 but the in-progress flag turns on.
    a->assign_observed_progress(observed);
    ASSERT_EQ(r.states.size(), 1u);
    EXPECT_EQ(r.states[0], status(0, false));
    EXPECT_EQ(r.seen_now[0], status(0, true));
    a->set_new_max(50); // 0 stays 0
    EXPECT_EQ(r.states.size(), 1u);
    observed->set(5, false);
    ASSERT_EQ(r.states.size(), 2u);
    EXPECT_EQ(r.states[1], status(0, true));
    // 5 of 5 on the new scale of 50 gives 50, which shows that the later maximum is the one in
    // use.
    EXPECT_EQ(a->get_status(), status(50, false));

    observed->add_error("e"); // errors pass through with the previous set
    ASSERT_EQ(r.previous_errors.size(), 1u);
    EXPECT_EQ(r.errors_now[0], texts{"e"});

    // Passing null detaches the adapter. Its status falls from 50 to 0, which is the third
    // announcement, and get_errors() returns null rather than an empty set, so callers have to
    // check it.
    a->assign_observed_progress(nullptr);
    EXPECT_EQ(a->get_status(), status(0, false));
    EXPECT_EQ(a->get_errors(), nullptr);
    EXPECT_EQ(r.states.size(), 3u);
    observed->set(0, false); // no longer observed
    EXPECT_EQ(r.states.size(), 3u);
}

TEST(range_adapter, over_an_empty_set_reads_complete) {
    auto set = std::make_shared<observable_progress_set>();
    range_adapter a;
    a.set_new_max(100);
    a.assign_observed_progress(set);
    // The set alone reads 0 of 0; the adapter turns that into 100. An entry that needs nothing is
    // thus shown as ready.
    EXPECT_EQ(a.get_status(), status(100, false));
}

} // namespace
} // namespace tollary::cuecard
