// The clip list in the tree: names, transfer state, durations, the clip
// events and the clips' resources as a playlist sees them.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "cuecard/resources.hpp"
#include "failing_backing_file.hpp"
#include "host_support.hpp"
#include "kerrow/core/disposable.hpp"
#include "kerrow/testing/test_log.hpp"
#include "kerrow/testing/unexpected_throws.hpp"
#include "mvcp_host/clip_list.hpp"
#include "trevo/listener.hpp"

using namespace mvcp_host_test;
using strings = std::vector<std::string>;
namespace cc = tollary::cuecard;

namespace {

std::string const clips = "/scheduler/srv/clips";

// Records the status changes of a resource, each as "value,flag".
struct recorder : cc::progress_observer {
    void state_changed(cc::observable_progress const& p, cc::status const&) override {
        auto const s = p.get_status();
        changes.push_back(std::to_string(s.value) + (s.in_progress ? ",true" : ",false"));
    }
    void errors_changed(cc::observable_progress const&, cc::error_set const&) override {}
    strings changes;
};

struct clip_fixture : host_fixture {
    explicit clip_fixture(std::string const& cls_lines = "", std::string const& settings = "")
        : host_fixture(script_with(R"js({"match": "CLS", "reply": "201 OK\r\n)js" + cls_lines + R"js(\r\n"})js"),
                       settings) {
        create();
        until([&] { return lines_of(1).size() == 4; });
        settle();
    }
    template <class F>
    void with_host(F f) {
        host.with_document([&](tollary::trevo::node) {
            f(*impl());
            return 0;
        });
    }
    void event(std::string const& line) {
        with_host([&](mv::mvcp_host_impl& h) { h.on_monitor_line(line); });
    }
    void list(strings const& lines) {
        with_host([&](mv::mvcp_host_impl& h) { h.on_clip_list("201 OK", lines); });
    }
    std::shared_ptr<cc::video_on_playout_server> resource(std::string const& clip) {
        return host.with_document([&](tollary::trevo::node) {
            return cc::get_video_asset(at("/scheduler/srv"), cc::device_identifier("127.0.0.1"),
                                       cc::media_identifier(clip));
        });
    }
    std::string clip_attribute(std::string const& clip, std::string const& name) {
        return attribute(clips + "/" + mv::encode_clip_name(clip), name);
    }
    std::string entry(std::string const& clip, std::string const& name) {
        return text(clips + "/" + mv::encode_clip_name(clip) + "/" + name);
    }
    std::size_t clip_count() {
        return host.with_document([&](tollary::trevo::node) {
            auto const n = at(clips);
            return n ? n->children().size() : 0u;
        });
    }
};

} // namespace

TEST(mvcp_clip_list, names_that_are_no_path_steps_are_found_unchanged) {
    clip_fixture f(R"js(news/intro#2 mxf 10 10\r\n50% mxf 10 10\r\n. mxf 1 1\r\n.. mxf 1 1\r\n\"two words\" mxf 1 1\r\n)js");
    ASSERT_EQ(f.clip_count(), 5u);
    EXPECT_EQ(f.attribute("/scheduler/srv/clips", "backing"), "transient");
    EXPECT_EQ(f.text("/scheduler/srv/cliplist_path"), "/scheduler/srv/clips");
    for (std::string const clip : {"news/intro#2", "50%", ".", "..", "two words"}) {
        EXPECT_EQ(f.clip_attribute(clip, "description"), clip);
        EXPECT_EQ(f.entry(clip, "name"), clip);
        EXPECT_EQ(f.clip_attribute(clip, "media_provider"), "qrv");
        EXPECT_EQ(f.clip_attribute(clip, "type"), "video");
        EXPECT_EQ(f.clip_attribute(clip, "delete_me"), "no");
    }
    EXPECT_EQ(f.clip_attribute("news/intro#2", "name"), "news%2Fintro%232");
    EXPECT_EQ(f.clip_attribute("..", "name"), "%2E%2E");
    // A server removing or changing ".." or "." touches only that clip.
    f.event("CCHG .. mxf 2 2");
    f.event("CRM ..");
    f.event("CRM .");
    EXPECT_TRUE(f.exists("/scheduler/srv"));
    EXPECT_EQ(f.clip_count(), 3u);
    EXPECT_TRUE(f.exists("/scheduler/srv/hostname"));
}

