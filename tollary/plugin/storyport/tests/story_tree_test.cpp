// Stories in the tree: where they live, their elements and numbers, adds,
// moves, removals and updates, and what the element-change listeners hear.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>

#include "kerrow/testing/captured_stream.hpp"
#include "story_host.hpp"
#include "trevo/listener.hpp"
#include "trevo/treeutil/element_to_xml.hpp"

namespace {

using namespace storyport_test;
using strings = std::vector<std::string>;

// A directory given as a full path like this one is the container itself, whereas a bare name such
// as news stands for a show.
std::string const news = "<directory>/data/cg/news</directory>";
std::string const c = "/data/cg/news";

TEST(story_container, a_cg_directory_is_made_once_and_is_the_container) {
    story_host h(news);
    // Starting the engine makes no container; the first add does, and the second has to reuse it.
    EXPECT_FALSE(h.host.exists(c));
    EXPECT_EQ(h.add("1", {"SUPERT-a"}), "");
    EXPECT_EQ(h.add("2", {"SUPERT-b"}), "");
    EXPECT_EQ(h.children("/data/cg"), (strings{"news"}));
    // Both adds use the default reference -1, which puts a story first, so the later one leads.
    EXPECT_EQ(h.children(c), (strings{"story_2", "story_1"}));
    h.host.with_document([&](trevo::node const& root) {
        // Built only to read the paths it works out; it is never stepped, so story_1 stays. The
        // container path is split before its last part, and story_path joins the two halves with
        // the story's name.
        tollary::plugin::omnibus::RemoveStory probe("1", h.host.engine().create_context(h.settings_node(root)));
        EXPECT_EQ(probe.story_base(), "/data/cg");
        EXPECT_EQ(probe.relative_directory(), "news");
        EXPECT_EQ(probe.story_path(), "/data/cg/news/story_1");
        return 0;
    });
}

TEST(story_container, a_named_show_is_made_once_and_found_again) {
    story_host h("<directory>news</directory>");
    EXPECT_EQ(h.add("1", {"SUPERT-a"}), "");
    // The show's name with .show added is the key under /directory/shows, and the text found there
    // is the path of the show's entry.
    std::string const show = h.host.text("/directory/shows/news.show");
    ASSERT_EQ(show.rfind("/storage/shows/", 0), 0u) << show;
    // The prefix /storage/shows/ is 15 characters long, so the rest is the name the show's entry
    // was given. The ASSERT before it makes sure that the prefix is there to cut.
    std::string const id = show.substr(15);
    EXPECT_EQ(h.host.text(show + "/element_path"), show + "/elements");
    EXPECT_EQ(h.add("2", {"SUPERT-b"}), "");
    // A second child would mean that the second add had made a show of its own instead of
    // following the entry in /directory/shows.
    EXPECT_EQ(h.children("/storage/shows"), (strings{id}));
    EXPECT_EQ(h.children(show + "/elements"), (strings{"story_2", "story_1"}));
    h.host.with_document([&](trevo::node const& root) {
        tollary::plugin::omnibus::RemoveStory probe("1", h.host.engine().create_context(h.settings_node(root)));
        EXPECT_EQ(probe.story_base(), "/storage/shows");
        // The base stops at /storage/shows, so the show's own entry belongs to the relative part
        // here.
        EXPECT_EQ(probe.relative_directory(), id + "/elements");
        return 0;
    });
}

TEST(story_container, directories_that_name_no_container_change_nothing) {
    // Each case gets one step further in the lookup: no setting at all, a show path that leads to
    // no entry, and a show entry that lacks its element_path.
    struct {
        std::string settings, extra, error;
    } const cases[] = {
        {"", "", "No directory for handler specified."},
        {"<directory>gone</directory>", "<directory><shows><entry name=\"gone.show\">/storage/shows/x</entry></shows></directory>",
         "storyport: the path '/storage/shows/x' of the show 'gone' names no entry."},
        {"<directory>bare</directory>",
         "<directory><shows><entry name=\"bare.show\">/storage/shows/y</entry></shows></directory>"
         "<storage><shows><entry name=\"y\"/></shows></storage>",
         "storyport: the show 'bare' at /storage/shows/y has no element_path."},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.settings);
        story_host h(k.settings, k.extra);
        // The whole tree is compared, so a container, show or state entry made on the way to the
        // error would be noticed too.
        std::string const before = h.host.xml("/");
        // An add, a move, a removal of all, a removal of one and an update. Story 1 does not
        // exist, yet each reports the container's error, so the container is looked up before the
        // story.
        for (std::string const& body : {story_body("AS", "1", "-1", "d", {"SUPERT-a"}), std::string("MS\r-1\r1\r\r\r"),
                                       std::string("RS\r\r-1\r\r"), std::string("RS\r\r1\r\r"),
                                       story_body("US", "1", "", "d", {"SUPERT-a"})})
            EXPECT_EQ(h.send(body), k.error) << tollary::plugin::omnibus::printable(body);
        EXPECT_EQ(h.host.xml("/"), before);
        EXPECT_TRUE(h.take_events().empty());
    }
}

