// The twiglet protocol spoken by real clients against the server in an
// engine: options, the reply of every error, references and their counts,
// the events of each option, the tree commands, XML input, and what a
// disconnect lets go.

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <iterator>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "twiglet_fixture.hpp"

namespace twiglet_testing {
namespace {

namespace trevo = tollary::trevo;

// The order counts: the protocol test compares the server's reply field by field with this list,
// so an option added on the server has to be added here at the same place.
fields_t const all_options{"twiglet",
                           "noevents",
                           "paths",
                           "move_by_index",
                           "implicit_variable",
                           "replace_events",
                           "move_events",
                           "xml_for_insert_replace",
                           "client_properly_handles_detached_texts",
                           "schedule",
                           "schedule_feedback"};

// The list is taken by value, so putting the id in front leaves the caller's table entry as it
// was. An empty list gives a line with the id alone, which is how the "incomplete command" case is
// sent.
fields_t with_id(std::string const& id, fields_t rest) {
    rest.insert(rest.begin(), id);
    return rest;
}

// Every test starts with a freshly started server. Tests that run a table of changing commands
// call start() again for each row, because a row would otherwise begin with the tree the row
// before it left.
class twiglet_protocol_test : public twiglet_fixture {
protected:
    void SetUp() override { start(); }
};

// ---------------------------------------------------------------- protocol

TEST_F(twiglet_protocol_test, protocol_answers_the_options_and_warns_about_detached_texts) {
    // The client is built directly, not through connect(), so that the protocol line below is the
    // test's own request.
    twiglet_client c(port, [this] { pump(); });
    auto const a = c.ask({"1", "protocol", "twiglet"});
    // This reply has no "ok": after the id comes the word "protocol" and then the full list of
    // options the server knows, although the client named just one of them.
    EXPECT_EQ(a.reply, with_id("1", [] {
                  fields_t f{"protocol"};
                  f.insert(f.end(), all_options.begin(), all_options.end());
                  return f;
              }()));
    EXPECT_TRUE(host->log_contains("Twiglet client has not specified it can handle detached text events.\n"))
        << host->log();
    // The first warning has to leave the log here. Otherwise the check after the second request
    // would still find it and fail whatever that request did.
    host->clear_log();
    c.ask({"2", "protocol", "client_properly_handles_detached_texts"});
    EXPECT_FALSE(host->log_contains("detached text events")) << host->log();
}

TEST_F(twiglet_protocol_test, lines_without_an_id_get_no_reply) {
    auto& c = connect();
    // The first field is in braces and is not taken as an id. The line is sent raw, since waiting
    // for its answer would never end. The request with the id "after" gives the test something to
    // wait for, and no event may turn up with its reply.
    ASSERT_TRUE(c.raw().send("{0} get # 0\r\n"));
    auto const a = c.ask({"after", "get", "#", "0"});
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(a.reply, (fields_t{"after", "ok", "inexistant"}));
}

// ---------------------------------------------------------------- errors

TEST_F(twiglet_protocol_test, every_error_is_answered_in_its_words_and_changes_nothing) {
    struct case_t {
        fields_t command; // after the id
        fields_t reply;   // after the id
    };
    // The rows run in order on one connection. No newref among them succeeds, so "$_" is still
    // empty where a row expects "bad ref $_"; a successful newref placed above those rows would
    // change their answer. A path that leads nowhere, or "#", is often not an error but "ok
    // inexistant", while a wrong number of fields gives the usage line.
    std::vector<case_t> const cases{
        {{}, {"error", "incomplete command"}},
        {{"nosuch"}, {"error", "not implemented", "nosuch"}},
        {{"get", "/show"}, {"error", "usage: get <id/path> <sibling-count>"}},
        {{"getxml"}, {"error", "usage: getxml <id/path>"}},
        {{"set", "/show", "k"}, {"error", "usage: set <id/path> <key> <value>"}},
        {{"move", "#", "/show", "before"},
         {"error", "usage: move <insert-node> <target-parent> "
                   "<where:before|after|replace|remove|remove_at|position> <existing-child>"}},
        {{"newref", "element"}, {"error", "usage: newref <type:element|text|xml|path> <name/text/xml/path>"}},
        {{"newref", "xml"}, {"error", "usage: newref <type:element|text|xml|path> <name/text/xml/path>"}},
        {{"unref", "#1"}, {"error", "usage: unref <id> <count>"}},
        {{"list_refed"}, {"error", "usage: list_refed request_type(all, detached)"}},
        {{"flatten", "/show"}, {"error", "usage: flatten <id/path> <env-id/path>"}},
        {{"deactivate"}, {"error", "usage: deactivate <id/path>"}},
        {{"get", "/show/none", "1"}, {"ok", "inexistant"}},
        {{"getxml", "/show/none"}, {"ok", "inexistant"}},
        {{"set", "/show/none", "k", "v"}, {"ok", "inexistant"}},
        {{"flatten", "/show/none", "#"}, {"ok", "inexistant"}},
        {{"deactivate", "/show/none"}, {"ok", "inexistant"}},
        {{"get", "/show", "many"}, {"error", "bad lexical cast: source type value could not be interpreted as target"}},
        {{"get", "#4711", "1"}, {"error", "bad ref #4711"}},
        {{"get", "$_", "1"}, {"error", "bad ref $_"}},
        {{"set", "/show/a", "status", "x"}, {"error", "don't allow to set the status attribute"}},
        {{"set", "#DOCUMENT", "k", "v"}, {"error", "can't set value on this node type"}},
        {{"move", "#", "/show/a", "before", "/show/b"}, {"error", "parent mismatch"}},
        {{"move", "#", "/show/none", "before", "#"}, {"error", "parent inexistant"}},
        {{"move", "/show/b", "/show", "replace", "#"}, {"error", "missing ref to replace"}},
        {{"move", "/show/b", "/show", "remove", "/show/a"}, {"error", "expected no insert-node"}},
        {{"move", "#", "/show", "remove", "#"}, {"ok", "inexistant"}},
        {{"move", "#", "/show", "remove_at", "7"}, {"ok", "inexistant"}},
        {{"move", "#", "/show", "remove_at", "one"}, {"error", "expected integer position"}},
        {{"move", "/show/b", "/show", "position", "x1"}, {"error", "expected integer position"}},
        {{"move", "/show/b", "/show", "sideways", "#"}, {"error", "bad where", "sideways"}},
        {{"move", "#", "/show", "before", "#"}, {"ok", "inexistant"}},
        {{"move", "/show", "/show/a", "after", "#"}, {"error", "Cannot insert a node as a descendant to itself!"}},
        {{"newref", "path", ""}, {"error", "empty path"}},
        {{"newref", "path", "nobase"}, {"error", "invalid path", "nobase"}},
        {{"newref", "path", "#DOCUMENT/"}, {"error", "invalid path", "#DOCUMENT/"}},
        {{"newref", "path", "#/x"}, {"error", "invalid base node", "#"}},
        {{"newref", "path", "#77/x"}, {"error", "bad ref #77"}},
        {{"newref", "comment", "x"}, {"error", "bad type", "comment"}},
        {{"unref", "#1", "many"}, {"error", "bad unref count"}},
        {{"unref", "#1", "-1"}, {"error", "bad unref count"}},
        {{"unref", "#1", "1"}, {"error", "bad ref"}},
        {{"unref", "$_", "1"}, {"error", "bad ref"}},
        {{"list_refed", "some"}, {"error", "request type 'some' unknown"}},
    };
    // The serialized tree under /show is compared again after the last row. It covers the "ok
    // inexistant" rows as well, such as remove_at 7 on a parent with fewer children.
    std::string const before = host->xml("/show");
    auto& c = connect();
    int n = 0;
    for (auto const& k : cases) {
        // Ids run e1, e2 and so on, so a reply that belongs to another row cannot pass for this
        // one.
        std::string const id = "e" + std::to_string(++n);
        SCOPED_TRACE(testing::PrintToString(k.command));
        EXPECT_EQ(c.ask(with_id(id, k.command)).reply, with_id(id, k.reply));
    }
    EXPECT_EQ(host->xml("/show"), before);
}

TEST_F(twiglet_protocol_test, a_reference_given_back_completely_is_a_bad_ref) {
    auto& c = connect();
    auto const made = c.ask({"1", "newref", "element", "n"});
    // The size is checked with ASSERT because the next line reads field 3. A good newref is
    // answered by the id, "ok", "ref" and the reference.
    ASSERT_EQ(made.reply.size(), 4u);
    std::string const r = made.reply[3];
    // Two is the whole count: newref names the node once in its node event and once in its reply.
    // Giving back both makes the server forget the reference, so the same text is a bad ref from
    // here on.
    EXPECT_EQ(c.ask({"2", "unref", r, "2"}).reply, (fields_t{"2", "ok"}));
    EXPECT_EQ(c.ask({"3", "get", r, "1"}).reply, (fields_t{"3", "error", "bad ref " + r}));
    // "$_" still names the reference, which is gone.
    EXPECT_EQ(c.ask({"4", "get", "$_", "1"}).reply, (fields_t{"4", "error", "bad ref " + r}));
    // A failed newref empties "$_".
    c.ask({"5", "newref", "element", "m"});
    // The good newref just before filled "$_" with a live reference, so the error in request 7 can
    // come from nothing but this failed one. The message shows the difference too: an emptied "$_"
    // is reported as "$_" itself, a dead one by the reference it stood for.
    c.ask({"6", "newref", "bogus", "m"});
    EXPECT_EQ(c.ask({"7", "get", "$_", "1"}).reply, (fields_t{"7", "error", "bad ref $_"}));
}

// ---------------------------------------------------------------- references

TEST_F(twiglet_protocol_test, every_mention_counts_and_unref_gives_them_back) {
    auto& c = connect();
    auto const made = c.ask({"1", "newref", "element", "n"});
    ASSERT_EQ(made.events.size(), 1u);
    // The fields of a node event are used by index throughout these tests: 2 is the parent, 3 the
    // previous sibling, 4 the node itself, 5 the next sibling, 6 the entry name, 7 the type, 8 the
    // element name or the text. For an element, 9 is the first child and the attributes follow as
    // pairs of name and value. "#" stands where there is no such node.
    std::string const r = made.events[0][4];
    EXPECT_EQ(made.events[0], (fields_t{"*", "node", "#", "#", r, "#", "n", "element", "n", "#"}));
    EXPECT_EQ(made.reply, (fields_t{"1", "ok", "ref", r}));
    // The search starts at index 1, so the first character is free and all that follow must be
    // digits.
    EXPECT_EQ(r.find_first_not_of("0123456789", 1), std::string::npos) << r;

    // Listing counts one more mention each time.
    for (std::string const count : {"3", "4"}) {
        // Creation left the count at 2. The listing reports a count that includes its own mention,
        // so the first pass sees 3 and the second 4.
        auto const listed = c.ask({"2", "list_refed", "all"});
        ASSERT_EQ(listed.events.size(), 1u);
        EXPECT_EQ(listed.events[0][1], r);
        EXPECT_EQ(listed.events[0][2], count);
        EXPECT_EQ(listed.events[0][3], "n");
        EXPECT_EQ(listed.events[0][4].rfind("/#FREE[", 0), 0u) << listed.events[0][4];
    }
    // Giving back zero is allowed and simply reads the count. The unref event names the reference
    // without counting as a mention, since it reports 4, the number the last listing gave.
    auto const kept = c.ask({"3", "unref", r, "0"});
    EXPECT_EQ(kept.events, (std::vector<fields_t>{{"*", "unref", r, "4"}}));
    auto const some = c.ask({"4", "unref", r, "3"});
    EXPECT_EQ(some.events, (std::vector<fields_t>{{"*", "unref", r, "1"}}));
    // Asking for more than is left is no error: 1 minus 10 ends at 0 and the reference is dropped.
    // Only the unref after that, on a reference no longer known, fails.
    auto const gone = c.ask({"5", "unref", r, "10"});
    EXPECT_EQ(gone.events, (std::vector<fields_t>{{"*", "unref", r, "0"}}));
    EXPECT_EQ(gone.reply, (fields_t{"5", "ok"}));
    EXPECT_TRUE(c.ask({"6", "list_refed", "all"}).events.empty());
    EXPECT_EQ(c.ask({"7", "unref", r, "1"}).reply, (fields_t{"7", "error", "bad ref"}));
}

TEST_F(twiglet_protocol_test, a_node_named_twice_in_one_event_counts_twice) {
    auto& c = connect({"move_events"});
    std::string const show = ref(c, "/show");
    std::string const a = ref(c, "/show/a");
    std::string const b = ref(c, "/show/b");
    // Reads the counts through list_refed, field 1 being the reference and field 2 its count. The
    // call is not neutral, as it adds one mention to each node it lists, and the sums below allow
    // for that.
    auto counts = [&] {
        std::map<std::string, int> out;
        for (auto const& e : c.ask({"l", "list_refed", "all"}).events) out[e[1]] = std::stoi(e[2]);
        return out;
    };
    // The baseline is measured because looking up the three references has already produced an
    // unequal number of mentions for them.
    auto before = counts();
    auto const moved = c.ask({"m", "move", a, show, "after", b});
    // A moved event names the node, its old parent and its new one, which are the same here. The
    // first child of a is a text whose reference the test has not looked up, so that field is
    // copied from the event itself; at() throws if the event is missing or short.
    EXPECT_EQ(moved.events, (std::vector<fields_t>{
                                {"*", "moved", a, show, show},
                                {"*", "node", show, b, a, "#", "a", "element", "item", moved.events.at(1).at(9), "name",
                                 "a", "x", "1"},
                            }));
    // moved: two, node: one; then the listing's own.
    auto after = counts();
    EXPECT_EQ(after[show], before[show] + 4);
    // The moved event and the node event name a once each, and the listing adds one, which makes
    // 3. For b it is one mention as previous sibling plus the listing, which makes 2.
    EXPECT_EQ(after[a], before[a] + 3);
    EXPECT_EQ(after[b], before[b] + 2);
}

TEST_F(twiglet_protocol_test, an_absolute_path_sends_its_path_event_first) {
    auto& c = connect();
    auto const found = c.ask({"1", "get", "/show/b", "1"});
    ASSERT_EQ(found.events.size(), 2u);
    // In a path event field 2 is the path and field 3 the reference it leads to. It comes before
    // the description, so a client can tie the path it asked for to the node described next.
    std::string const b = found.events[0][3];
    EXPECT_EQ(found.events[0], (fields_t{"*", "path", "/show/b", b}));
    // In a shape, references are replaced by "R" while "#" stays, so the expected line shows which
    // neighbours exist without fixing their numbers.
    EXPECT_EQ(shape(found.events[1]), (fields_t{"*", "node", "R", "R", "R", "#", "b", "element", "item", "#", "name", "b"}));
    EXPECT_EQ(found.events[1][4], b);
    // A path that leads nowhere still gets its path event, with "#" for both the path and the
    // reference, and no description follows.
    auto const missing = c.ask({"2", "get", "/show/none", "1"});
    EXPECT_EQ(missing.events, (std::vector<fields_t>{{"*", "path", "#", "#"}}));
}

// ---------------------------------------------------------------- events

TEST_F(twiglet_protocol_test, each_change_gives_the_events_its_options_ask_for) {
    // In commands, @name is the client's reference of that node: @show,
    // @a, @b and @text (the text in a).
    struct case_t {
        char const* what;
        // These requests run after the references have been looked up. The events they cause are
        // dropped and do not count towards the expected ones.
        std::vector<fields_t> setup; // after the id
        fields_t action;             // after the id
        // The full list in the order of sending, compared as shapes. A changed event carries node,
        // attribute and old value, the old value being empty for an attribute that was not there.
        // A detached event carries the old parent, the node and its previous sibling, so removing
        // a, the first child, ends in "#" and removing b ends in "R".
        std::vector<fields_t> events;
    };
    fields_t const a_here{"*", "node", "R", "#", "R", "R", "a", "element", "item", "R", "name", "a", "x", "1"};
    // This is b after it was moved before a: no previous sibling, a as the next. Without
    // move_events the client gets this line twice, after detached and after inserted, so the
    // description after detached already shows the new place.
    fields_t const b_first{"*", "node", "R", "#", "R", "R", "b", "element", "item", "#", "name", "b"};
    fields_t const n_last{"*", "node", "R", "R", "R", "#", "n", "element", "n", "#"};
    // With xml_for_insert_replace an insertion also sends the path of the previous sibling, which
    // is "#" for a first child and /show/b for one put last. The node's XML then follows the
    // description.
    fields_t const n_first{"*", "node", "R", "#", "R", "R", "n", "element", "n", "#"};
    // The new element is addressed as "$_" in the actions, so the newref has to be the last one in
    // a row's setup.
    fields_t const new_n{"newref", "element", "n"};
    // A plain protocol line switches paths and noevents off again, but move_events stays once
    // given. With paths, the path event comes before changed and detached, while the old path
    // still holds, and after inserted. Removing a text is first told as a change to the empty
    // text, unless it is already empty or the client has said it handles detached texts; in the
    // latter case the description keeps the text.
    std::vector<case_t> const cases{
        {"insert", {new_n}, {"move", "$_", "@show", "after", "#"}, {{"*", "inserted", "R"}, n_last}},
        {"insert with paths",
         {{"protocol", "paths"}, new_n},
         {"move", "$_", "@show", "after", "#"},
         {{"*", "inserted", "R"}, {"*", "path", "/show/n", "R"}, n_last}},
        {"insert first with paths and xml",
         {{"protocol", "paths", "xml_for_insert_replace"}, new_n},
         {"move", "$_", "@show", "before", "#"},
         {{"*", "inserted", "R"},
          {"*", "path", "/show/n", "R"},
          {"*", "path", "#", "#"},
          n_first,
          {"*", "xml", "/show/n", "XML"}}},
        {"insert last with xml",
         {{"protocol", "xml_for_insert_replace"}, new_n},
         {"move", "$_", "@show", "after", "#"},
         {{"*", "inserted", "R"}, {"*", "path", "/show/b", "R"}, n_last, {"*", "xml", "/show/n", "XML"}}},
        {"insert a text with xml",
         {{"protocol", "xml_for_insert_replace"}, {"newref", "text", "words"}},
         {"move", "$_", "@b", "after", "#"},
         {{"*", "inserted", "R"},
          {"*", "path", "#", "#"},
          {"*", "node", "R", "#", "R", "#", "_", "text", "words"},
          {"*", "xml", "/show/b/_", "words"}}},
        {"remove a text",
         {},
         {"move", "#", "@a", "remove", "@text"},
         {{"*", "changed", "R", "#text", "text"},
          {"*", "node", "R", "#", "R", "#", "_", "text", ""},
          {"*", "detached", "R", "R", "#"},
          {"*", "node", "#", "#", "R", "#", "_", "text", ""}}},
        {"remove a text with paths",
         {{"protocol", "paths"}},
         {"move", "#", "@a", "remove", "@text"},
         {{"*", "path", "/show/a/_", "R"},
          {"*", "changed", "R", "#text", "text"},
          {"*", "node", "R", "#", "R", "#", "_", "text", ""},
          {"*", "path", "/show/a/_", "R"},
          {"*", "detached", "R", "R", "#"},
          {"*", "node", "#", "#", "R", "#", "_", "text", ""}}},
        {"remove a text from a client that handles detached texts",
         {{"protocol", "client_properly_handles_detached_texts"}},
         {"move", "#", "@a", "remove", "@text"},
         {{"*", "detached", "R", "R", "#"}, {"*", "node", "#", "#", "R", "#", "#TEXT", "text", "text"}}},
        {"remove an empty text",
         {{"set", "@text", "-", ""}},
         {"move", "#", "@a", "remove", "@text"},
         {{"*", "detached", "R", "R", "#"}, {"*", "node", "#", "#", "R", "#", "#TEXT", "text", ""}}},
        {"remove the first child",
         {},
         {"move", "#", "@show", "remove", "@a"},
         {{"*", "detached", "R", "R", "#"},
          {"*", "node", "#", "#", "R", "#", "a", "element", "item", "R", "name", "a", "x", "1"}}},
        {"remove with paths",
         {{"protocol", "paths"}},
         {"move", "#", "@show", "remove", "@b"},
         {{"*", "path", "/show/b", "R"},
          {"*", "detached", "R", "R", "R"},
          {"*", "node", "#", "#", "R", "#", "b", "element", "item", "#", "name", "b"}}},
        {"move",
         {},
         {"move", "@b", "@show", "before", "@a"},
         {{"*", "detached", "R", "R", "R"}, b_first, {"*", "inserted", "R"}, b_first}},
        {"move with move_events", {{"protocol", "move_events"}}, {"move", "@b", "@show", "before", "@a"},
         {{"*", "moved", "R", "R", "R"}, b_first}},
        {"move with move_events and paths",
         {{"protocol", "move_events", "paths"}},
         {"move", "@b", "@show", "before", "@a"},
         {{"*", "moved", "R", "R", "R"}, {"*", "path", "/show/b", "R"}, b_first}},
        {"move_events stay once given",
         {{"protocol", "move_events"}, {"protocol"}},
         {"move", "@b", "@show", "before", "@a"},
         {{"*", "moved", "R", "R", "R"}, b_first}},
        {"rename with paths",
         {{"protocol", "paths"}},
         {"set", "@a", "name", "c"},
         {{"*", "path", "/show/a", "R"},
          {"*", "changed", "R", "name", "a"},
          {"*", "node", "R", "#", "R", "R", "c", "element", "item", "R", "name", "c", "x", "1"}}},
        {"attribute",
         {},
         {"set", "@a", "x", "2"},
         {{"*", "changed", "R", "x", "1"},
          {"*", "node", "R", "#", "R", "R", "a", "element", "item", "R", "name", "a", "x", "2"}}},
        {"attribute with paths",
         {{"protocol", "paths"}},
         {"set", "@a", "y", "0"},
         {{"*", "path", "/show/a", "R"},
          {"*", "changed", "R", "y", ""},
          {"*", "node", "R", "#", "R", "R", "a", "element", "item", "R", "name", "a", "x", "1", "y", "0"}}},
        {"attribute set to the value it has", {}, {"set", "@a", "x", "1"}, {}},
        {"paths off again after a plain protocol",
         {{"protocol", "paths"}, {"protocol"}},
         {"set", "@a", "x", "2"},
         {{"*", "changed", "R", "x", "1"},
          {"*", "node", "R", "#", "R", "R", "a", "element", "item", "R", "name", "a", "x", "2"}}},
        {"text",
         {},
         {"set", "@text", "-", "new"},
         {{"*", "changed", "R", "#text", "text"}, {"*", "node", "R", "#", "R", "#", "_", "text", "new"}}},
        {"text with paths",
         {{"protocol", "paths"}},
         {"set", "@text", "status", "new"},
         {{"*", "path", "/show/a/_", "R"},
          {"*", "changed", "R", "#text", "text"},
          {"*", "node", "R", "#", "R", "#", "_", "text", "new"}}},
        {"replace with replace_events",
         {{"protocol", "replace_events"}, new_n},
         {"move", "$_", "@show", "replace", "@b"},
         {{"*", "replaced", "R", "R"}, n_last}},
        {"replace with replace_events, paths and xml",
         {{"protocol", "replace_events", "paths", "xml_for_insert_replace"}, new_n},
         {"move", "$_", "@show", "replace", "@b"},
         {{"*", "replaced", "R", "R"}, {"*", "path", "/show/n", "R"}, n_last, {"*", "xml", "/show/n", "XML"}}},
        {"replace",
         {new_n},
         {"move", "$_", "@show", "replace", "@b"},
         {{"*", "detached", "R", "R", "R"},
          {"*", "node", "#", "#", "R", "#", "b", "element", "item", "#", "name", "b"},
          {"*", "inserted", "R"},
          n_last}},
        {"no events", {{"protocol", "noevents"}}, {"set", "@a", "x", "2"}, {}},
        {"events again after a plain protocol",
         {{"protocol", "noevents"}, {"protocol"}},
         {"set", "@a", "x", "2"},
         {{"*", "changed", "R", "x", "1"},
          {"*", "node", "R", "#", "R", "R", "a", "element", "item", "R", "name", "a", "x", "2"}}},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.what);
        // A new server and document for each row, as the actions move, rename and remove the nodes
        // the next row relies on.
        start();
        auto& c = connect();
        std::map<std::string, std::string> refs{{"@show", ref(c, "/show")},
                                                {"@a", ref(c, "/show/a")},
                                                {"@b", ref(c, "/show/b")},
                                                {"@text", ref(c, "/show/a/_")}};
        // Works on a copy, so the table stays unchanged. Fields that are not in the map, such as
        // "$_" and "#", go to the server as they are. The count() test keeps operator[] from
        // adding empty entries for them.
        auto resolved = [&](std::string const& id, fields_t f) {
            for (auto& x : f)
                if (refs.count(x)) x = refs[x];
            return with_id(id, f);
        };
        for (auto const& s : k.setup) c.ask(resolved("s", s));
        auto const a = c.ask(resolved("act", k.action));
        EXPECT_EQ(shape(a.reply), (fields_t{"act", "ok"}));
        EXPECT_EQ(shapes(a.events), k.events);
    }
}

TEST_F(twiglet_protocol_test, events_name_the_nodes_they_are_about) {
    auto& c = connect({"paths"});
    std::string const show = ref(c, "/show");
    std::string const a = ref(c, "/show/a");
    std::string const b = ref(c, "/show/b");
    // The table above checks only shapes, so here the real references are compared. The detached
    // event ends in "#" because a was the first child when it left.
    auto const removed = c.ask({"1", "move", "#", show, "remove", a});
    ASSERT_EQ(removed.events.size(), 3u);
    EXPECT_EQ(removed.events[0], (fields_t{"*", "path", "/show/a", a}));
    EXPECT_EQ(removed.events[1], (fields_t{"*", "detached", show, a, "#"}));
    EXPECT_EQ(removed.events[2][4], a);
    auto const back = c.ask({"2", "move", a, show, "after", b});
    ASSERT_EQ(back.events.size(), 3u);
    EXPECT_EQ(back.events[0], (fields_t{"*", "inserted", a}));
    EXPECT_EQ(back.events[1], (fields_t{"*", "path", "/show/a", a}));
    // The first six fields are enough to show the new place: parent show, previous sibling b, the
    // node a, nothing after it.
    EXPECT_EQ(fields_t(back.events[2].begin(), back.events[2].begin() + 6), (fields_t{"*", "node", show, b, a, "#"}));
}

TEST_F(twiglet_protocol_test, changes_made_elsewhere_reach_every_listening_client) {
    auto& c = connect();
    auto& d = connect({"noevents"});
    // The change is made in the document directly and not through a client, so the events cannot
    // be a side effect of a request of c.
    host->with_document([&](trevo::node root) { trevo::treeutil::get_entry(root, "/show/b")->set_attribute("k", "v"); });
    ASSERT_TRUE(c.wait_pending(2));
    EXPECT_EQ(shape(c.pending()[0]), (fields_t{"*", "changed", "R", "k", ""}));
    EXPECT_EQ(c.pending()[1][6], "b");
    // The request serves as a fence for d: an event sent to it for the change would have come
    // before this reply. A get of "#" adds no events of its own.
    EXPECT_TRUE(d.ask({"1", "get", "#", "0"}).events.empty());
}

// ---------------------------------------------------------------- commands

TEST_F(twiglet_protocol_test, get_describes_a_node_and_its_following_siblings) {
    auto& c = connect();
    std::string const a = ref(c, "/show/a");
    std::string const b = ref(c, "/show/b");
    struct case_t {
        std::string node, count;
        std::size_t descriptions;
    };
    // The count includes the node itself, and the list ends at the last sibling without an error:
    // 3 from a gives a and b, 3 from b gives b alone, and 0 gives "ok" with no description.
    // References are used here because a path would add its path event to the number.
    for (auto const& k : std::vector<case_t>{{a, "3", 2}, {b, "3", 1}, {a, "1", 1}, {a, "0", 0}}) {
        SCOPED_TRACE(k.node + " " + k.count);
        auto const got = c.ask({"1", "get", k.node, k.count});
        EXPECT_EQ(got.reply, (fields_t{"1", "ok"}));
        EXPECT_EQ(got.events.size(), k.descriptions);
    }
    auto const doc = c.ask({"2", "get", "#DOCUMENT", "1"});
    ASSERT_EQ(doc.events.size(), 1u);
    // A document has no element name, so its first child stands in field 8, one place earlier than
    // for an element.
    EXPECT_EQ(shape(doc.events[0]), (fields_t{"*", "node", "#", "#", "R", "#", "#DOCUMENT", "document", "R"}));
}

// A get of many siblings is written at the client's pace: a client that
// reads gets every description, each the one a get of that node alone
// gives, in the siblings' order, then the reply; however large the answer
// (100,000 descriptions are more than the 16 MiB queue bound counts).
// A client that does not read is still dropped once what waits for it
// (the lines of its later requests) passes the bound.
class twiglet_many_siblings_test : public twiglet_fixture {
protected:
    static constexpr int siblings = 100000;
    void SetUp() override {
        std::string many = "<show name=\"show\"><many name=\"many\">";
        // The names n0, n1 and so on are unique, so a sibling can be found by its path, and x
        // repeats the number so that a description can be checked against its position.
        for (int i = 0; i < siblings; ++i) many += "<i name=\"n" + std::to_string(i) + "\" x=\"" + std::to_string(i) + "\"/>";
        start(many + "</many></show>");
    }
};

TEST_F(twiglet_many_siblings_test, a_get_of_many_siblings_reaches_a_reading_client_whole) {
    auto& c = connect();
    auto const parent = c.ask({"1", "get", "/show/many", "1"});
    ASSERT_FALSE(parent.events.empty());
    // Checked before field 9, the first child, is read. The description is the last event, since
    // the path event comes before it.
    ASSERT_GE(parent.events.back().size(), 10u);
    std::string const first = parent.events.back()[9];
    // Asks for ten more than there are, so the answer has to stop at the last sibling by itself.
    auto const all = c.ask({"2", "get", first, std::to_string(siblings + 10)});
    EXPECT_EQ(all.reply, (fields_t{"2", "ok"}));
    ASSERT_EQ(all.events.size(), static_cast<std::size_t>(siblings));
    for (int i = 0; i < siblings; ++i) {
        auto const& e = all.events[static_cast<std::size_t>(i)];
        std::string const name = "n" + std::to_string(i);
        // ASSERT ends the test at the first wrong description; EXPECT could report the same fault
        // 100,000 times. The first one has no previous sibling and the last one no next.
        ASSERT_EQ(shape(e), (fields_t{"*", "node", "R", i == 0 ? "#" : "R", "R", i + 1 == siblings ? "#" : "R", name,
                                      "element", "i", "#", "name", name, "x", std::to_string(i)}))
            << i;
        if (i > 0) {
            // Ties the lines into one chain: the previous sibling named here is the very node
            // described just before, not merely some reference.
            ASSERT_EQ(e[3], all.events[static_cast<std::size_t>(i) - 1][4]) << i;
        }
    }
    // The first two, the one in the middle and the last stand for the rest, since a request for
    // each of the 100,000 would take long. The whole line is compared, references included.
    for (int i : {0, 1, siblings / 2, siblings - 1}) {
        SCOPED_TRACE(i);
        auto const& e = all.events[static_cast<std::size_t>(i)];
        auto const one = c.ask({"3", "get", e[4], "1"});
        ASSERT_EQ(one.events.size(), 1u);
        EXPECT_EQ(one.events[0], e) << "the description a get of the node alone gives";
    }
    EXPECT_FALSE(host->log_contains("dropping the connection")) << host->log();
}

// A client that mirrors the siblings from a get of many and the events
// after it holds the tree as it is, whatever a second hand changed while
// the answer was still being written: siblings inserted and removed (one
// by one and in runs), moved to another parent, changed. The changes are
// made once the answer has started and the writer waits for the client,
// which reads nothing until they are made.
TEST_F(twiglet_many_siblings_test, a_mirror_of_the_answer_and_the_events_after_it_is_the_tree) {
    auto& c = connect();
    auto const parent = c.ask({"1", "get", "/show/many", "1"});
    ASSERT_FALSE(parent.events.empty());
    std::string const parent_ref = parent.events.back()[4];
    std::string const first = parent.events.back()[9];
    // The amount already received is noted before the request, so that any growth means the new
    // answer has begun.
    std::size_t const before = c.raw().received().size();
    ASSERT_TRUE(c.send({"2", "get", first, std::to_string(siblings)}));
    // Stops reading as soon as the first bytes are in. From here until wait_reply the client takes
    // nothing more, so the changes below fall in the middle of the answer.
    ASSERT_TRUE(pump_until([&] {
        pump();
        c.raw().read_available();
    }, [&] { return c.raw().received().size() > before; }));
    host->with_document([&](trevo::node root) {
        trevo::node const many = trevo::treeutil::get_entry(root, "/show/many");
        trevo::node const show = trevo::treeutil::get_entry(root, "/show");
        // Looks a sibling up by name and not by position, since positions shift as nodes go. The
        // result is empty for one already removed, which the loops below test for.
        auto sibling = [&](int i) { return trevo::node(many->child("n" + std::to_string(i))); };
        // Takes out three runs of 700, the first being n30000 to n30699. Some later picks fall
        // into these gaps.
        for (int run : {30000, 60000, 90000})
            for (int i = run; i < run + 700; ++i) many->remove_child(sibling(i));
        for (int i = 0; i < 200; ++i) {
            // The step of 500 hits the runs six times, for example at i = 60 with n30100, and then
            // there is nothing to remove. The insertion still takes place, so 194 nodes leave here
            // and 200 come in.
            if (trevo::node const n = sibling(i * 500 + 100)) many->remove_child(n);
            trevo::node const added = root->get_document()->create_element("i");
            added->set_attribute("name", "new" + std::to_string(i));
            added->set_attribute("x", "new");
            many->insert_before(added, sibling(i * 500 + 250));
        }
        // Moves nodes to another parent. Three of the twenty, n30007, n60007 and n90007, are
        // already gone. For the other 17 the client, which did not ask for move_events, gets a
        // detached event and an inserted one.
        for (int i = 0; i < 20; ++i)
            if (trevo::node const n = sibling(i * 5000 + 7)) show->insert_before(n, {});
        // Changes x on 97 nodes; n30003, n60003 and n90003 went with the runs. The mirror has to
        // take the new value from the description after each changed event.
        for (int i = 0; i < 100; ++i)
            if (trevo::node const n = sibling(i * 1000 + 3)) n->set_attribute("x", "changed");
    });
    auto const answer = c.wait_reply("2");
    ASSERT_EQ(answer.reply, (fields_t{"2", "ok"}));
    // The reply to this request marks the end of the events caused by the changes, so the list
    // holds what came after the answer up to there.
    auto const events = c.ask({"3", "get", "#", "0"}).events;

    // The mirror: the siblings' references in order, where each stands,
    // the last description of each.
    std::list<std::string> order;
    // Iterators into a std::list stay valid while other elements are inserted or erased, so each
    // place can be kept across all changes. With a vector they would not, and finding a node again
    // would take a search.
    std::map<std::string, std::list<std::string>::iterator> place;
    std::map<std::string, fields_t> described;
    for (auto const& d : answer.events) {
        ASSERT_GE(d.size(), 7u);
        ASSERT_EQ(d[2], parent_ref) << "a sibling of the answer's parent";
        // Read in order, each description must name the one before it as its previous sibling.
        // Together with the check for 100,000 entries below, this shows that the answer tells the
        // siblings as they were before the changes, removed ones included.
        ASSERT_EQ(d[3], order.empty() ? "#" : order.back()) << "the previous one described";
        ASSERT_TRUE(described.emplace(d[4], d).second) << "told once";
        place[d[4]] = order.insert(order.end(), d[4]);
    }
    ASSERT_EQ(order.size(), static_cast<std::size_t>(siblings)) << "every sibling of the tree it read";
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto const& e = events[i];
        ASSERT_GE(e.size(), 3u);
        bool const inserted = e[1] == "inserted";
        // Removals from other parents do not concern the mirror. The entry in the description map
        // may stay, because the comparison at the end walks the order list alone.
        if (e[1] == "detached" && e[2] == parent_ref) {
            auto const at = place.find(e[3]);
            ASSERT_NE(at, place.end()) << "a removal of a node the mirror holds";
            order.erase(at->second);
            place.erase(at);
        }
        // The description that follows a detached event is passed over here, as its type is
        // "node". Those after inserted and changed are consumed below by the extra step of i.
        if (!inserted && e[1] != "changed") continue;
        ASSERT_LT(i + 1, events.size());
        auto const& d = events[++i];
        ASSERT_EQ(d[1], "node");
        ASSERT_EQ(d[4], e[2]);
        // A node moved under show is described with that parent. Its detached event has already
        // taken it out of the mirror, so it must not be put back.
        if (d[2] != parent_ref) continue;
        if (inserted) {
            ASSERT_EQ(place.count(d[4]), 0u) << "told once";
            // Field 3 names the previous sibling. The node goes right behind it, or to the front
            // for "#". The check before the insertion matters, since next() on the end iterator
            // would be undefined.
            auto const after = place.find(d[3]);
            ASSERT_TRUE(d[3] == "#" || after != place.end()) << "inserted after a node the mirror holds";
            place[d[4]] = order.insert(d[3] == "#" ? order.begin() : std::next(after->second), d[4]);
        }
        described[d[4]] = d;
    }
    // Each one's entry name and x, as the mirror has them and as the tree does.
    std::vector<std::string> mirrored;
    for (auto const& r : order) {
        auto const& d = described.at(r);
        // Works because x is the last attribute of each sibling, so the final field is its value:
        // n5 gives "n5=5", a changed one "n1003=changed", an added one "new5=new".
        mirrored.push_back(d[6] + "=" + d.back());
    }
    auto const live = host->with_document([&](trevo::node root) {
        std::vector<std::string> out;
        for (auto* n = trevo::treeutil::get_entry(root, "/show/many")->first_child(); n; n = n->next_sibling())
            out.push_back(n->get_entry_name() + "=" + n->get_attribute("x"));
        return out;
    });
    // The expected number is 97889: 100000 less 2100 in runs, 194 single ones and 17 moved, plus
    // 200 added. The contents are compared as a plain bool, so a mismatch does not print elements
    // of the two lists.
    EXPECT_EQ(mirrored.size(), live.size());
    EXPECT_TRUE(mirrored == live);
}