TEST(mvcp_clip_list, a_clip_without_a_name_is_skipped) {
    clip_fixture f(R"js(\"\" mxf 1 1\r\nok mxf 1 1\r\n)js");
    EXPECT_EQ(f.clip_count(), 1u);
    EXPECT_TRUE(f.host.log_contains("Skipping a clip line without a clip name."));
}

TEST(mvcp_clip_list, sizes_give_status_and_progress) {
    struct row {
        std::string size, resident, status, progress;
    };
    std::vector<row> const rows = {
        {"*", "5", "transferring", "0"},        {"5", "*", "transferring", "0"},
        {"0", "0", "transferring", "0"},        {"100", "100", "on-server", "100"},
        {"3", "1", "transferring", "33.33333333333333"}, {"4", "5", "on-server", "125"},
        {"200", "100", "transferring", "50"},   {"abc", "1", "transferring", "0"},
        {"", "", "transferring", "0"},
    };
    clip_fixture f;
    strings lines;
    for (std::size_t i = 0; i < rows.size(); ++i)
        lines.push_back("c" + std::to_string(i) + " mxf " + (rows[i].size.empty() ? "\"\"" : rows[i].size) + " " +
                        (rows[i].resident.empty() ? "\"\"" : rows[i].resident));
    f.list(lines);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::string const c = "c" + std::to_string(i);
        EXPECT_EQ(f.clip_attribute(c, "status"), rows[i].status) << c;
        EXPECT_EQ(f.clip_attribute(c, "progress"), rows[i].progress) << c;
    }
    EXPECT_TRUE(f.host.log_contains("Invalid size argument for new clip - bad lexical cast"));
}

TEST(mvcp_clip_list, durations_from_marks_and_rates) {
    struct row {
        strings fields; // start end in out rate
        std::string duration;
    };
    std::vector<row> const rows = {
        {{"00:00:00:00", "00:00:10:00", "*", "*", "25"}, "00:00:10:00"},
        {{"00:00:00:00", "00:00:10:00", "00:00:02:00", "*", "25"}, "00:00:08:00"},
        {{"00:00:00:00", "00:00:10:00", "*", "00:00:05:00", "25"}, "00:00:05:00"},
        {{"00:00:00:00", "00:00:20:00", "00:00:10:00", "00:00:20:00", "25"}, "00:00:10:00"},
        {{"*", "00:00:10:00", "00:00:01:00", "00:00:05:00", "25"}, ""},
        {{"00:00:00:00", "*", "*", "*", "25"}, ""},
        {{"00:00:00;00", "00:01:00;02", "*", "*", "29.97"}, "00:01:00;02"},
        {{"00:00:00:00", "00:00:10:00", "*", "*", "29.970"}, "00:00:10:00"},
        {{"00:00:00:00", "00:00:10:00", "*", "*", "30"}, "00:00:10:00"},
        {{"00:00:00:00", "00:00:10:00", "*", "*", "abc"}, ""},
        {{"00:00:00:00", "ten", "*", "*", "25"}, ""},
        {{"00:00:00:00", "00:00:10:00", "*", "*", "0"}, ""},
    };
    kerrow::testing::test_log log;
    for (auto const& r : rows) {
        mv::field_list clip{"c", "mxf", "1", "1"};
        clip.insert(clip.end(), r.fields.begin(), r.fields.end());
        EXPECT_EQ(mv::calculate_duration(clip, log.logger), r.duration) << r.fields[0] << " " << r.fields[1] << " "
                                                                        << r.fields[4];
    }
    EXPECT_TRUE(log.contains("Calculation of clip duration for clip \"c\" failed."));
    // A line with only a name: ten empty entries, no duration.
    clip_fixture f("only\\r\\n");
    EXPECT_EQ(f.clip_attribute("only", "duration"), "");
    EXPECT_EQ(f.clip_attribute("only", "status"), "transferring");
    for (char const* e : {"format", "size", "rate", "cliptype"}) EXPECT_EQ(f.entry("only", e), "") << e;
    f.list({"full mxf 1 1 00:00:00:00 00:00:04:00 * * 25 today A"});
    EXPECT_EQ(f.clip_attribute("full", "duration"), "00:00:04:00");
    EXPECT_EQ(f.entry("full", "lastmod"), "today");
    EXPECT_EQ(f.entry("full", "cliptype"), "A");
}