TEST(story_elements, shape_numbers_and_story_attributes) {
    story_host h(news);
    // In the first line the template is L3 and the fields are A and B. Text ahead of SUPER, such
    // as the x in the second, is skipped. What follows the semicolon is the time, and the blanks
    // around it are dropped.
    EXPECT_EQ(h.add("1", {"SUPERL3-A/B", "xSUPERL3-;10:00", "SUPERFull-x/y;  09:59:58 "}, "-1", "First"), "");
    EXPECT_EQ(h.add("2", {"SUPERT-q"}), "");
    // A story's first number is 5000 plus 100 times the counter when nothing else is set. Counter
    // 0 gives 5000 to 5002 here, and counter 1 gives 5100 to the next story, however few elements
    // the first one has.
    EXPECT_EQ(h.children(c + "/story_1"), (strings{"5000", "5001", "5002"}));
    EXPECT_EQ(h.children(c + "/story_2"), (strings{"5100"}));
    EXPECT_EQ(h.host.attribute(c + "/story_1", "storyno"), "0");
    EXPECT_EQ(h.host.attribute(c + "/story_2", "storyno"), "1");
    EXPECT_EQ(h.host.attribute(c + "/story_1", "presentation"), "group");
    EXPECT_EQ(h.host.attribute(c + "/story_1", "created_by"), "storyport-handler");
    EXPECT_EQ(h.host.attribute(c + "/story_1", "description"), "First");
    // The counter is the storyno that the next new story will get, not the highest one in use.
    EXPECT_EQ(h.host.text("/state/storyport/nostories"), "2");

    std::string const e = c + "/story_1/5000";
    EXPECT_EQ(h.host.attribute(e, "template"), "L3");
    EXPECT_EQ(h.host.attribute(e, "created_by"), "storyport-handler");
    EXPECT_EQ(h.host.attribute(e, "description"), "A/B");
    EXPECT_EQ(h.host.attribute(e, "time"), "");
    // The template is kept twice, as an attribute and as a child entry, and an update has to
    // change both.
    EXPECT_EQ(h.host.text(e + "/template"), "L3");
    EXPECT_EQ(h.items(e), (strings{"A", "B"}));
    // Filled in from the template, for the element-dispatch handler.
    EXPECT_EQ(h.host.attribute(e + "/data_sequence", "integrated"), "yes");
    EXPECT_TRUE(h.host.exists(e + "/data"));

    // A record whose only field is empty: no description, one empty item.
    EXPECT_EQ(h.host.attribute(c + "/story_1/5001", "description"), "");
    EXPECT_EQ(h.host.attribute(c + "/story_1/5001", "time"), "10:00");
    EXPECT_EQ(h.items(c + "/story_1/5001"), (strings{""}));
    EXPECT_EQ(h.host.attribute(c + "/story_1/5002", "time"), "09:59:58");
    // One event a story, although the first has three elements. The counter under /state changed
    // as well, and that is not announced.
    EXPECT_EQ(h.take_events(), (strings{"created /data/cg/news/story_1", "created /data/cg/news/story_2"}));
}

TEST(story_elements, latin1_texts_arrive_as_utf8) {
    story_host h(news);
    // Each Latin-1 byte from 0x80 up becomes two UTF-8 bytes, for example E9 to C3 A9 and B0 to C2
    // B0. The id is converted too, so the entry's name has to be looked up in UTF-8.
    EXPECT_EQ(h.add("\xe9t\xe9", {"SUPERCaf\xe9-cr\xe8me/\xb0"}, "-1", "Gr\xfc\xdf"), "");
    std::string const s = c + "/story_\xc3\xa9t\xc3\xa9";
    EXPECT_EQ(h.host.attribute(s, "description"), "Gr\xc3\xbc\xc3\x9f");
    EXPECT_EQ(h.host.attribute(s + "/5000", "template"), "Caf\xc3\xa9");
    EXPECT_EQ(h.items(s + "/5000"), (strings{"cr\xc3\xa8me", "\xc2\xb0"}));
}

TEST(story_elements, the_counter_bounds_the_first_number) {
    story_host h(news);
    // A counter of 49 gives 5000 + 49 * 100 = 9900, which is still in range; the next value, 50,
    // gives 10000 and is refused.
    h.set_text("/state/storyport/nostories", "49");
    EXPECT_EQ(h.add("a", {"SUPERT-x", "SUPERT-y"}), "");
    EXPECT_EQ(h.children(c + "/story_a"), (strings{"9900", "9901"}));
    EXPECT_EQ(h.host.text("/state/storyport/nostories"), "50");
    EXPECT_EQ(h.add("b", {"SUPERT-x"}), "End range exceeded.");
    EXPECT_FALSE(h.host.exists(c + "/story_b"));
    // A refused add uses up no block, and it leaves no half-made story behind.
    EXPECT_EQ(h.host.text("/state/storyport/nostories"), "50");
}

TEST(story_elements, settings_move_the_blocks) {
    // The blocks begin at 100, 110 and 120. The end is inclusive: 110 equals range_end and passes,
    // 120 does not.
    story_host h("<directory>/data/cg/news</directory><range_begin>100</range_begin><offset>10</offset>"
                 "<range_end>110</range_end>");
    EXPECT_EQ(h.add("a", {"SUPERT-x"}), "");
    EXPECT_EQ(h.add("b", {"SUPERT-x"}), "");
    EXPECT_EQ(h.add("c", {"SUPERT-x"}), "End range exceeded.");
    EXPECT_EQ(h.children(c + "/story_b"), (strings{"110"}));
}

TEST(story_elements, numbers_that_are_no_integers_end_the_command_before_any_change) {
    // The whole text has to be a number: 5e3 only starts like one, a lone sign has no digits, and
    // twenty nines do not fit in 64 bits. Overflow is an error and not cut down to the largest
    // value.
    struct {
        std::string setting, value, error;
    } const cases[] = {
        {"offset", "ten", "storyport: the setting 'offset' is not a decimal integer ('ten')."},
        {"range_begin", "5e3", "storyport: the setting 'range_begin' is not a decimal integer ('5e3')."},
        {"range_end", "-", "storyport: the setting 'range_end' is not a decimal integer ('-')."},
        {"range_end", "99999999999999999999", "storyport: the setting 'range_end' is not a decimal integer "
                                              "('99999999999999999999')."},
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.setting + " " + k.value);
        story_host h(news + "<" + k.setting + ">" + k.value + "</" + k.setting + ">");
        EXPECT_EQ(h.add("1", {"SUPERT-a"}), k.error);
        // Neither the container nor the state entry is there, so the settings are read before the
        // first write. In the other order a failing add would leave an empty container.
        EXPECT_FALSE(h.host.exists(c));
        EXPECT_FALSE(h.host.exists("/state/storyport"));
    }
    story_host h(news);
    h.set_text("/state/storyport/nostories", "many");
    // The counter is checked as strictly as the settings, but its message names the state entry it
    // was read from.
    EXPECT_EQ(h.add("1", {"SUPERT-a"}), "storyport: 'nostories' of /state/storyport is not a decimal integer ('many').");
    EXPECT_FALSE(h.host.exists(c + "/story_1"));
    // Blanks around a number are no fault.
    h.set_text("/state/storyport/nostories", " 2\n");
    EXPECT_EQ(h.add("1", {"SUPERT-a"}), "");
    // 5000 + 2 * 100, so the blank and the newline around the 2 were ignored.
    EXPECT_EQ(h.children(c + "/story_1"), (strings{"5200"}));
}