TEST_F(twiglet_many_siblings_test, a_client_that_does_not_read_many_siblings_is_dropped_at_the_bound) {
    auto& reader = connect();
    // A raw client, because it must send without ever reading what comes back.
    raw_client idle(port, [this] { pump(); });
    ASSERT_TRUE(idle.connected());
    // One large answer keeps the writer waiting for the client; the
    // descriptions of the small gets after it queue up behind it.
    std::string requests = "p protocol twiglet noevents\r\n0 get /show/many/n0 " + std::to_string(siblings) + "\r\n";
    // Adds 2999 requests of 64 descriptions each, about 192,000 in all. The many separate requests
    // matter: the test above shows that one large answer alone does not lead to a drop.
    for (int i = 1; i < 3000; ++i) requests += std::to_string(i) + " get /show/many/n0 64\r\n";
    ASSERT_TRUE(idle.send(requests));
    EXPECT_TRUE(pump_until([&] { pump(); }, [&] { return host->log_contains("dropping the connection"); }))
        << host->log();
    // The drop is logged once, although many requests of that client were still waiting.
    EXPECT_EQ(host->log_count("dropping the connection"), 1u);
    EXPECT_EQ(reader.ask({"9", "get", "/show", "1"}).reply, (fields_t{"9", "ok"})) << "the other client goes on";
}