TEST(mvcp_clip_list, clip_events_add_change_and_remove) {
    clip_fixture f("a mxf 100 50 00:00:00:00 00:00:10:00 * * 25\\r\\n");
    f.event("CADD a mxf 100 100 00:00:00:00 00:00:20:00 * * 25");
    // Known: the entries and the duration change, status and progress stay.
    EXPECT_EQ(f.entry("a", "resident_size"), "100");
    EXPECT_EQ(f.clip_attribute("a", "duration"), "00:00:20:00");
    EXPECT_EQ(f.clip_attribute("a", "status"), "transferring");
    EXPECT_EQ(f.clip_attribute("a", "progress"), "50");
    EXPECT_TRUE(f.host.log_contains("updating clip : a"));
    f.event("CADD b mxf 1 1");
    EXPECT_EQ(f.clip_count(), 2u);
    f.event("CCHG b mov 1 1 00:00:00:00 00:00:01:00 * * 25");
    EXPECT_EQ(f.entry("b", "format"), "mov");
    EXPECT_EQ(f.clip_attribute("b", "duration"), "00:00:01:00");
    f.event("CCHG nothere mxf");
    EXPECT_TRUE(f.host.log_contains("Unable to find clip : nothere"));
    f.event("CRM b");
    EXPECT_EQ(f.clip_count(), 1u);
    f.event("CRM b");
    EXPECT_TRUE(f.host.log_contains("Unable to find clip to delete: b"));
}

TEST(mvcp_clip_list, resources_follow_the_clips_also_across_a_rebuild) {
    clip_fixture f("a mxf 1 1\\r\\nb mxf 1 1\\r\\nc mxf 1 1\\r\\n");
    auto const a = f.resource("a"), b = f.resource("b"), c = f.resource("c");
    ASSERT_TRUE(a && b && c);
    recorder ra, rb, rc;
    auto const ha = a->add_observer(&ra), hb = b->add_observer(&rb), hc = c->add_observer(&rc);
    EXPECT_EQ(a->get_status(), cc::status(100, false));
    f.event("CRM a");
    EXPECT_EQ(ra.changes, strings{"0,false"});
    // After a reconnection the server lists c only: b is gone from it.
    f.list({"c mxf 1 1"});
    EXPECT_EQ(rb.changes, strings{"0,false"});
    EXPECT_TRUE(rc.changes.empty());
    EXPECT_EQ(c->get_status(), cc::status(100, false));
    EXPECT_EQ(f.clip_count(), 1u);
    // A clip coming back is available again.
    f.event("CADD b mxf 1 1");
    EXPECT_EQ(rb.changes, (strings{"0,false", "100,false"}));
    // The host going marks every clip unavailable and leaves the list.
    f.destroy();
    EXPECT_EQ(rc.changes, strings{"0,false"});
    EXPECT_EQ(f.clip_count(), 0u);
    EXPECT_TRUE(f.exists(clips));
    EXPECT_FALSE(f.exists("/scheduler/srv/channels"));
    ha->dispose();
    hb->dispose();
    hc->dispose();
}