TEST(adding, an_existing_story_gets_more_elements_in_place) {
    // An offset of 1 makes neighbouring blocks overlap, which the rest of the test needs: story 1
    // takes 5000 and 5001, although block 1 begins at 5001.
    story_host h("<directory>/data/cg/news</directory><offset>1</offset>");
    EXPECT_EQ(h.add("1", {"SUPERT-a", "SUPERT-b"}, "-1", "one"), "");
    EXPECT_EQ(h.add("2", {}, "1"), "");
    // The two adds left the counter at 2, even though story 2 has no elements.
    h.set_text("/state/storyport/nostories", "1");
    // Block 5001: replaces element 5001, which moves to the end.
    EXPECT_EQ(h.add("1", {"SUPERT-new", "SUPERT-c"}, "-1", "changed"), "");
    EXPECT_EQ(h.children(c), (strings{"story_1", "story_2"}));
    EXPECT_EQ(h.children(c + "/story_1"), (strings{"5000", "5001", "5002"}));
    // The record new takes number 5001 from b, and c gets 5002, so four records leave three
    // elements.
    EXPECT_EQ(h.items(c + "/story_1/5001"), (strings{"new"}));
    // Adding to an existing story keeps its description and storyno, but it still uses up a block:
    // the counter goes from 1 to 2.
    EXPECT_EQ(h.host.attribute(c + "/story_1", "description"), "one");
    EXPECT_EQ(h.host.attribute(c + "/story_1", "storyno"), "0");
    EXPECT_EQ(h.host.text("/state/storyport/nostories"), "2");
    // Only placing a new story is announced.
    EXPECT_EQ(h.take_events(), (strings{"created /data/cg/news/story_1", "created /data/cg/news/story_2"}));
}

TEST(adding, positions_by_reference) {
    story_host h(news);
    // A reference puts the story directly after the one it names. The order grows as a; a b; c a
    // b; c a b d; c a e b d.
    EXPECT_EQ(h.add("a", {}), "");
    EXPECT_EQ(h.add("b", {}, "a"), "");
    EXPECT_EQ(h.add("c", {}, "-1"), "");
    EXPECT_EQ(h.add("d", {}, "b"), "");
    EXPECT_EQ(h.add("e", {}, "a"), "");
    EXPECT_EQ(h.children(c), (strings{"story_c", "story_a", "story_e", "story_b", "story_d"}));
    // The captured text has to equal the warning exactly, so any other output to std::cerr from
    // here on fails the test.
    kerrow::testing::scoped_capture err(std::cerr);
    // An unknown reference is only a warning for an add, which then puts the story first; a move
    // refuses it.
    EXPECT_EQ(h.add("f", {}, "nope"), "");
    EXPECT_EQ(err.text(), "WARNING: invalid ref_id for add story, inserting it as no 1.");
    EXPECT_EQ(h.children(c).front(), "story_f");
}

// A new story whose parts' time is always up goes an element a part, as
// it is built and as it is integrated (a part of a fixed count took
// several milliseconds on the engine thread); the tree and what the
// listeners hear are those of the story made at once.
TEST(adding, a_new_story_past_its_parts_time_goes_an_element_a_part) {
    using tollary::plugin::omnibus::AddStory;
    std::vector<std::string> lines;
    // Several times the step limit of one part, so that a limit on steps alone would finish in a
    // few parts and miss the number asked for below.
    for (std::size_t l = 0; l < 3 * AddStory::steps_per_part; ++l) lines.push_back("SUPERT-name " + std::to_string(l));
    std::string const body = story_body("AS", "big", "-1", "big", lines);
    story_host h(news);
    std::size_t parts = 0;
    // All the parts run inside one with_document call, unlike the tests further down that enter
    // the document anew for each part.
    h.host.with_document([&](trevo::node const& root) {
        auto const command = tollary::plugin::omnibus::parse(body, h.host.engine().create_context(h.settings_node(root)));
        for (bool done = false; !done; ++parts) {
            // The earliest time_point has always passed, so each step stops after the least it can
            // do.
            done = command->step(std::chrono::steady_clock::time_point::min());
            if (parts > 100 * lines.size()) break; // never done: the count below tells
        }
        return 0;
    });
    // Every line is worked on twice, once to build its element and once to integrate it, hence two
    // parts a line.
    EXPECT_GE(parts, 2 * lines.size());
    story_host at_once(news);
    ASSERT_EQ(at_once.send(body), "");
    auto xml = [](story_host& s) {
        return s.host.with_document([&](trevo::node const& root) {
            return tu::element_to_xml(tu::get_entry(root, "/data"));
        });
    };
    EXPECT_EQ(xml(h), xml(at_once));
    strings const events = h.take_events();
    EXPECT_EQ(events, at_once.take_events());
    // However many parts it took, the story is announced once and its elements not at all.
    EXPECT_EQ(events, (strings{"created " + c + "/story_big"}));
}