TEST_F(twiglet_protocol_test, getxml_repeats_the_clients_text_before_the_xml) {
    auto& c = connect();
    std::string const a = ref(c, "/show/a");
    auto const by_ref = c.ask({"1", "getxml", a});
    ASSERT_EQ(by_ref.events.size(), 1u);
    EXPECT_EQ(by_ref.events[0][2], a);
    // The XML keeps the attributes in the order of the document, x before name, whereas a node
    // event lists name first. It ends with a newline.
    EXPECT_EQ(by_ref.events[0][3], "<item x=\"1\" name=\"a\">text</item>\n");
    EXPECT_EQ(by_ref.reply, (fields_t{"1", "ok"}));
    auto const by_path = c.ask({"2", "getxml", "/show/a"});
    ASSERT_EQ(by_path.events.size(), 2u);
    EXPECT_EQ(by_path.events[0][1], "path");
    // Field 2 repeats what the client wrote, so a request by path gets the path back here and not
    // the reference. The reference is in the path event before it.
    EXPECT_EQ(by_path.events[1][2], "/show/a");
}

TEST_F(twiglet_protocol_test, move_places_the_node_where_it_is_told) {
    struct case_t {
        fields_t move; // after the id; @n is a new element n
        std::string children;
    };
    // The children start as a,b. Positions past the end and negative ones both append and give no
    // error. Moving a to position 1 means before b, the child standing there, so nothing changes;
    // position 2 is the end, which gives b,a. Replacing a node by itself, or moving it before
    // itself, leaves the order as it is.
    std::vector<case_t> const cases{
        {{"@n", "@show", "before", "#"}, "n,a,b"},
        {{"@n", "@show", "before", "@b"}, "a,n,b"},
        {{"@n", "@show", "after", "#"}, "a,b,n"},
        {{"@n", "@show", "after", "@a"}, "a,n,b"},
        {{"@n", "@show", "position", "0"}, "n,a,b"},
        {{"@n", "@show", "position", "1"}, "a,n,b"},
        {{"@n", "@show", "position", "99"}, "a,b,n"},
        {{"@n", "@show", "position", "-1"}, "a,b,n"},
        // The position is taken before the node leaves its place.
        {{"@a", "@show", "position", "1"}, "a,b"},
        {{"@a", "@show", "position", "2"}, "b,a"},
        {{"@n", "@show", "replace", "@b"}, "a,n"},
        {{"@a", "@show", "replace", "@a"}, "a,b"},
        {{"#", "@show", "remove", "@b"}, "a"},
        {{"#", "@show", "remove_at", "0"}, "b"},
        {{"@a", "@show", "before", "@a"}, "a,b"},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(testing::PrintToString(k.move));
        start();
        auto& c = connect();
        std::map<std::string, std::string> refs{{"@show", ref(c, "/show")},
                                                {"@a", ref(c, "/show/a")},
                                                {"@b", ref(c, "/show/b")},
                                                {"@n", c.ask({"n", "newref", "element", "n"}).reply.at(3)}};
        fields_t f{"m", "move"};
        // "#" and the words for the place are not in the map and pass through unchanged.
        for (auto const& x : k.move) f.push_back(refs.count(x) ? refs[x] : x);
        EXPECT_EQ(c.ask(f).reply, (fields_t{"m", "ok"}));
        EXPECT_EQ(children("/show"), k.children);
    }
}