TEST(mvcp_clip_list, a_list_path_setting_puts_the_list_elsewhere) {
    host_fixture f(script_with(R"js({"match": "CLS", "reply": "201 OK\r\nx mxf 1 1\r\n\r\n"})js"),
                   "<cliplist_path>/external/mvcp/clips</cliplist_path>");
    f.create();
    ASSERT_TRUE(f.until([&] { return f.exists("/external/mvcp/clips/x"); }));
    EXPECT_FALSE(f.exists("/scheduler/srv/clips"));
}

TEST(mvcp_clip_list, a_clip_gone_after_a_reconnection_is_no_longer_available) {
    // The first connection lists a and b and ends after MON; the next one
    // lists a only. Each rule counts its own matches, so which connection
    // gets which list does not depend on when the test changes a script.
    host_fixture f(script_with(R"js({"match": "CLS", "first": 1, "reply": "201 OK\r\na mxf 1 1\r\nb mxf 1 1\r\n\r\n"},
                                    {"match": "MON", "first": 1, "reply": "201 OK\r\n", "close_after": true},
                                    {"match": "CLS", "reply": "201 OK\r\na mxf 1 1\r\n\r\n"})js"));
    f.create();
    ASSERT_TRUE(f.until([&] { return f.exists("/scheduler/srv/clips/b"); }));
    auto const b = f.host.with_document([&](tollary::trevo::node) {
        return cc::get_video_asset(f.at("/scheduler/srv"), cc::device_identifier("127.0.0.1"),
                                   cc::media_identifier("b"));
    });
    ASSERT_TRUE(b);
    recorder rb;
    // Ends the registration however the test ends: the host's teardown
    // marks b unavailable, and must not reach a recorder that is gone.
    kerrow::scoped_dispose const hb(b->add_observer(&rb));
    ASSERT_TRUE(f.until([&] { return f.host.log_contains("control connection disconnected"); }));
    // The reconnection waits 1 s on the engine's clock.
    f.host.run_for(2);
    ASSERT_TRUE(f.until([&] { return !f.exists("/scheduler/srv/clips/b") && f.exists("/scheduler/srv/clips/a"); }));
    EXPECT_EQ(rb.changes, strings{"0,false"});
    EXPECT_EQ(b->get_status(), cc::status(0, false));
    EXPECT_EQ(f.lines_starting("CLS").size(), 2u) << "one list per connection of the host";
}

namespace {

// The tree's insertions and removals, in order, by path.
struct change_log : tollary::trevo::read_only_listener {
    void child_inserted(tollary::trevo::node const&, tollary::trevo::node const& child) override {
        lines.push_back("+" + tollary::trevo::treeutil::path(child));
    }
    void child_removed(tollary::trevo::node const& parent, tollary::trevo::node const& child,
                       tollary::trevo::node const&) override {
        lines.push_back("-" + tollary::trevo::treeutil::path(parent) + "/" + tollary::trevo::treeutil::name(child));
    }
    strings lines;
};

// A clip list of `count` clips from `first` on, every fifth transferring,
// and a line naming a clip twice and one without a name.
strings long_list(int first, int count) {
    strings lines;
    for (int i = first; i < first + count; ++i)
        lines.push_back("c" + std::to_string(i) + " mxf 10 " + (i % 5 ? "10" : "4") + " 00:00:00:00 00:00:0" +
                        std::to_string(i % 10) + ":00 * * 25 today A");
    lines.push_back("c" + std::to_string(first) + " mxf 20 20");
    lines.push_back("\"\" mxf 1 1");
    return lines;
}

// What a rebuild left: the list, the tree's changes, the clips' resources.
struct rebuilt {
    std::string list;
    // The description of /scheduler/srv/away/c10, where a test may have
    // put that clip.
    std::string away;
    strings changes, statuses;
    bool operator==(rebuilt const&) const = default;
};

// A clip a piece, `between` after each that leaves more.
void smallest_pieces(std::function<void()> between) {
    mv::clip_list_pieces.at_once = 0;
    mv::clip_list_pieces.piece_time = std::chrono::microseconds(0);
    mv::clip_list_pieces.steps_per_look = 1;
    mv::clip_list_pieces.between = std::move(between);
}

// A host listing 300 clips, then answering a long list (half of them
// again, new ones after) whole or in the smallest pieces; `between` runs
// between two of those pieces.
rebuilt rebuild(bool in_pieces, std::function<void(clip_fixture&, std::size_t piece)> const& between = {}) {
    // The first list, and the second given whole, within the reply's task.
    mv::clip_list_pieces.at_once = static_cast<std::size_t>(-1);
    clip_fixture f;
    f.list(long_list(0, 300));
    // The first list's resources, held so that their statuses can be read.
    std::vector<std::shared_ptr<cc::video_on_playout_server>> held;
    for (int i = 0; i < 300; i += 7) held.push_back(f.resource("c" + std::to_string(i)));
    change_log log;
    f.host.with_document([&](tollary::trevo::node) {
        f.host.document()->add_document_listener(&log);
        return 0;
    });
    std::size_t pieces = 0;
    if (in_pieces)
        smallest_pieces([&] {
            if (between) between(f, pieces);
            ++pieces;
        });
    f.list(long_list(150, 400));
    EXPECT_EQ(f.impl()->rebuilding_clip_list(), in_pieces);
    EXPECT_TRUE(f.host.settle_until([&] { return !f.impl()->rebuilding_clip_list(); }));
    mv::clip_list_pieces = {};
    if (in_pieces) EXPECT_GT(pieces, 700u);
    rebuilt r;
    r.list = f.host.xml(clips);
    if (f.exists("/scheduler/srv/away/c10")) r.away = f.attribute("/scheduler/srv/away/c10", "description");
    r.changes = log.lines;
    for (auto const& resource : held) r.statuses.push_back(std::to_string(resource->get_status().value));
    for (int i = 300; i < 550; i += 7) {
        auto const resource = f.resource("c" + std::to_string(i));
        r.statuses.push_back(resource ? std::to_string(resource->get_status().value) : "none");
    }
    f.host.with_document([&](tollary::trevo::node) {
        f.host.document()->remove_document_listener(&log);
        return 0;
    });
    return r;
}

} // namespace

// A long clip list is rebuilt in pieces of the I/O serializer: the list,
// every change of the tree and the clips' resources are those of the
// one-piece form.
TEST(mvcp_clip_list, a_long_list_rebuilt_in_pieces_equals_the_one_piece_form) {
    rebuilt const whole = rebuild(false);
    EXPECT_EQ(whole.statuses.front(), "0") << "c0 is listed no more";
    EXPECT_EQ(whole.statuses.back(), "100");
    rebuilt const pieces = rebuild(true);
    EXPECT_TRUE(pieces.list == whole.list) << pieces.list.substr(0, 400) << "\n" << whole.list.substr(0, 400);
    EXPECT_EQ(pieces.changes, whole.changes);
    EXPECT_EQ(pieces.statuses, whole.statuses);
}

// Between the pieces of a rebuild other clients change the tree and the
// server sends clip events; the rebuild ends in a state that the answer
// and those changes give in one order or the other.
TEST(mvcp_clip_list, changes_between_the_pieces_of_a_rebuild_leave_a_sound_list) {
    namespace tu = tollary::trevo::treeutil;
    rebuilt const whole = rebuild(false);
    // The list taken out of the tree while the old clips are being found,
    // and in the middle of the clips' insertion: they all go into the list
    // found again, as had the answer come after.
    for (char const* const when : {"c100", "c400"}) {
        bool done = false;
        rebuilt const list_gone = rebuild(true, [&](clip_fixture& f, std::size_t) {
            auto const list = f.at(clips);
            if (done || !list || !list->child(when)) return;
            // c100 is an old clip, c400 a new one.
            if (std::string(when) == "c100" && list->child("c0") == nullptr) return;
            done = true;
            list->parent()->remove_child(list);
        });
        EXPECT_TRUE(done) << when;
        EXPECT_TRUE(list_gone.list == whole.list) << when << "\n" << list_gone.list.substr(0, 400);
        EXPECT_EQ(list_gone.statuses, whole.statuses) << when;
    }
    // In the first piece: a clip still to be taken out removed, a foreign
    // entry put in, a clip event that waits for the rebuild.
    std::string removed_first;
    rebuilt const changed = rebuild(true, [&](clip_fixture& f, std::size_t piece) {
        if (piece != 0) return;
        auto const list = f.at(clips);
        tollary::trevo::node const c(list->child("c299"));
        removed_first = tu::path(c);
        list->remove_child(c);
        list->insert_before(list->get_document()->create_element("foreign"), tollary::trevo::node());
        f.impl()->on_monitor_line("CADD late mxf 1 1");
    });
    EXPECT_EQ(removed_first, clips + "/c299");
    EXPECT_EQ(changed.statuses, whole.statuses);
    mv::clip_list_pieces.at_once = static_cast<std::size_t>(-1);
    clip_fixture after;
    after.list(long_list(150, 400));
    mv::clip_list_pieces = {};
    after.event("CADD late mxf 1 1");
    std::string const expected = after.host.xml(clips);
    // The foreign entry stays where it was put, the late clip comes last.
    auto const foreign = changed.list.find("<foreign");
    ASSERT_NE(foreign, std::string::npos) << changed.list.substr(0, 400);
    std::string without = changed.list;
    without.erase(foreign, without.find("/>", foreign) + 2 - foreign);
    EXPECT_TRUE(without == expected) << without.substr(0, 400) << "\n" << expected.substr(0, 400);
    EXPECT_LT(changed.list.rfind("<video"), changed.list.find("name=\"late\""));
}

// The old clips are found a piece at a time from the list's children as
// they were when the answer came. Another client moving, renaming,
// changing or removing one of them, or putting an entry in, before the
// rebuild has reached it: a clip of then is taken out wherever it is still
// in the list, one moved elsewhere stays there, the new entry stays.
TEST(mvcp_clip_list, changes_before_the_old_clips_are_reached_leave_a_sound_list) {
    rebuilt const whole = rebuild(false);
    bool done = false;
    rebuilt const changed = rebuild(true, [&](clip_fixture& f, std::size_t piece) {
        if (piece != 0) return;
        done = true;
        auto const list = f.at(clips);
        auto const doc = list->get_document();
        // Moved out, below the handler entry.
        tollary::trevo::node const away = doc->create_element("away");
        list->parent()->insert_before(away, tollary::trevo::node());
        tollary::trevo::node const c10(list->child("c10"));
        away->insert_before(c10, tollary::trevo::node());
        // Renamed, and another one changed: still the clips of then.
        tollary::trevo::node(list->child("c20"))->set_attribute("name", "renamed20");
        tollary::trevo::node(list->child("c30"))->set_attribute("description", "changed");
        list->remove_child(tollary::trevo::node(list->child("c40")));
        list->insert_before(doc->create_element("foreign"), tollary::trevo::node(list->child("c50")));
    });
    ASSERT_TRUE(done);
    EXPECT_EQ(changed.statuses, whole.statuses);
    // The list is the one-piece form's with the new entry alone added.
    auto const foreign = changed.list.find("<foreign");
    ASSERT_NE(foreign, std::string::npos) << changed.list.substr(0, 400);
    std::string without = changed.list;
    without.erase(foreign, without.find("/>", foreign) + 2 - foreign);
    EXPECT_TRUE(without == whole.list) << without.substr(0, 400) << "\n" << whole.list.substr(0, 400);
    EXPECT_EQ(changed.list.find("renamed20"), std::string::npos);
    EXPECT_EQ(changed.away, "c10");
}

// A piece of a rebuild made to fail (the hook between pieces throws after
// the first): logged once, the rebuild is over, the clip event that waited
// for it is handled, and the next answer rebuilds the list as it would
// have.
// Clip events wait for a rebuild, the first of them meets a throw when it
// runs (the list left the tree, and the place it is found again is below a
// stored entry that fails to load): that event is dropped with one line,
// the one after it is handled, and a later event is handled at once.
TEST(mvcp_clip_list, a_waiting_event_that_throws_is_dropped_and_those_behind_it_go_on) {
    std::string const lists = "/scheduler/srv/lists";
    for (auto const& c : kerrow::testing::unexpected_throws()) {
        SCOPED_TRACE(c.name);
        mv::clip_list_pieces.at_once = static_cast<std::size_t>(-1);
        clip_fixture f("", "<cliplist_path>" + lists + "/clips</cliplist_path>");
        f.list(long_list(0, 300));
        ASSERT_TRUE(f.exists(lists + "/clips/c0"));
        std::optional<trevo_test::failing_backing_file> failing;
        std::size_t pieces = 0;
        smallest_pieces([&] {
            if (++pieces != 1) return;
            f.impl()->on_monitor_line("CADD first mxf 1 1");
            f.impl()->on_monitor_line("CADD second mxf 1 1");
            // The list goes with its parent, whose place a stored entry takes.
            tollary::trevo::node const old = f.at(lists);
            tollary::trevo::node const srv(old->parent());
            srv->remove_child(old);
            tollary::trevo::node const stored = srv->get_document()->create_element("entry");
            stored->set_attribute("name", "lists");
            stored->set_attribute("backing", "file:///nonexistent/lists.xml");
            srv->insert_before(stored, tollary::trevo::node());
            failing.emplace(c.raise);
            // The rebuild ends here, before it looks for the list again.
            throw std::runtime_error("a piece failed");
        });
        f.list(long_list(150, 400));
        mv::clip_list_pieces = {};
        EXPECT_FALSE(f.impl()->rebuilding_clip_list());
        EXPECT_EQ(f.host.log_count("Exception in an MVCP message that waited for the clip list: " + c.text), 1u)
            << f.host.log();
        EXPECT_EQ(f.attribute(lists + "/clips/second", "description"), "second");
        EXPECT_FALSE(f.exists(lists + "/clips/first"));
        // Nothing waits any more: an event now is handled at once.
        f.event("CADD third mxf 1 1");
        EXPECT_EQ(f.attribute(lists + "/clips/third", "description"), "third");
        failing.reset();
    }
}

TEST(mvcp_clip_list, a_failed_piece_of_a_rebuild_ends_it_and_what_waited_goes_on) {
    rebuilt const whole = rebuild(false);
    mv::clip_list_pieces.at_once = static_cast<std::size_t>(-1);
    clip_fixture f;
    f.list(long_list(0, 300));
    std::size_t pieces = 0;
    smallest_pieces([&] {
        if (++pieces != 1) return;
        f.impl()->on_monitor_line("CADD late mxf 1 1");
        throw std::runtime_error("a piece failed");
    });
    f.list(long_list(150, 400));
    mv::clip_list_pieces = {};
    EXPECT_EQ(pieces, 1u);
    EXPECT_FALSE(f.impl()->rebuilding_clip_list());
    EXPECT_EQ(f.host.log_count("Exception in a piece of the clip list of srv in pieces: a piece failed"), 1u)
        << f.host.log();
    EXPECT_EQ(f.clip_attribute("late", "description"), "late");
    // The next answer, within its task.
    mv::clip_list_pieces.at_once = static_cast<std::size_t>(-1);
    f.list(long_list(150, 400));
    mv::clip_list_pieces = {};
    EXPECT_TRUE(f.host.xml(clips) == whole.list) << f.host.xml(clips).substr(0, 400);
}