TEST(moving, stories_change_places) {
    story_host h(news);
    // Each story goes after the one with the letter before it, b after a and c after b; a has none
    // before it and takes -1.
    for (std::string id : {"a", "b", "c"}) EXPECT_EQ(h.add(id, {}, id == "a" ? "-1" : std::string(1, id[0] - 1)), "");
    EXPECT_EQ(h.children(c), (strings{"story_a", "story_b", "story_c"}));
    // The rows share one tree, so each starts from the order the row before it left. Rows two,
    // four and five change nothing: c is already first, b already follows a, and a story placed
    // after itself has to stay where it is.
    struct {
        std::string id, reference;
        strings order;
    } const steps[] = {
        {"c", "-1", {"story_c", "story_a", "story_b"}},
        {"c", "-1", {"story_c", "story_a", "story_b"}},
        {"c", "b", {"story_a", "story_b", "story_c"}},
        {"b", "a", {"story_a", "story_b", "story_c"}},
        {"b", "b", {"story_a", "story_b", "story_c"}},
        {"a", "b", {"story_b", "story_a", "story_c"}},
    };
    for (auto const& s : steps) {
        EXPECT_EQ(h.move(s.id, s.reference), "");
        EXPECT_EQ(h.children(c), s.order) << s.id << " after " << s.reference;
    }
    EXPECT_TRUE(h.host.log_contains("Moving story: /data/cg/news/story_a\n"));
    EXPECT_TRUE(h.host.log_contains("Moving the story after: /data/cg/news/story_b\n"));
    // A missing story and a missing reference give the same error.
    EXPECT_EQ(h.move("x", "-1"), "State or data tree invalid for MoveStory, one or more nodes are missing.");
    EXPECT_EQ(h.move("a", "x"), "State or data tree invalid for MoveStory, one or more nodes are missing.");
    // The next move takes a from second place to first. The order does change, and still no event
    // is sent.
    h.take_events();
    EXPECT_EQ(h.move("a", "-1"), "");
    EXPECT_TRUE(h.take_events().empty());
}

TEST(removing, one_story_and_the_counter_stays) {
    story_host h(news);
    for (std::string id : {"a", "b", "c"}) EXPECT_EQ(h.add(id, {"SUPERT-x"}), "");
    h.take_events();
    EXPECT_EQ(h.remove("b"), "");
    EXPECT_EQ(h.take_events(), (strings{"deleted /data/cg/news/story_b"}));
    EXPECT_EQ(h.remove("b"), "Tried to delete nonexisting node: /data/cg/news/story_b");
    EXPECT_EQ(h.add("d", {"SUPERT-x"}), "");
    // Removing b does not give its block back. The counter is still 3, so d gets 5000 + 3 * 100; a
    // counter lowered to 2 would have given it 5200, the number c still uses.
    EXPECT_EQ(h.children(c + "/story_d"), (strings{"5300"}));
    EXPECT_TRUE(h.host.log_contains("RemoveStory OK.\n"));
}

// story_1: two tagged elements and one of a user's; story_2: only
// tagged; story_3 and "other": a user's.
std::string const shared_show =
    "<data><cg><entry name=\"news\">"
    "<entry name=\"story_3\"><element name=\"u\"/></entry><entry name=\"other\"/></entry></cg></data>";

TEST(removing, all_stories_carefully_keeps_what_users_added) {
    story_host h(news, shared_show);
    // Both adds go to the front, so the container reads story_2, story_1, story_3, other before
    // the removal.
    EXPECT_EQ(h.add("1", {"SUPERT-a", "SUPERT-b"}), "");
    EXPECT_EQ(h.add("2", {"SUPERT-c"}), "");
    // It carries no created_by, and that is what makes it a user's element for the careful
    // removal.
    h.host.insert(c + "/story_1", "<element name=\"mine\"/>");
    h.take_events();
    h.host.clear_log();
    EXPECT_EQ(h.remove("-1"), "");
    EXPECT_EQ(h.children(c), (strings{"story_1", "story_3", "other"}));
    // Story 1 loses 5000 and 5001 but stays because an element is left in it; story 2 has nothing
    // left and goes.
    EXPECT_EQ(h.children(c + "/story_1"), (strings{"mine"}));
    EXPECT_EQ(h.children(c + "/story_3"), (strings{"u"}));
    // Unlike the removal of one story, this starts the numbering again, so story_4 below gets
    // 5000.
    EXPECT_EQ(h.host.text("/state/storyport/nostories"), "0");
    // Only a whole story taken out is announced; the two elements that left story_1 go unheard.
    EXPECT_EQ(h.take_events(), (strings{"deleted /data/cg/news/story_2"}));
    for (std::string const line :
         {"Removing STORYPORT elements found in /data/cg/news\n",
          "removing storyport tagged element: /data/cg/news/story_1/5000\n",
          "NOT removing : /data/cg/news/story_1/mine\n", "NOT removing : /data/cg/news/story_3/u\n",
          "NOT removing storyport story node, user elements is present: /data/cg/news/story_1\n",
          "removing empty storyport story node: /data/cg/news/story_2\n", "RemoveStory OK.\n"})
        EXPECT_TRUE(h.host.log_contains(line)) << line << h.host.log();
    // The careful removal logs nothing about this entry, while the unconditional one reports it as
    // kept.
    EXPECT_FALSE(h.host.log_contains("NOT removing : /data/cg/news/other"));
    // An empty entry is the careful removal too.
    EXPECT_EQ(h.add("4", {"SUPERT-x"}), "");
    EXPECT_EQ(h.children(c + "/story_4"), (strings{"5000"}));
}

TEST(removing, all_stories_unconditionally) {
    // Both values switch the unconditional removal on.
    for (std::string const mode : {"yes", "always"}) {
        story_host h(news + "<unconditional-deletes>" + mode + "</unconditional-deletes>", shared_show);
        EXPECT_EQ(h.add("1", {"SUPERT-a"}), "");
        h.host.insert(c + "/story_1", "<element name=\"mine\"/>");
        // The extra entry shows that the state is emptied and not just reset: afterwards nostories
        // is its only child.
        h.host.insert("/state/storyport", "<entry name=\"extra\"/>");
        h.take_events();
        EXPECT_EQ(h.remove("-1"), "");
        // Neither the user's element in story_1 nor the missing tag on story_3 holds the removal
        // back; other, which is not named like a story, stays.
        EXPECT_EQ(h.children(c), (strings{"other"}));
        EXPECT_EQ(h.children("/state/storyport"), (strings{"nostories"}));
        EXPECT_EQ(h.host.text("/state/storyport/nostories"), "0");
        EXPECT_EQ(h.take_events(), (strings{"deleted /data/cg/news/story_1", "deleted /data/cg/news/story_3"}));
        EXPECT_TRUE(h.host.log_contains("NOT removing : /data/cg/news/other\n"));
        EXPECT_TRUE(h.host.log_contains("removing : /data/cg/news/story_3\n"));
    }
}