TEST_F(twiglet_protocol_test, a_moved_node_loses_every_status_below_it) {
    // Statuses are put at three levels, on a, its child and its grandchild, so clearing only the
    // moved node would not pass.
    host->insert("/show/a", "<sub status=\"done\"><deeper status=\"failed\"/></sub>");
    host->with_document(
        [&](trevo::node root) { trevo::treeutil::get_entry(root, "/show/a")->set_attribute("status", "ok"); });
    auto& c = connect();
    EXPECT_EQ(c.ask({"1", "move", "/show/a", "/show", "after", "/show/b"}).reply, (fields_t{"1", "ok"}));
    EXPECT_EQ(children("/show"), "b,a");
    EXPECT_EQ(host->attribute("/show/a", "status"), "");
    EXPECT_EQ(host->attribute("/show/a/sub", "status"), "");
    EXPECT_EQ(host->attribute("/show/a/sub/deeper", "status"), "");
}

TEST_F(twiglet_protocol_test, set_changes_attributes_and_texts) {
    auto& c = connect();
    EXPECT_EQ(c.ask({"1", "set", "/show/a", "x", "2"}).reply, (fields_t{"1", "ok"}));
    EXPECT_EQ(host->attribute("/show/a", "x"), "2");
    // On a text the key is not used, "status" included.
    EXPECT_EQ(c.ask({"2", "set", "/show/a/_", "status", "new"}).reply, (fields_t{"2", "ok"}));
    EXPECT_EQ(host->text("/show/a"), "new");
    EXPECT_EQ(c.ask({"3", "set", "/show/b", "name", "c"}).reply, (fields_t{"3", "ok"}));
    // The entry name follows the name attribute, so b is now found as c and the path /show/b leads
    // nowhere.
    EXPECT_EQ(children("/show"), "a,c");
}

