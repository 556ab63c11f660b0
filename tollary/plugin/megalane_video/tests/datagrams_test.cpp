#include "megalane_video/datagrams.hpp"

#include <gtest/gtest.h>

namespace mv = tollary::plugin::megalane_video;
using mv::subchannel;

namespace {

struct sender_case {
    char const* text;
    bool ok;
    std::int32_t id;
    subchannel channel;
};

TEST(MegalaneSender, Table) {
    sender_case const cases[] = {
        {"MEGALANE 1/A", true, 1, subchannel::A},
        {"MEGALANE 1/B", true, 1, subchannel::B},
        {"MEGALANE 1/C", true, 1, subchannel::none},
        {"MEGALANE 1/ Bx", true, 1, subchannel::B},
        {"MEGALANE 1/", true, 1, subchannel::none},
        {"MEGALANE  7 ", true, 7, subchannel::none},
        {"Megalane 3/A", true, 3, subchannel::A},
        {"x Megalane 3/A MEGALANE 4/B", true, 4, subchannel::B},
        {"Megalane 3/A MEGALANE x/B", false, 0, subchannel::none},
        {"MEGALANE +5/A", true, 5, subchannel::A},
        {"MEGALANE -5/A", true, -5, subchannel::A},
        {"MEGALANE +-5/A", false, 0, subchannel::none},
        {"MEGALANE 5x/A", false, 0, subchannel::none},
        {"MEGALANE /A", false, 0, subchannel::none},
        {"MEGALANE 2147483647/A", true, 2147483647, subchannel::A},
        {"MEGALANE 2147483648/A", false, 0, subchannel::none},
        {"MEGALANE\t9\r\n/B", true, 9, subchannel::B},
        {"megalane 1/A", false, 0, subchannel::none},
        {"", false, 0, subchannel::none},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const s = mv::parse_megalane_sender(c.text);
        ASSERT_EQ(s.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(s->megalane_id, c.id);
            EXPECT_EQ(s->channel, c.channel);
        }
    }
}

TEST(MegalaneMessage, Table) {
    struct row {
        char const* text;
        bool ok;
        std::int32_t id;
        subchannel channel;
        char const* body;
    } const cases[] = {
        {"Megalane 3/A {x}", true, 3, subchannel::A, "x"},
        {"Megalane 3/B {a {b} c}", true, 3, subchannel::B, "a {b} c"},
        {"Megalane 3/A {}", true, 3, subchannel::A, ""},
        {"Megalane 3/A {body MEGALANE 5/B}", true, 5, subchannel::B, "body MEGALANE 5/B"},
        {"Megalane 3/A {body MEGALANE q}", false, 0, subchannel::A, ""},
        {"Megalane 3/C {x}", false, 0, subchannel::A, ""},
        {"Megalane 3 {x}", false, 0, subchannel::A, ""},
        {"Megalane 3/A x}", false, 0, subchannel::A, ""},
        {"Megalane 3/A {x", false, 0, subchannel::A, ""},
        {"Megalane 3/A } {", false, 0, subchannel::A, ""},
        {"Megalane3/A {x}", false, 0, subchannel::A, ""},
        {" Megalane 3/A {x}", false, 0, subchannel::A, ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const m = mv::parse_megalane_message(c.text);
        ASSERT_EQ(m.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(m->megalane_id, c.id);
            EXPECT_EQ(m->channel, c.channel);
            EXPECT_EQ(m->body, c.body);
        }
    }
}

TEST(FindBracedValue, Table) {
    struct row {
        char const* text;
        char const* keyword;
        std::size_t start;
        bool ok;
        char const* value;
        std::size_t close;
    } const cases[] = {
        {"K {v}", "K", 0, true, "v", 4},
        {"K   {v}", "K", 0, true, "v", 6},
        {"K\t{v}", "K", 0, false, "", 0},
        {"K\t{v} K{w}", "K", 0, true, "w", 9},
        {"K {a}b}", "K", 0, true, "a", 4},
        {"K {a", "K", 0, false, "", 0},
        {"K {v}", "K", 1, false, "", 0},
        {"no keyword {v}", "K", 0, false, "", 0},
        {"K x K {y}", "K", 0, true, "y", 8},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const v = mv::find_braced_value(c.text, c.keyword, c.start);
        ASSERT_EQ(v.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(v->first, c.value);
            EXPECT_EQ(v->second, c.close);
        }
    }
}

TEST(FeedbackEvent, Table) {
    struct row {
        char const* text;
        bool ok;
        std::int32_t id;
        subchannel channel;
        char const* name;
        char const* params;
    } const cases[] = {
        {R"(EVENT {onTransitionStarted} SENDER {MEGALANE 1/A} PARAMS {"direction"="A->B"})", true, 1, subchannel::A,
         "onTransitionStarted", R"("direction"="A->B")"},
        {"EVENT {e} SENDER {MEGALANE 2/B}", true, 2, subchannel::B, "e", ""},
        {"EVENT {e} SENDER {MEGALANE 2}", true, 2, subchannel::none, "e", ""},
        {"EVENT {e} SENDER {Megalane 2/A} PARAMS  {p}", true, 2, subchannel::A, "e", "p"},
        {"EVENT {e}", false, 0, subchannel::none, "", ""},
        {"EVENT {e} SENDER {nobody}", false, 0, subchannel::none, "", ""},
        {"EVENT e SENDER {MEGALANE 2/A}", false, 0, subchannel::none, "", ""},
        {" EVENT {e} SENDER {MEGALANE 2/A}", false, 0, subchannel::none, "", ""},
        // The sender is sought after the name's "}".
        {"EVENT {SENDER {MEGALANE 1/A}}", false, 0, subchannel::none, "", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        auto const e = mv::parse_feedback_event(c.text);
        ASSERT_EQ(e.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(e->megalane_id, c.id);
            EXPECT_EQ(e->channel, c.channel);
            EXPECT_EQ(e->name, c.name);
            EXPECT_EQ(e->params, c.params);
        }
    }
}

TEST(FeedbackEvent, Param) {
    struct row {
        char const* params;
        char const* name;
        char const* value;
    } const cases[] = {
        {R"("direction"="A->B")", "direction", "A->B"},
        {R"("direction"  =  "B->A")", "direction", "B->A"},
        {R"("direction"	="A->B")", "direction", ""},
        {R"("direction" "x" "direction"="A->B")", "direction", "A->B"},
        {R"("a"="1" "b"="")", "b", ""},
        {R"("a"="1")", "c", ""},
        {R"("a"= )", "a", ""},
        {R"("a"="open)", "a", ""},
        {R"("a"=)", "a", ""},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.params);
        mv::feedback_event e;
        e.params = c.params;
        EXPECT_EQ(e.param(c.name), c.value);
    }
}

} // namespace