// An RS of every story goes a story a part (ten stories of 1,000 lines
// held the engine thread for 10 ms in one handler); the tree and what the
// listeners hear are those of the RS at once. Each story is judged as it
// is at its part: a change another client makes between two parts to a
// story not yet reached ends as that change made before the RS would, a
// story that came meanwhile stays as one made after it; the container
// taken out drops the rest. Each AS puts its story first: story_d is
// the one of the first part.
TEST(removing, every_story_in_parts_as_at_once_and_around_another_clients_change) {
    // Each change enters the document on its own, so it falls between two parts as another
    // client's would.
    auto const edit = [](std::function<void(trevo::node const& root)> f) {
        return [f](story_host& h) {
            h.host.with_document([&](trevo::node const& root) {
                f(root);
                return 0;
            });
        };
    };
    auto const take_out = [&](std::string const& path) {
        return edit([path](trevo::node const& root) {
            trevo::node const n = tu::get_entry(root, path);
            n->parent()->remove_child(n);
        });
    };
    // Tells whether the host that runs the RS at once gets the same change before or after it.
    enum when { none, before, after };
    struct {
        char const* name;
        bool careful;
        when counts; // the change as the RS at once sees it
        std::function<void(story_host&)> change;
        strings events; // what the listener hears in parts, when not those of the RS at once
    } const cases[] = {
        {"carefully", true, none, {}, {}},
        {"unconditionally", false, none, {}, {}},
        {"a story not reached taken out", true, before, take_out(c + "/story_b"), {}},
        {"a story not reached taken out, unconditionally", false, before, take_out(c + "/story_b"), {}},
        {"a user's element in a story not reached",
         true,
         before,
         [](story_host& h) { h.host.insert(c + "/story_c", "<element name=\"mine\"/>"); },
         {}},
        {"a story not reached renamed",
         true,
         before,
         edit([](trevo::node const& root) {
             trevo::node const d = tu::get_entry(root, c + "/story_a");
             ASSERT_TRUE(d);
             // The new name lacks the story_ prefix, so the removal meets this entry as it meets
             // other.
             d->set_attribute("name", "kept");
         }),
         {}},
        {"a story come meanwhile",
         true,
         after,
         [](story_host& h) { h.host.insert(c, "<entry name=\"story_e\" created_by=\"storyport-handler\"/>"); },
         {}},
        {"the container taken out", true, after, take_out(c), {"deleted " + c + "/story_d"}},
    };
    // The state is compared along with the data, so the counter has to end alike too.
    auto xml = [](story_host& h) {
        return h.host.with_document([&](trevo::node const& root) {
            return tu::element_to_xml(tu::get_entry(root, "/data")) + tu::element_to_xml(tu::get_entry(root, "/state"));
        });
    };
    std::string const body = "RS\r\r-1\r\r\r";
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        std::string const settings = news + (k.careful ? "" : "<unconditional-deletes>yes</unconditional-deletes>");
        story_host h(settings, shared_show), at_once(settings, shared_show);
        for (story_host* x : {&h, &at_once}) {
            // The container then reads d, c, b, a, story_3, other, so a change to a, b or c after
            // the first part meets a story that is still ahead.
            for (std::string id : {"a", "b", "c", "d"}) ASSERT_EQ(x->add(id, {"SUPERT-x", "SUPERT-y"}), "");
            x->take_events();
        }
        std::unique_ptr<tollary::plugin::omnibus::Command> command;
        std::size_t parts = 0;
        // The limit of 20 ends the loop if the command never reports that it is done.
        for (bool done = false; !done && parts < 20;) {
            if (parts == 1 && k.change) k.change(h);
            done = h.host.with_document([&](trevo::node const& root) {
                // send() passes the logger on; here the command is stepped directly, so the test
                // sets it up for the part, for the log line checked at the end.
                kerrow::scoped_logger_context const as_handler(h.host.logger());
                // Parsed in the first part and kept after it, since the command itself holds how
                // far it has come.
                if (!command)
                    command =
                        tollary::plugin::omnibus::parse(body, h.host.engine().create_context(h.settings_node(root)));
                return command->step(std::chrono::steady_clock::time_point::min());
            });
            ++parts;
            // take_removed is asked only while the command is not done, when it must have nothing
            // to give yet.
            EXPECT_TRUE(done || command->take_removed().empty()) << "what it took out given before it is done";
        }
        // Four stories were added, so one story a part needs at least four parts.
        if (!k.change) EXPECT_GE(parts, 4u) << "more than a story a part";
        if (k.counts == before) k.change(at_once);
        EXPECT_EQ(at_once.send(body), "");
        if (k.counts == after) k.change(at_once);
        EXPECT_EQ(xml(h), xml(at_once));
        strings const events = h.take_events();
        // With the container gone after the first part only story_d was announced, while the RS at
        // once announces all four. That is why this case brings its own list.
        if (k.events.empty())
            EXPECT_EQ(events, at_once.take_events());
        else
            EXPECT_EQ(events, k.events);
        EXPECT_TRUE(h.host.log_contains("RemoveStory OK.\n"));
    }
}

