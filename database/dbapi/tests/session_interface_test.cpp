// The session interface's retry rule and the error type, over a scripted
// session.

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "dbapi/db_session_interface.hpp"
#include "dbapi/queuecourier.hpp"
#include "kerrow/testing/captured_stream.hpp"

namespace {

using namespace tollary::storeback;

// Each try_ call takes the next outcome: true succeeds, false throws.
class scripted_session : public db_session_interface {
public:
    std::deque<bool> outcomes;
    std::deque<bool> reconnects;
    int attempts = 0;
    int reconnect_calls = 0;
    std::vector<std::string> seen;

    void interrupt() override {}
    std::vector<db_element> try_get_elements(int days, std::string order) override {
        step("elements " + std::to_string(days) + " " + order);
        db_element e;
        e.id = attempts;
        return {e};
    }
    std::vector<db_result> try_get_data(std::vector<int> ids) override {
        step("data " + std::to_string(ids.size()));
        std::vector<db_result> out;
        for (int id : ids) out.push_back({id, "c" + std::to_string(id) + "/" + std::to_string(attempts)});
        if (!ids.empty() && ids.front() == 99) out.clear();
        if (!ids.empty() && ids.front() == 98) out.push_back({98, "second"});
        return out;
    }
    std::string try_run_query(std::string const& sql, std::string& option) override {
        step("query " + sql + " " + option);
        return "<row/>";
    }
    void try_do_db_update(std::string const& sql, std::string& result) override {
        step("update " + sql);
        result += "<rows>" + std::to_string(attempts) + "</rows>";
    }
    bool reconnect() override {
        ++reconnect_calls;
        bool const ok = reconnects.empty() || reconnects.front();
        if (!reconnects.empty()) reconnects.pop_front();
        return ok;
    }
    std::vector<int> try_get_ids(std::string const& sub) override {
        step("ids " + sub);
        return {attempts};
    }

private:
    void step(std::string what) {
        ++attempts;
        seen.push_back(std::move(what));
        bool const ok = outcomes.empty() || outcomes.front();
        if (!outcomes.empty()) outcomes.pop_front();
        if (!ok) throw dberror("ORA-03113: end-of-file", "step", 3113);
    }
};

TEST(db_session_interface, one_reconnect_and_one_retry_after_a_dberror) {
    kerrow::testing::scoped_capture err(std::cerr);
    struct {
        std::deque<bool> outcomes;
        std::deque<bool> reconnects;
        int attempts;
        int reconnect_calls;
        bool empty;
    } const cases[] = {
        {{true}, {}, 1, 0, false},            // first attempt works
        {{false, true}, {true}, 2, 1, false}, // the retry's value
        {{false, false}, {true}, 2, 1, true}, // both fail: empty, nothing thrown
        {{false}, {false}, 1, 1, true},       // reconnect fails: no retry
    };
    for (auto const& c : cases) {
        using run = std::function<bool(scripted_session&)>;
        std::string option = "yes";
        run const operations[] = {
            [](scripted_session& s) { return s.get_elements(3, "DESC").empty(); },
            [](scripted_session& s) { return s.update_db("UPDATE t").empty(); },
            [&](scripted_session& s) { return s.run_query("SELECT 1", option).empty(); },
            [](scripted_session& s) { return s.get_data_list({1, 2}).empty(); },
            [](scripted_session& s) { return s.get_ids("sub").empty(); },
            [](scripted_session& s) { return s.get_data(5).empty(); },
        };
        for (auto const& op : operations) {
            scripted_session s;
            s.outcomes = c.outcomes;
            s.reconnects = c.reconnects;
            EXPECT_EQ(op(s), c.empty);
            EXPECT_EQ(s.attempts, c.attempts);
            EXPECT_EQ(s.reconnect_calls, c.reconnect_calls);
        }
    }
    scripted_session s;
    s.outcomes = {false, true};
    EXPECT_EQ(s.update_db("UPDATE t"), "<rows>2</rows>") << "only the retry's text";
    EXPECT_EQ(s.get_elements(2, "ASC").front().id, 3);
    EXPECT_EQ(s.seen.back(), "elements 2 ASC");
}

TEST(db_session_interface, get_data_gives_the_first_rows_content_or_nothing) {
    scripted_session s;
    EXPECT_EQ(s.get_data(7), "c7/1");
    EXPECT_EQ(s.seen.back(), "data 1");
    EXPECT_EQ(s.get_data(99), "");
    EXPECT_EQ(s.get_data(98), "c98/3");
}

TEST(db_session_interface, other_exceptions_pass_through) {
    struct throwing : scripted_session {
        std::vector<int> try_get_ids(std::string const&) override { throw std::logic_error("bug"); }
    } s;
    EXPECT_THROW(s.get_ids("x"), std::logic_error);
    EXPECT_EQ(s.reconnect_calls, 0);
}

TEST(dberror, echoes_itself_on_construction_only_and_copies_whole) {
    kerrow::testing::scoped_capture err(std::cerr);
    dberror const e("the message", "the detail", 942);
    EXPECT_EQ(err.text(), "\nDBError: the message\nDetails: the detail\ncode: 942\n");
    err.clear();
    dberror copy = e;
    dberror assigned("x", "y", 1);
    err.clear();
    assigned = e;
    EXPECT_EQ(err.text(), "") << "copies are silent";
    for (dberror const* d : {&e, static_cast<dberror const*>(&copy), static_cast<dberror const*>(&assigned)}) {
        EXPECT_STREQ(d->what(), "the message");
        EXPECT_EQ(d->detail(), "the detail");
        EXPECT_EQ(d->errcode(), 942);
    }
    dberror const small("m", "d", 7);
    err.clear();
    small.print_error();
    EXPECT_EQ(err.text(), "d7");
}

TEST(queuecourier_types, messages_copy_every_field_and_errors_carry_their_parts) {
    queuecourier::mqmessage_impl m;
    EXPECT_EQ(m.type, 0);
    EXPECT_EQ(m.id, 0);
    EXPECT_FALSE(m.no_message);
    m.type = 300;
    m.id = 7;
    m.msg = "x";
    m.operation = "U";
    m.data = "<d/>";
    m.no_message = true;
    queuecourier::mqmessage_impl copy = m;
    queuecourier::mqmessage_impl assigned;
    assigned = m;
    assigned = assigned;
    for (queuecourier::mqmessage_impl const* c : {&copy, &assigned}) {
        EXPECT_EQ(c->type, 300);
        EXPECT_EQ(c->id, 7);
        EXPECT_EQ(c->msg, "x");
        EXPECT_EQ(c->operation, "U");
        EXPECT_EQ(c->data, "<d/>");
        EXPECT_TRUE(c->no_message);
    }
    queuecourier::mqerror const e("failed", "ORA text", 24034);
    EXPECT_STREQ(e.what(), "failed");
    EXPECT_EQ(e.details(), "ORA text");
    EXPECT_EQ(e.code(), 24034);
}

} // namespace