TEST_F(twiglet_protocol_test, newref_path_acquires_the_entries_and_finds_them_again) {
    auto& c = connect();
    auto const made = c.ask({"1", "newref", "path", "/show/new/deep"});
    ASSERT_EQ(made.reply.size(), 4u);
    std::string const deep = made.reply[3];
    // Two entries were missing, yet a single inserted event is sent for the upper one. Its
    // description already names a first child, so deep is in place by then, and the second
    // description is that of the node asked for.
    std::vector<fields_t> const expected{
        {"*", "inserted", "R"},
        {"*", "node", "R", "R", "R", "#", "new", "element", "entry", "R", "name", "new"},
        {"*", "node", "R", "#", "R", "#", "deep", "element", "entry", "#", "name", "deep"}};
    EXPECT_EQ(shapes(made.events), expected);
    EXPECT_TRUE(host->exists("/show/new/deep"));
    auto const again = c.ask({"2", "newref", "path", "/show/new/deep"});
    // The path exists now, so nothing is inserted: the same reference comes back, with the
    // description as the sole event.
    EXPECT_EQ(again.reply, (fields_t{"2", "ok", "ref", deep}));
    EXPECT_EQ(again.events.size(), 1u);
    // Relative to a reference, "$_" among them.
    auto const below = c.ask({"3", "newref", "path", "$_/under"});
    EXPECT_EQ(below.reply[1], "ok") << testing::PrintToString(below.reply);
    EXPECT_TRUE(host->exists("/show/new/deep/under"));
    auto const text = c.ask({"4", "newref", "text", "words"});
    EXPECT_EQ(shapes(text.events), (std::vector<fields_t>{{"*", "node", "#", "#", "R", "#", "#TEXT", "text", "words"}}));
    EXPECT_EQ(c.ask({"5", "move", "$_", "/show/b", "after", "#"}).reply, (fields_t{"5", "ok"}));
    EXPECT_EQ(host->text("/show/b"), "words");
}