TEST(updating, records_against_elements) {
    story_host h(news);
    // Takes up the first block, so that story 1 has storyno 1 and its numbers, from 5100, differ
    // from the start of the range.
    EXPECT_EQ(h.add("0", {"SUPERT-z"}), "");
    EXPECT_EQ(h.add("1", {"SUPERT-a/b", "SUPERT-c;10", "SUPERT-d"}), "");
    h.host.insert(c + "/story_1", "<element name=\"mine\"/>");
    h.take_events();
    std::string const s = c + "/story_1";

    // Equal records: nothing rewritten (a mark stays), still announced.
    h.host.with_document([&](trevo::node const& root) {
        tu::get_entry(root, s + "/5100")->set_attribute("mark", "kept");
        return 0;
    });
    EXPECT_EQ(h.update("1", {"SUPERT-a/b", "SUPERT-c", "SUPERT-d"}), "");
    EXPECT_EQ(h.host.attribute(s + "/5100", "mark"), "kept");
    // Set by the update even when every record matches.
    EXPECT_EQ(h.host.attribute(s, "complete"), "false");
    EXPECT_EQ(h.take_events(), (strings{"modified /data/cg/news/story_1"}));
    EXPECT_TRUE(h.host.log_contains("Story 1 updated.\n"));

    // A time that differs, and one item more: both rewritten.
    EXPECT_EQ(h.update("1", {"SUPERT-a/b", "SUPERT-c;11", "SUPERT-d/e"}), "");
    EXPECT_EQ(h.host.attribute(s + "/5101", "time"), "11");
    EXPECT_EQ(h.items(s + "/5102"), (strings{"d", "e"}));
    EXPECT_EQ(h.host.attribute(s + "/5102", "description"), "d/e");
    // The flag belongs to the data_sequence and not to the element, also after a rewrite.
    EXPECT_EQ(h.host.attribute(s + "/5102", "integrated"), "");
    EXPECT_EQ(h.host.attribute(s + "/5102/data_sequence", "integrated"), "yes");

    // Fewer: tagged elements go from the end; the user's stays.
    EXPECT_EQ(h.update("1", {"SUPERU-x"}), "");
    // 5102 and 5101 are chosen by their tag and not by position: mine is the last child and is
    // kept.
    EXPECT_EQ(h.children(s), (strings{"5100", "mine"}));
    EXPECT_EQ(h.host.attribute(s + "/5100", "template"), "U");
    EXPECT_EQ(h.host.text(s + "/5100/template"), "U");
    EXPECT_EQ(h.items(s + "/5100"), (strings{"x"}));
    // Going from template T to U works on the existing element, so an attribute the update does
    // not know survives.
    EXPECT_EQ(h.host.attribute(s + "/5100", "mark"), "kept");

    // More: new elements from the story's own block.
    EXPECT_EQ(h.update("1", {"SUPERU-x", "SUPERV-y", "SUPERW-w"}, "new text"), "");
    // New numbers start at the story's block plus its tagged elements: 5000 + 1 * 100 + 1 = 5101,
    // then 5102. The user's element is not counted, and the new ones go behind it.
    EXPECT_EQ(h.children(s), (strings{"5100", "mine", "5101", "5102"}));
    EXPECT_EQ(h.items(s + "/5102"), (strings{"w"}));
    EXPECT_EQ(h.host.attribute(s, "description"), "new text");
    EXPECT_EQ(h.host.attribute(s + "/5101/data_sequence", "integrated"), "yes");

    EXPECT_EQ(h.update("9", {"SUPERT-a"}), "STORYPORT: cannot update a story that is not added.");
    EXPECT_FALSE(h.host.exists(c + "/story_9"));
}

// An update whose parts' time is always up goes an element a part as it
// takes out, compares, rewrites and appends, and a piece of the story's
// children a part as it counts its tagged elements (10,000 lines took one
// hold of the engine thread of seconds, their count 4 to 7 ms); the tree
// and what the listeners hear are those of the update made at once. A
// change another client makes between two parts ends as that change made
// before the update would: an element taken out before it is compared is
// not compared, one that is no longer tagged is not counted, a story taken
// out is not made anew.
TEST(updating, in_parts_as_at_once_and_around_another_clients_change) {
    using tollary::plugin::omnibus::AddStory;
    using tollary::plugin::omnibus::UpdateStory;
    auto lines = [](std::size_t count, std::string const& text) {
        strings out;
        // The index in each text makes a lost, doubled or swapped element show in the XML.
        for (std::size_t l = 0; l < count; ++l) out.push_back("SUPERT-" + text + " " + std::to_string(l));
        return out;
    };
    std::size_t const many = 3 * AddStory::steps_per_part;
    std::string const s = c + "/story_s";
    auto const take_out = [](std::string const& path) {
        return [path](story_host& h) {
            h.host.with_document([&](trevo::node const& root) {
                trevo::node const n = tu::get_entry(root, path);
                n->parent()->remove_child(n);
                return 0;
            });
        };
    };
    auto const untag = [](std::string const& path) {
        return [path](story_host& h) {
            h.host.with_document([&](trevo::node const& root) {
                // Without the tag the element counts as a user's, though it keeps its number as
                // its name.
                tu::get_entry(root, path)->set_attribute("created_by", "");
                return 0;
            });
        };
    };
    // More children than one piece of the count: the lines are read 64 a
    // part, the last part of them counts the first piece.
    std::size_t const counted = UpdateStory::children_per_count + 6;
    // A division rounded up: at 64 lines a part, 70 lines take (70 + 63) / 64 = 2 parts.
    std::size_t const count_ends = (counted + AddStory::steps_per_part - 1) / AddStory::steps_per_part;
    struct {
        char const* name;
        strings before, after;
        std::size_t change_after; // parts (0: no change)
        std::function<void(story_host&)> change;
    } const cases[] = {
        {"grows", lines(1, "a"), lines(many, "a"), 0, {}},
        {"every line changes", lines(many, "a"), lines(many, "b"), 0, {}},
        {"shrinks", lines(many, "a"), lines(2, "b"), 0, {}},
        // Part 1 reads the lines, part 2 compares the first element.
        {"the next element taken out", lines(4, "a"), lines(5, "b"), 2, take_out(s + "/5001")},
        {"the story taken out", lines(4, "a"), lines(5, "b"), 3, take_out(s)},
        // The count that numbers the new elements follows: one fewer.
        {"an element ahead no longer tagged", lines(4, "a"), lines(6, "b"), 2, untag(s + "/5003")},
        // Part 2 takes out the last; the rest go as the change leaves them.
        {"a kept element taken out while the others go", lines(many, "a"), lines(2, "b"), 2,
         take_out(s + "/5001")},
        {"counted elements changed between pieces of the count", lines(counted, "a"), lines(counted + 2, "b"),
         count_ends,
         [&](story_host& h) {
             // Both elements are among the first children, in the piece already counted, so the
             // count has to take in changes behind it as well.
             take_out(s + "/5001")(h);
             untag(s + "/5003")(h);
         }},
    };
    auto xml = [](story_host& h) {
        return h.host.with_document([&](trevo::node const& root) { return tu::element_to_xml(tu::get_entry(root, "/data")); });
    };
    for (auto const& k : cases) {
        SCOPED_TRACE(k.name);
        std::string const body = story_body("US", "s", "", "new", k.after);
        story_host h(news), at_once(news);
        for (story_host* x : {&h, &at_once}) {
            ASSERT_EQ(x->add("s", k.before), "");
            x->take_events();
        }
        std::unique_ptr<tollary::plugin::omnibus::Command> command;
        std::size_t parts = 0;
        for (bool done = false; !done && parts <= 10 * (k.before.size() + k.after.size());) {
            // Cases without a change have change_after 0, which equals parts at the start, and
            // calling an empty std::function throws; so change is tested too.
            if (parts == k.change_after && k.change) k.change(h);
            done = h.host.with_document([&](trevo::node const& root) {
                if (!command) command = tollary::plugin::omnibus::parse(body, h.host.engine().create_context(h.settings_node(root)));
                return command->step(std::chrono::steady_clock::time_point::min());
            });
            ++parts;
            if (parts == 1) EXPECT_FALSE(done) << "the whole update in one part";
        }
        // The smaller size is the number of elements that have a record to be compared with, at
        // one a part: 2 when shrinking, all of them when every line changes.
        if (k.change_after == 0) EXPECT_GE(parts, std::min(k.before.size(), k.after.size()));
        // Each of these changes counts as made before the update, so the other host gets it first.
        if (k.change) k.change(at_once);
        std::string const failure = at_once.send(body);
        EXPECT_EQ(xml(h), xml(at_once));
        strings const events = h.take_events();
        EXPECT_EQ(events, at_once.take_events());
        // The update at once fails only where the change makes it impossible, as with the story
        // taken out; the one in parts then has to end without an event too.
        EXPECT_EQ(events, failure.empty() ? strings{"modified " + s} : strings{});
    }
}