TEST_F(twiglet_protocol_test, list_refed_tells_detached_and_kept_alive_nodes) {
    auto& c = connect();
    auto& other = connect();
    std::string const b = ref(c, "/show/b");
    // The reference is not needed. The call is made so that the client hears of a and of the text
    // in it, which the count below relies on.
    ref(c, "/show/a");
    std::string const n = c.ask({"1", "newref", "element", "n"}).reply.at(3);
    c.ask({"2", "newref", "text", "loose"});
    // Returns the references of one listing type in the order the server sends them.
    auto listed = [&](std::string const& type) {
        std::vector<std::string> refs;
        for (auto const& e : c.ask({"l", "list_refed", type}).events) refs.push_back(e[1]);
        return refs;
    };
    // show, a, b and the text in a came with the descriptions.
    EXPECT_EQ(listed("all").size(), 6u);
    // A text without parent is neither.
    EXPECT_EQ(listed("detached"), (std::vector<std::string>{n}));
    // Kept alive means held by this client's reference and nothing else. The element n belongs to
    // no tree and the other client has never heard of it.
    EXPECT_EQ(listed("kept_alive"), (std::vector<std::string>{n}));
    c.ask({"3", "move", "#", "/show", "remove", b});
    EXPECT_EQ(listed("detached").size(), 2u);
    // The other client heard of b leaving: its reference keeps b alive too.
    EXPECT_EQ(listed("kept_alive"), (std::vector<std::string>{n}));
    other.close();
    // The disconnect is noticed by the server some time later, so the listing is repeated until b,
    // now held by this client alone, joins n.
    EXPECT_TRUE(pump_until([&] { pump(); }, [&] { return listed("kept_alive").size() == 2; }));
}