// A story another client takes out while an update takes its last
// elements out a part at a time: those it took out so far are still left
// to the caller, to let go of in pieces, not with the command at once.
TEST(updating, what_it_took_out_is_left_to_the_caller_when_the_story_goes) {
    using tollary::plugin::omnibus::AddStory;
    std::size_t const many = 3 * AddStory::steps_per_part;
    strings before;
    for (std::size_t l = 0; l < many; ++l) before.push_back("SUPERT-a " + std::to_string(l));
    story_host h(news);
    ASSERT_EQ(h.add("s", before), "");
    // One record against many elements leaves all but the first to be taken out, so the command is
    // still busy when the story goes.
    std::string const body = story_body("US", "s", "", "new", {"SUPERT-b"});
    std::unique_ptr<tollary::plugin::omnibus::Command> command;
    // Enters the document for one part only, which leaves room to take the story out between two
    // parts.
    auto part = [&] {
        return h.host.with_document([&](trevo::node const& root) {
            if (!command) command = tollary::plugin::omnibus::parse(body, h.host.engine().create_context(h.settings_node(root)));
            return command->step(std::chrono::steady_clock::time_point::min());
        });
    };
    // The lines read and the story counted, then two elements out.
    for (int p = 0; p < 3; ++p) ASSERT_FALSE(part());
    std::size_t const left = h.children(c + "/story_s").size();
    EXPECT_EQ(left, many - 2);
    h.host.with_document([&](trevo::node const& root) {
        trevo::node const story = tu::get_entry(root, c + "/story_s");
        story->parent()->remove_child(story);
        return 0;
    });
    // Finding the story gone ends the command as done, without an exception.
    EXPECT_TRUE(part());
    std::size_t taken = 0;
    h.host.with_document([&](trevo::node const&) {
        // The elements hang as children below the nodes handed over, so the children are added up
        // and not the nodes.
        for (trevo::node const& n : command->take_removed()) taken += n->number_of_children();
        // Let go of inside the document, once its elements have been handed over.
        command.reset();
        return 0;
    });
    EXPECT_EQ(taken, 2u);
}

TEST(updating, a_storyno_that_is_no_integer_stops_an_update_that_appends) {
    story_host h(news);
    EXPECT_EQ(h.add("1", {"SUPERT-a"}, "-1", "old"), "");
    h.host.with_document([&](trevo::node const& root) {
        tu::get_entry(root, c + "/story_1")->set_attribute("storyno", "one");
        return 0;
    });
    h.take_events();
    std::string const before = h.host.xml(c);
    // Two records against one element call for an append, and the number of the new element
    // depends on storyno.
    EXPECT_EQ(h.update("1", {"SUPERT-b", "SUPERT-c"}, "new"),
              "storyport: the attribute 'storyno' of /data/cg/news/story_1 is not a decimal integer ('one').");
    // Neither the first record nor the new description was applied, so storyno is read before
    // anything is written.
    EXPECT_EQ(h.host.xml(c), before);
    // An update that appends nothing needs no number.
    EXPECT_EQ(h.update("1", {"SUPERT-b"}, "new"), "");
    EXPECT_EQ(h.items(c + "/story_1/5000"), (strings{"b"}));
}