// ---------------------------------------------------------------- engine

TEST_F(twiglet_protocol_test, flatten_goes_through_the_engine_only_with_an_environment) {
    auto& c = connect();
    // The same element gives "one" without an environment and "one1" with /flat/env, which shows
    // that the second argument takes effect.
    EXPECT_EQ(c.ask({"1", "flatten", "/flat/e", "#"}).reply, (fields_t{"1", "ok", "flatten", "one"}));
    EXPECT_EQ(c.ask({"2", "flatten", "/flat/e", "/flat/env"}).reply, (fields_t{"2", "ok", "flatten", "one1"}));
    auto const label = c.ask({"3", "flatten", "/flat/label", "/flat/env"}).reply;
    ASSERT_EQ(label.size(), 4u);
    // The exact text is left open; that there is one is enough here.
    EXPECT_FALSE(label[3].empty());
    // An empty environment field counts as no environment, just as "#" does, and the answer is the
    // plain text of the node.
    EXPECT_EQ(c.ask({"4", "flatten", "/show/a", ""}).reply, (fields_t{"4", "ok", "flatten", "text"}));
}

TEST_F(twiglet_protocol_test, reinitialize_and_deactivate_answer_ok) {
    auto& c = connect();
    EXPECT_EQ(c.ask({"1", "reinitialize"}).reply, (fields_t{"1", "ok"}));
    EXPECT_EQ(c.ask({"2", "reinitialize", "extra", "fields"}).reply, (fields_t{"2", "ok"}));
    EXPECT_EQ(c.ask({"3", "deactivate", "/show/a"}).reply, (fields_t{"3", "ok"}));
    // Lets the work started by the requests come to an end before the connection is tried again;
    // without it the last request might be answered before the reinitialisation had run.
    host->settle();
    // The connection outlives the reinitialisation.
    EXPECT_EQ(c.ask({"4", "get", "#", "0"}).reply, (fields_t{"4", "ok", "inexistant"}));
}