// An id with "/" or ".." names one child of the container, whatever the
// command, and nothing else in the tree.
TEST(mended, ids_never_reach_other_entries) {
    story_host h(news, "<keep><entry name=\"story_x\"/></keep>");
    // Read as a path, the four .. would climb from /data/cg/news/story_a to the root, where keep
    // is. Each slash becomes _SLASH_ instead, and the .. are then just part of one name.
    EXPECT_EQ(h.add("a/../../../../keep/x", {"SUPERT-a"}), "");
    EXPECT_EQ(h.children(c), (strings{"story_a_SLASH_.._SLASH_.._SLASH_.._SLASH_.._SLASH_keep_SLASH_x"}));
    EXPECT_EQ(h.remove("/../../../../keep/x"),
              "Tried to delete nonexisting node: /data/cg/news/story__SLASH_.._SLASH_.._SLASH_.._SLASH_.._SLASH_keep_SLASH_x");
    EXPECT_EQ(h.update("/../../../../keep/x", {"SUPERT-b"}), "STORYPORT: cannot update a story that is not added.");
    EXPECT_EQ(h.move("/../../../../keep/x", "-1"),
              "State or data tree invalid for MoveStory, one or more nodes are missing.");
    EXPECT_TRUE(h.host.exists("/keep/story_x"));
    // The same id gives the same name in every command, so the story added above is found again.
    EXPECT_EQ(h.remove("a/../../../../keep/x"), "");
    EXPECT_TRUE(h.children(c).empty());
    EXPECT_TRUE(h.host.exists("/keep/story_x"));
}

// Ids and descriptions are the peer's bytes: in log lines and error texts
// their control bytes are escaped, so they cannot end, move or forge a line.
TEST(mended, ids_and_descriptions_in_log_lines_and_errors_are_escaped) {
    story_host h(news);
    EXPECT_EQ(h.add("q\x1bz", {"SUPERT-a"}, "-1", "line\nfeed"), "");
    EXPECT_EQ(h.move("q\x1bz", "-1"), "");
    EXPECT_EQ(h.update("q\x1bz", {"SUPERT-b"}), "");
    struct {
        std::string body, error;
    } const refused[] = {
        {"RS\r\rx\ny\r\r\r", "Tried to delete nonexisting node: /data/cg/news/story_x\\ny"},
        {"RS\r\r\t\xe9\r\r\r", "Tried to delete nonexisting node: /data/cg/news/story_\\t\xc3\xa9"},
    };
    // In the second id the tab is escaped, while E9 is a printable letter and comes out as UTF-8.
    for (auto const& r : refused) EXPECT_EQ(h.send(r.body), r.error);
    // The add logs the description, the move a path and the update the id, so each line checks the
    // escaping of another text.
    for (std::string const line : {"Story line\\nfeed added.\n", "Moving story: /data/cg/news/story_q\\x1bz\n",
                                   "Story q\\x1bz updated.\n"})
        EXPECT_TRUE(h.host.log_contains(line)) << line << h.host.log();
}

TEST(mended, descriptions_are_stored_and_compared_as_plain_text) {
    story_host h(news);
    EXPECT_EQ(h.add("1", {"SUPERT-a"}, "-1", "A & B <C>"), "");
    EXPECT_EQ(h.host.attribute(c + "/story_1", "description"), "A & B <C>");
    // The tree holds the plain text and only the XML output escapes it; text stored already
    // escaped would come out escaped twice.
    EXPECT_NE(h.host.xml(c).find("description=\"A &amp; B &lt;C&gt;\""), std::string::npos) << h.host.xml(c);
    struct counter : trevo::read_only_listener {
        std::size_t changes = 0;
        void attribute_changed(trevo::node const&, std::string const& name, std::string const&,
                               std::string const&) override {
            // Other attributes are left out because an update also sets some of its own, such as
            // complete.
            if (name == "description") ++changes;
        }
    } listening;
    auto const story = [&](trevo::node const& root) { return tu::get_entry(root, c + "/story_1"); };
    h.host.with_document([&](trevo::node const& root) {
        story(root)->add_listener(&listening);
        return 0;
    });
    EXPECT_EQ(h.update("1", {"SUPERT-a"}, "A & B <C>"), "");
    h.host.with_document([&](trevo::node const& root) {
        // listening is declared after h and is destroyed before it, so it has to be taken off the
        // node while it still exists.
        story(root)->remove_listener(&listening);
        return 0;
    });
    EXPECT_EQ(listening.changes, 0u);
    EXPECT_EQ(h.host.attribute(c + "/story_1", "description"), "A & B <C>");
}

TEST(item_path, a_run_item_carries_out_its_text_with_latin1_and_question_marks) {
    // The returns are written as character references because an XML parser turns a bare return
    // into a newline. The euro sign has no Latin-1 byte and becomes a question mark, while the
    // accented letters come through.
    story_host h(news,
                 "<logic><entry name=\"go\"><storyport name=\"m\">AS&#13;-1&#13;1&#13;caf\xc3\xa9 \xe2\x82\xac&#13;"
                 "&#13;SUPERT-\xc3\xbc&#13;</storyport></entry></logic>");
    h.host.with_document([&](trevo::node const& root) {
        h.host.engine().schedule_now(tu::get_entry(root, "/logic/go"));
        return 0;
    });
    h.host.run_for(1);
    EXPECT_EQ(h.host.attribute(c + "/story_1", "description"), "caf\xc3\xa9 ?");
    EXPECT_EQ(h.items(c + "/story_1/5000"), (strings{"\xc3\xbc"}));
    // A command error goes to the standard error stream.
    h.host.insert("/logic/bad", "<storyport name=\"b\">RS&#13;&#13;zz&#13;&#13;</storyport>");
    // Empties the streams, so that the message found below can only come from this run.
    h.host.clear_std_streams();
    h.host.with_document([&](trevo::node const& root) {
        h.host.engine().schedule_now(tu::get_entry(root, "/logic/bad"));
        return 0;
    });
    h.host.run_for(1);
    // The error text comes with a line end here, and find allows for other output around it.
    EXPECT_NE(h.host.std_err().find("Tried to delete nonexisting node: /data/cg/news/story_zz\n"), std::string::npos)
        << h.host.std_err();
}

} // namespace