// ---------------------------------------------------------------- XML input

TEST_F(twiglet_protocol_test, newref_xml_builds_a_detached_node_without_status) {
    auto& c = connect();
    auto const made = c.ask({"1", "newref", "xml", "<el status=\"run\" k=\"v\"><child status=\"x\"/>t</el>"});
    ASSERT_EQ(made.events.size(), 1u);
    // The status is already missing from the first description, while k is kept. The entry name is
    // the element name here, as the element has no name attribute.
    EXPECT_EQ(shape(made.events[0]), (fields_t{"*", "node", "#", "#", "R", "#", "el", "element", "el", "R", "k", "v"}));
    ASSERT_EQ(made.reply.size(), 4u);
    EXPECT_EQ(made.reply[3], made.events[0][4]);
    auto const dl = c.ask({"2", "list_refed", "detached"});
    // The element and, as its first child, the child.
    EXPECT_EQ(dl.events.size(), 2u) << testing::PrintToString(dl.events);
    // Once in the tree, the child can be reached by path, which is how its missing status is
    // checked.
    EXPECT_EQ(c.ask({"3", "move", "$_", "/show", "after", "#"}).reply, (fields_t{"3", "ok"}));
    EXPECT_TRUE(host->exists("/show/el/child"));
    EXPECT_EQ(host->attribute("/show/el/child", "status"), "");
    EXPECT_EQ(host->attribute("/show/el", "k"), "v");
}

TEST_F(twiglet_protocol_test, bad_xml_is_answered_and_the_connection_goes_on) {
    auto& c = connect();
    // Fills "$_" beforehand, so that request 2 can show that the failed parse has emptied it.
    c.ask({"0", "newref", "element", "first"});
    auto const bad = c.ask({"1", "newref", "xml", "<a></b>"});
    ASSERT_EQ(bad.reply.size(), 3u);
    EXPECT_EQ(bad.reply[1], "error");
    // Looks for part of the message only, since the rest comes with the details of the parse
    // error.
    EXPECT_NE(bad.reply[2].find("XML parse error"), std::string::npos) << bad.reply[2];
    EXPECT_TRUE(bad.events.empty());
    EXPECT_EQ(c.ask({"2", "get", "$_", "1"}).reply, (fields_t{"2", "error", "bad ref $_"}));
    // The XML itself is good, but the extra field makes the request fail before a node is made:
    // the listing below still finds just the one element.
    auto const extra = c.ask({"3", "newref", "xml", "<a/>", "more"});
    EXPECT_EQ(extra.reply,
              (fields_t{"3", "error", "usage: newref <type:element|text|xml|path> <name/text/xml/path>"}));
    EXPECT_EQ(c.ask({"4", "list_refed", "all"}).events.size(), 1u); // only "first"
}

// ---------------------------------------------------------------- lifetime

TEST_F(twiglet_protocol_test, a_disconnect_lets_go_of_every_node_the_client_kept_alive) {
    auto& keeper = connect();
    auto& sharer = connect();
    // Asks within with_document, where the document is accessed, whether the node still exists.
    // Weak references are used because a strong one in the test would itself keep the node alive.
    auto const alive = [&](trevo::weak_node const& w) {
        return host->with_document([&](trevo::node) { return !w.expired(); });
    };
    trevo::weak_node b;
    trevo::weak_node k;
    host->with_document([&](trevo::node root) { b = trevo::treeutil::get_entry(root, "/show/b"); });

    // Both clients hear of b leaving, so both hold it.
    std::string const show = ref(keeper, "/show");
    std::string const kb = ref(keeper, "/show/b");
    // The detached event gives the sharer a reference to b, which it never asked for. This has to
    // happen before the sharer turns its events off.
    keeper.ask({"1", "move", "#", show, "remove", kb});
    sharer.ask({"s", "protocol", "noevents"});
    // k goes in and out again while only the keeper listens.
    std::string const kk = keeper.ask({"2", "newref", "element", "k"}).reply.at(3);
    keeper.ask({"3", "move", kk, show, "after", "#"});
    // The weak reference to k is taken while k is in the tree, as the test finds it by path and
    // the path is gone after the next move.
    host->with_document([&](trevo::node root) { k = trevo::treeutil::get_entry(root, "/show/k"); });
    keeper.ask({"4", "move", "#", show, "remove", kk});
    EXPECT_TRUE(alive(k));
    EXPECT_TRUE(alive(b));
    // Only k is listed. The keeper holds b as well, but so does the sharer, so b does not depend
    // on the keeper alone.
    auto const kept = keeper.ask({"5", "list_refed", "kept_alive"});
    ASSERT_EQ(kept.events.size(), 1u);
    EXPECT_EQ(kept.events[0][1], kk);
    // A node out of the tree can still be addressed.
    auto const desc = keeper.ask({"6", "get", kk, "1"});
    ASSERT_EQ(desc.events.size(), 1u);
    EXPECT_EQ(desc.events[0][2], "#");

    keeper.close();
    // Waits, because the server learns of the closed connection only while it is being pumped.
    // Then k, which nobody else held, must go.
    EXPECT_TRUE(pump_until([&] { pump(); }, [&] { return !alive(k); }));
    EXPECT_TRUE(alive(b));
    // The sharer's reference still names b, which it may put back.
    auto const listed = sharer.ask({"7", "list_refed", "detached"});
    ASSERT_EQ(listed.events.size(), 1u);
    std::string const sb = listed.events[0][1];
    // The sharer uses its own reference, taken from its listing; the keeper's belongs to a
    // connection that is closed.
    EXPECT_EQ(sharer.ask({"8", "move", sb, "/show", "after", "#"}).reply, (fields_t{"8", "ok"}));
    EXPECT_EQ(children("/show"), "a,b");
    sharer.close();
    host->settle();
    // No client is left, so what holds b now is the tree it was put back into: a disconnect drops
    // references and does not remove nodes.
    EXPECT_TRUE(alive(b));
}

} // namespace
} // namespace twiglet_testing
