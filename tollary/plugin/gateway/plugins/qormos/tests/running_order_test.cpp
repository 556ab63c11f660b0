// Running orders stored in pieces: in a document that keeps references
// (a path_prefix_mapper and its listener, as the scheduler's), the
// playlists and answers of roCreate, roReplace and roList are those the
// one-piece store made, and a stored playlist's stories are replaced one
// at a time, with the lock let go between them, as a deleted playlist's
// references are ended.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <set>
#include <thread>
#include <vector>

#include "freed_witness.hpp"
#include "qormos/directory.hpp"
#include "qormos/playlist.hpp"
#include "qormos_fixture.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/ref_path_listener.hpp"
#include "trevo/treeutil/relations.hpp"
#include "turn_hold.hpp"
#include "trevo/treeutil/element_to_xml.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace {

using namespace qormos_test;

// The qormos fixture's document with the scheduler's reference keeping,
// and an element that some items refer to.
class referencing_fixture : public qormos_fixture {
protected:
    referencing_fixture() {
        trevo::document_lock lock(doc.doc());
        doc.doc()->set_component("path_prefix_mapper", std::make_shared<trevo::path_prefix_mapper>());
        doc.doc()->add_document_listener(&references);
        doc.root()->insert_before(
            trevo::treeutil::xml_to_element(doc.doc(),
                                            R"(<entry name="external"><entry name="quenbydb"><entry name="elements">)"
                                            R"(<entry name="THERE"/></entry></entry></entry>)"),
            trevo::node());
    }
    ~referencing_fixture() override {
        trevo::document_lock lock(doc.doc());
        doc.doc()->remove_document_listener(&references);
    }
    // The stored playlist's XML with its stamps written "T"; the stamps of
    // the playlist, its stories and items must all be the same one.
    std::string stored(std::string const& ro_id) {
        trevo::document_lock lock(doc.doc());
        trevo::node p = q::find_playlist(doc.root(), "/storage/playlists/", ro_id);
        if (!p) return "<none>";
        std::string const xml = trevo::treeutil::element_to_xml(p);
        std::set<std::string> stamps;
        std::regex const stamp(R"re( updated="([^"]*)")re");
        for (std::sregex_iterator it(xml.begin(), xml.end(), stamp), end; it != end; ++it) stamps.insert((*it)[1]);
        EXPECT_EQ(stamps.size(), 1u) << xml;
        return std::regex_replace(xml, stamp, " updated=\"T\"");
    }

    trevo::path_prefix_listener references;
};

trevo::node child_of(trevo::node const& parent, std::string const& name) {
    return parent ? trevo::node(parent->child(name)) : trevo::node();
}

trevo::node_impl* top_of(trevo::node const& n) {
    trevo::node_impl* top = n.get();
    while (top->parent()) top = top->parent();
    return top;
}

std::string const show_a = story("S1", {"I1", "I2"}) + story("S2", {"I3"}) +
                           "<story><storyID>S3</storyID><item><itemID>I4</itemID><objID>THERE</objID>"
                           "<mosID>dev.mos</mosID></item></story>";
std::string const show_b = story("S2", {"I3", "I5"}) +
                           "<story><storyID>S4</storyID><item><itemID>I6</itemID><objID>THERE</objID>"
                           "<mosID>dev.mos</mosID></item></story>";

// As the one-piece store wrote them (recorded from it): the stories, the
// references' "exists" ("no" where nothing is there) and the stamps.
std::string stored_playlist(std::string const& stories) {
    return R"(<playlist description="Show [NCS1]" ext_mosid="tollary.mos" ext_ncsid="NCS1" updated="T" name="RO1">
  <entry name="mos_meta">
    <entry name="channel_id"/>
    <entry name="start"/>
    <entry name="duration"/>
    <entry name="trigger"/>
  </entry>
  <elements>
)" + stories +
           R"(  </elements>
</playlist>
)";
}

std::string const stored_a =
    stored_playlist(R"(    <group description="slug S1" instance="relative" story_num="S1" updated="T" name="S1">
      <ref exists="no" mos_id="dev.mos" obj_id="OBJ" status="unknown" updated="T" name="I1">/external/quenbydb/elements/OBJ</ref>
      <ref exists="no" mos_id="dev.mos" obj_id="OBJ" status="unknown" updated="T" name="I2">/external/quenbydb/elements/OBJ</ref>
    </group>
    <group description="slug S2" instance="relative" story_num="S2" updated="T" name="S2">
      <ref exists="no" mos_id="dev.mos" obj_id="OBJ" status="unknown" updated="T" name="I3">/external/quenbydb/elements/OBJ</ref>
    </group>
    <group instance="relative" updated="T" name="S3">
      <ref mos_id="dev.mos" obj_id="THERE" status="unknown" updated="T" name="I4">/external/quenbydb/elements/THERE</ref>
    </group>
)");

std::string const stored_b =
    stored_playlist(R"(    <group description="slug S2" instance="relative" story_num="S2" updated="T" name="S2">
      <ref exists="no" mos_id="dev.mos" obj_id="OBJ" status="unknown" updated="T" name="I3">/external/quenbydb/elements/OBJ</ref>
      <ref exists="no" mos_id="dev.mos" obj_id="OBJ" status="unknown" updated="T" name="I5">/external/quenbydb/elements/OBJ</ref>
    </group>
    <group instance="relative" updated="T" name="S4">
      <ref mos_id="dev.mos" obj_id="THERE" status="unknown" updated="T" name="I6">/external/quenbydb/elements/THERE</ref>
    </group>
)");

TEST_F(referencing_fixture, running_orders_are_stored_and_answered_as_the_one_piece_store_did) {
    struct row {
        char const* type;
        std::string const* stories;
        std::string const* expected;
        char const* ack; // "" for none
    };
    row const rows[] = {
        {"roCreate", &show_a, &stored_a, "OK"},  {"roReplace", &show_b, &stored_b, "OK"},
        {"roList", &show_a, &stored_a, ""},      {"roCreate", &show_b, &stored_b, "OK"}, // onto the stored one
        {"roReplace", &show_a, &stored_a, "OK"},
    };
    std::vector<std::string> acks;
    for (auto const& r : rows) {
        SCOPED_TRACE(std::string(r.type) + " of " + (r.stories == &show_a ? "show a" : "show b"));
        handler.handle(ro_create("RO1", *r.stories, r.type));
        if (*r.ack) acks.push_back(r.ack);
        EXPECT_EQ(statuses(), acks);
        EXPECT_EQ(stored("RO1"), *r.expected);
    }
    // A target that comes later is seen by the references kept.
    {
        trevo::document_lock lock(doc.doc());
        trevo::treeutil::acquire_entry(doc.root(), "/external/quenbydb/elements/OBJ");
    }
    EXPECT_EQ(attr("/storage/playlists/RO1/elements/S1/I1", "exists"), "");
    EXPECT_EQ(attr("/storage/playlists/RO1/elements/S2/I3", "exists"), "");
    // A roList of a running order not stored yet stores it as roCreate does.
    handler.handle(ro_create("RO2", show_b, "roList"));
    EXPECT_EQ(children("/storage/playlists/RO2/elements"), (std::vector<std::string>{"S2", "S4"}));
    EXPECT_EQ(attr("/storage/playlists/RO2/elements/S2/I5", "exists"), "");
}

// One store of running orders: a document with the scheduler's reference
// keeping and an element that some items refer to, its handler, what it
// answered and which embedded elements it had prepared.
class store {
public:
    store() {
        handler.set_settings([this](std::string const& map, std::string const& key, bool) {
            auto it = settings.find(map == "mosconfig" ? key : map + "/" + key);
            return it == settings.end() ? std::string() : it->second;
        });
        handler.set_prepare_embedded([this](std::string const& path) { prepared.push_back(path); });
        trevo::document_lock lock(doc.doc());
        doc.doc()->set_component("path_prefix_mapper", std::make_shared<trevo::path_prefix_mapper>());
        doc.doc()->add_document_listener(&references);
    }
    ~store() {
        trevo::document_lock lock(doc.doc());
        doc.doc()->remove_document_listener(&references);
    }
    store(store const&) = delete;
    store& operator=(store const&) = delete;

    // A message parsed in this store's document.
    message_ptr parsed(std::string const& type, std::string const& body, std::string const& ro_id) {
        auto m = plexogateway::messagefactory::get()->create_message("NCS-MOS-server", "", mos(body), "NCS1",
                                                                     "tollary.mos", "", ro_id, "127.0.0.1", type);
        trevo::document_lock lock(doc.doc());
        m->set_data(trevo::treeutil::xml_to_element(doc.doc(), mos(body)));
        return m;
    }

    // The whole tree with every stamp written "T", the reference elements
    // that have their listener, the answers and the prepared paths; every
    // stored element is the document's own.
    std::string state() {
        trevo::document_lock lock(doc.doc());
        std::string out = std::regex_replace(trevo::treeutil::element_to_xml(doc.root()),
                                             std::regex(R"re( updated="[^"]*")re"), " updated=\"T\"");
        out += "\nlistened:";
        trevo::node const playlists = trevo::treeutil::get_entry(doc.root(), "/storage/playlists");
        std::vector<trevo::node> stack{playlists};
        while (!stack.empty()) {
            trevo::node n = stack.back();
            stack.pop_back();
            if (n->type() != trevo::node_types::element_node) continue;
            EXPECT_EQ(n->get_document(), doc.doc()) << trevo::treeutil::path(n);
            if (n->name() == "ref" && n->get_component("ref")) out += " " + trevo::treeutil::path(n);
            for (trevo::node_impl* c : n->children()) stack.emplace_back(c);
        }
        out += "\nanswers:";
        for (auto const& r : replies) {
            std::string const t = r->str(false);
            auto a = t.find("<roStatus>");
            out += " " + (a == std::string::npos ? std::string("-") : t.substr(a + 10, t.find("</roStatus>") - a - 10));
        }
        out += "\nprepared:";
        for (auto const& p : prepared) out += " " + p;
        return out;
    }

    gateway_test::xml_document doc{R"(<entry><entry name="storage"><entry name="playlists"/></entry>)"
                                   R"(<entry name="external"><entry name="quenbydb"><entry name="elements">)"
                                   R"(<entry name="THERE"/></entry></entry></entry></entry>)"};
    trevo::path_prefix_listener references;
    std::map<std::string, std::string> settings;
    std::vector<message_ptr> replies;
    std::vector<std::string> prepared;
    q::message_handler handler{doc.doc(), "QORMOS", [this](message_ptr const& m) { replies.push_back(m); }};
};

// A running order parsed in a document of its own (as the extended MOS
// parser gives it) is built there and adopted by the shared document; the
// playlists, references, answers and embedded paths are those of the same
// message parsed in the shared document, where it is built as it always
// was.
TEST_F(qormos_fixture, running_orders_built_in_their_own_document_equal_those_built_in_the_shared_one) {
    std::string const first = story("S1", {"I1", "I2"}) +
                              "<story><storyID>S2</storyID><storySlug>two</storySlug><objAir>READY</objAir>"
                              "<item><itemID>I3</itemID><objID>THERE</objID><mosID>dev.mos</mosID>"
                              "<itemEdStart>25</itemEdStart><itemEdDur>250</itemEdDur></item>" +
                              embedded_item("E1", "<f>Title</f><f>Name</f>") +
                              "<item><itemID>NOOBJ</itemID><mosID>dev.mos</mosID><objSlug>none</objSlug></item>"
                              "</story><story><storySlug>without id</storySlug></story>" +
                              story("a/b", {"I4"}) + story("..", {"I5"});
    std::string const none;
    std::string const second = story("S2", {"I3", "I6"}) + story("S7", {}) + "<story><storyID>S8</storyID>" +
                               embedded_item("E2", "<f>Title</f><f>Name</f>") +
                               "<item><itemID>I7</itemID><objID>THERE</objID><mosID>other.mos</mosID></item></story>";
    struct row {
        char const* what;
        char const* type;
        char const* ro_id;
        std::string const* stories;
        std::map<std::string, std::string> settings; // set before the message
    };
    row const rows[] = {
        {"roCreate of a new one", "roCreate", "RO1", &first, {}},
        {"roReplace of it", "roReplace", "RO1", &second, {}},
        {"roList of it", "roList", "RO1", &first, {}},
        {"roCreate onto it", "roCreate", "RO1", &second, {}},
        {"roList of a new one", "roList", "RO2", &second, {}},
        {"roReplace as a carousel at 25 frames",
         "roReplace",
         "RO1",
         &first,
         {{"run_as_carousel", "yes"}, {"samples_per_sec", "25"}}},
        {"roCreate with a template rule",
         "roCreate",
         "RO/3",
         &second,
         {{"use_external_ref_rules", "yes"},
          {"external_ref_rules/other.mos",
           R"(<element name="[itemID]" obj="[objID]"><ref>/elsewhere</ref></element>)"}}},
        {"roReplace without stories", "roReplace", "RO2", &none, {}},
    };
    store shared, own;
    for (auto const& r : rows) {
        SCOPED_TRACE(r.what);
        std::string const body = "<" + std::string(r.type) + "><roID>" + r.ro_id + "</roID><roSlug>Show " + r.what +
                                 "</roSlug>" + *r.stories + "</" + r.type + ">";
        for (store* s : {&shared, &own}) {
            for (auto const& [key, value] : r.settings) s->settings[key] = value;
            s->prepared.clear();
            s->handler.handle(s == &own ? own_message(r.type, body, r.ro_id) : s->parsed(r.type, body, r.ro_id));
        }
        EXPECT_EQ(own.state(), shared.state());
    }
    // A target that comes later is seen by the references either way.
    for (store* s : {&shared, &own}) {
        trevo::document_lock lock(s->doc.doc());
        trevo::treeutil::acquire_entry(s->doc.root(), "/external/quenbydb/elements/OBJ");
    }
    EXPECT_EQ(own.state(), shared.state());
    EXPECT_EQ(own.doc.at("/storage/playlists/RO1/elements/S1/I1")->get_attribute("exists"), "");
}

// The pause of the build context lets another thread have the document:
// here it hands the lock to the test's second thread, which counts the
// stored playlist's stories each time.
class turn_giver {
public:
    explicit turn_giver(trevo::document doc) : doc_(std::move(doc)), thread_([this] { run(); }) {}
    ~turn_giver() {
        {
            std::lock_guard guard(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    // Called by the storing thread under the document lock.
    void give(trevo::document_lock& lock, std::function<std::size_t()> const& count) {
        lock.unlock();
        {
            std::unique_lock guard(mutex_);
            count_ = count;
            turn_ = true;
            changed_.notify_all();
            changed_.wait(guard, [&] { return !turn_; });
        }
        lock.lock();
    }
    std::vector<std::size_t> seen() {
        std::lock_guard guard(mutex_);
        return seen_;
    }

private:
    void run() {
        std::unique_lock guard(mutex_);
        for (;;) {
            changed_.wait(guard, [&] { return turn_ || stop_; });
            if (stop_) return;
            {
                trevo::document_lock lock(doc_); // free: the storing thread let it go
                seen_.push_back(count_());
            }
            turn_ = false;
            changed_.notify_all();
        }
    }

    trevo::document doc_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<std::size_t()> count_;
    bool turn_ = false, stop_ = false;
    std::vector<std::size_t> seen_;
    std::thread thread_;
};

TEST_F(referencing_fixture, a_stored_playlist_has_its_stories_replaced_one_at_a_time_between_turns_of_the_lock) {
    auto stories = [](int from, int to) {
        std::string s;
        for (int n = from; n < to; ++n) s += story("S" + std::to_string(n), {"I" + std::to_string(n)});
        return s;
    };
    handler.handle(ro_create("RO1", stories(0, 40)));
    message_ptr m = ro_create("RO1", stories(100, 130), "roReplace");
    turn_giver other(doc.doc());
    {
        trevo::document_lock lock(doc.doc());
        auto count = [&] { return children("/storage/playlists/RO1/elements").size(); };
        q::build_context ctx;
        ctx.pause = [&] { other.give(lock, count); };
        q::running_order_message const ro{"roReplace", m->get_data(), "RO1", "NCS1", "tollary.mos"};
        trevo::node built = q::build_running_order_playlist(doc.doc(), ro, nullptr, ctx);
        q::store_playlist(doc.root(), "/storage/playlists/", built, false, ctx.pause);
    }
    // The other thread had the lock while the old stories went one by one
    // and while the new ones came in one by one; never between the last old
    // one and the first new one (the instant the replace takes effect).
    std::vector<std::size_t> const seen = other.seen();
    std::vector<std::size_t> during;
    for (std::size_t n : seen)
        if (during.empty() || during.back() != n) during.push_back(n);
    std::vector<std::size_t> expected{40};
    for (int n = 39; n >= 1; --n) expected.push_back(static_cast<std::size_t>(n));
    for (int n = 2; n <= 30; ++n) expected.push_back(static_cast<std::size_t>(n));
    EXPECT_EQ(during, expected);
    EXPECT_EQ(children("/storage/playlists/RO1/elements").front(), "S100");
    EXPECT_EQ(children("/storage/playlists/RO1/elements").size(), 30u);
}

// Another client changes the stored playlist between two turns of a
// roReplace: the handler is held at the removal of an old story (before the
// replace takes effect) or at the entry of a new one (after), until that
// client waits for the lock, and its change is made at the next turn. The
// end is that of the change, then the replace, or the replace, then the
// change: a story put in at the end goes with the old ones or stays after
// all the new ones, a playlist removed is stored whole anew or stays gone.
TEST_F(referencing_fixture, a_change_between_the_turns_of_a_replace_ends_before_or_after_it) {
    auto stories = [](char prefix) {
        std::string s;
        for (int n = 0; n < 10; ++n) s += story(prefix + std::to_string(n), {prefix + std::to_string(n) + "I"});
        return s;
    };
    auto add_story = [&](trevo::node const& elements, bool first) {
        trevo::node x = doc.doc()->create_element("group");
        x->set_attribute("name", "X");
        elements->insert_before(x, first ? trevo::node(elements->first_child()) : trevo::node());
    };
    std::string const replaced = "N0,N1,N2,N3,N4,N5,N6,N7,N8,N9";
    struct change_case {
        char const* name;
        char const* held_at; // an old story's removal or a new one's entry
        std::function<void(trevo::node const& playlist)> change;
        std::string expected; // the stored stories; "<none>": no playlist
    };
    std::vector<change_case> const cases{
        {"a story put in at the end before", "S3",
         [&](trevo::node const& p) { add_story(child_of(p, "elements"), false); }, replaced},
        {"a story put in at the end after", "N3",
         [&](trevo::node const& p) { add_story(child_of(p, "elements"), false); }, replaced + ",X"},
        {"a story put in first after", "N3",
         [&](trevo::node const& p) { add_story(child_of(p, "elements"), true); }, "X," + replaced},
        {"a new story removed after", "N3",
         [&](trevo::node const& p) {
             trevo::node e = child_of(p, "elements");
             e->remove_child(child_of(e, "N1"));
         },
         "N0,N2,N3,N4,N5,N6,N7,N8,N9"},
        {"the playlist removed before", "S3", [&](trevo::node const& p) { p->parent()->remove_child(p); }, replaced},
        {"the playlist removed after", "N3", [&](trevo::node const& p) { p->parent()->remove_child(p); }, "<none>"},
    };
    int id = 0;
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        std::string const ro = "RO" + std::to_string(++id);
        std::string const base = "/storage/playlists/";
        handler.handle(ro_create(ro, stories('S')));
        message_ptr replace = ro_create(ro, stories('N'), "roReplace");
        std::string const held_at = c.held_at;
        auto stored_story = [&](trevo::node const& parent, trevo::node const& child) {
            return child->get_entry_name() == held_at && parent->get_entry_name() == "elements" &&
                   trevo::treeutil::is_in_main_document(parent);
        };
        gateway_test::turn_hold hold(doc.doc(), held_at[0] == 'N' ? stored_story : gateway_test::turn_hold::pick(),
                                     held_at[0] == 'S' ? stored_story : gateway_test::turn_hold::pick());
        std::thread worker([&] {
            handler.handle(replace);
            hold.let_go();
        });
        bool const changed = hold.change_at_next_turn(q::lock_slice, [&] {
            c.change(q::find_playlist(doc.root(), base, ro));
        });
        worker.join();
        EXPECT_TRUE(changed);
        trevo::node const playlist = [&] {
            trevo::document_lock lock(doc.doc());
            return q::find_playlist(doc.root(), base, ro);
        }();
        EXPECT_EQ(playlist ? join(children(base + ro + "/elements")) : "<none>", c.expected);
        if (playlist) {
            trevo::document_lock lock(doc.doc());
            for (trevo::node s = child_of(playlist, "elements")->first_child(); s; s = s->next_sibling())
                if (s->get_entry_name() != "X") EXPECT_EQ(s->first_child()->get_entry_name(), s->get_entry_name() + "I");
        }
    }
}

// A running order's references have their listeners from before it is
// placed: if its placing fails (here a listener of the tree throws at the
// removal of an old story), the built playlist is let go while the lock is
// still held, its listeners unregistered under it.
TEST_F(referencing_fixture, a_running_order_that_fails_to_be_placed_is_let_go_under_the_lock) {
    handler.handle(ro_create("RO1", show_a));
    struct probe : kerrow::body {
        explicit probe(std::vector<bool>& held) : held_(held) {}
        ~probe() override { held_.push_back(trevo::this_thread_holds_a_document_lock()); }
        std::vector<bool>& held_;
    };
    // Marks the built playlist's references (they already have their
    // listeners, registered with the document's mapper), then fails.
    struct failing : trevo::read_only_listener {
        explicit failing(std::vector<bool>& held) : held_(held) {}
        void child_removed(trevo::node const& parent, trevo::node const&, trevo::node const&) override {
            if (parent->get_entry_name() != "elements" || !trevo::treeutil::is_in_main_document(parent)) return;
            auto* mapper = trevo::get_path_prefix_mapper(parent->get_document());
            for (auto const& l : mapper->get_all_listeners_with_prefix("/external/quenbydb/elements/"))
                if (auto* r = dynamic_cast<trevo::ref_path_listener*>(l.get()))
                    if (trevo::node ref = r->get_target(); ref && top_of(ref)->name() == "playlist")
                        ref->set_component("probe", std::make_shared<probe>(held_));
            throw std::runtime_error("a listener failed");
        }
        std::vector<bool>& held_;
    };
    std::vector<bool> held;
    failing listener(held);
    {
        trevo::document_lock lock(doc.doc());
        doc.doc()->add_document_listener(&listener);
    }
    EXPECT_FALSE(handler.handle(ro_create("RO1", show_b, "roReplace")));
    {
        trevo::document_lock lock(doc.doc());
        doc.doc()->remove_document_listener(&listener);
    }
    EXPECT_EQ(held, std::vector<bool>(3, true)); // the three references of show_b
}

// A deleted playlist leaves the tree in one removal; its references'
// listeners end afterwards a few at a time, the other thread having the
// lock between the pieces, and all of them as the one-piece removal left
// them: no listener, "exists" cleared.
TEST_F(referencing_fixture, a_deleted_playlist_has_its_references_ended_between_turns_of_the_lock) {
    std::string shows;
    for (int n = 0; n < 100; ++n)
        shows += story("S" + std::to_string(n), {"I" + std::to_string(n) + "a", "I" + std::to_string(n) + "b"});
    handler.handle(ro_create("RO1", shows));
    std::vector<trevo::node> refs;
    trevo::node playlist;
    {
        trevo::document_lock lock(doc.doc());
        playlist = q::find_playlist(doc.root(), "/storage/playlists/", "RO1");
        ASSERT_TRUE(playlist);
        for (trevo::node s = trevo::treeutil::get_entry(doc.root(), "/storage/playlists/RO1/elements")->first_child();
             s; s = s->next_sibling())
            for (trevo::node i = s->first_child(); i; i = i->next_sibling())
                if (i->name() == "ref") refs.push_back(i);
    }
    ASSERT_EQ(refs.size(), 200u);
    turn_giver other(doc.doc());
    trevo::node removed;
    {
        trevo::document_lock lock(doc.doc());
        // At each turn: whether the playlist is in the tree, and how many
        // references still have their listener.
        auto count = [&] {
            std::size_t n = q::find_playlist(doc.root(), "/storage/playlists/", "RO1") ? 1000 : 0;
            for (trevo::node const& r : refs) n += r->get_component("ref") != nullptr;
            return n;
        };
        removed = q::delete_playlist(doc.root(), "/storage/playlists/", "RO1", [&] { other.give(lock, count); });
    }
    EXPECT_EQ(removed, playlist);
    std::vector<std::size_t> const seen = other.seen();
    ASSERT_GT(seen.size(), 1u);
    EXPECT_LT(seen.front(), 200u); // out of the tree, some ended
    EXPECT_GT(seen.back(), 0u);    // some still to end at the last turn
    EXPECT_TRUE(std::is_sorted(seen.rbegin(), seen.rend()));
    trevo::document_lock lock(doc.doc());
    for (trevo::node const& r : refs) {
        EXPECT_EQ(r->get_component("ref"), nullptr);
        EXPECT_EQ(r->get_attribute("exists"), "");
    }
    EXPECT_FALSE(q::delete_playlist(doc.root(), "/storage/playlists/", "RO1"));
}

// A roListAll drops the running orders it leaves out one a turn of the
// lock, each as a roDelete of it would at that turn: held at the removal
// of the first (A), another client changes the directory at the next turn;
// the second (B) is looked at afresh after it. A dropped playlist is freed
// on the releaser's thread, under the lock, as a deleted one is.
struct list_all_case {
    char const* name;
    bool protect;
    std::function<void(trevo::node const& root)> change;
    std::string playlists, directory; // what stays
};

class list_all_turns : public referencing_fixture, public ::testing::WithParamInterface<list_all_case> {};

TEST_P(list_all_turns, unlisted_running_orders_go_one_a_turn_as_ro_deletes_would) {
    list_all_case const& c = GetParam();
    handler.set_protect_active_playlists(c.protect);
    std::string shows;
    for (int n = 0; n < 20; ++n)
        shows += story("S" + std::to_string(n), {"I" + std::to_string(n) + "a", "I" + std::to_string(n) + "b"});
    std::string listed;
    for (std::string const id : {"A", "B", "C"}) {
        handler.handle(ro_create(id, shows));
        listed += "<ro><roID>" + id + "</roID><roSlug>Show</roSlug></ro>";
    }
    handler.handle(message("roListAll", "<roListAll>" + listed + "</roListAll>", ""));
    freed_log log;
    {
        trevo::document_lock lock(doc.doc());
        for (std::string const id : {"A", "B"})
            q::find_playlist(doc.root(), "/storage/playlists/", id)
                ->set_component("witness", std::make_shared<witness>(id, log));
    }
    gateway_test::turn_hold hold(doc.doc(), {}, [](trevo::node const& parent, trevo::node const& child) {
        return child->name() == "playlist" && child->get_entry_name() == "A" &&
               trevo::treeutil::is_in_main_document(parent);
    });
    std::thread::id worker_id;
    std::thread worker([&] {
        worker_id = std::this_thread::get_id();
        handler.handle(message("roListAll", "<roListAll><ro><roID>C</roID><roSlug>Show</roSlug></ro></roListAll>", ""));
        hold.let_go();
    });
    EXPECT_TRUE(hold.change_at_next_turn(q::edit_slice, [&] { c.change(doc.root()); }));
    worker.join();
    EXPECT_EQ(join(children("/storage/playlists")), c.playlists);
    EXPECT_EQ(join(children("/directory/playlists/mos")), c.directory);
    std::size_t const dropped = c.playlists == "C" ? 2 : 1;
    {
        std::unique_lock guard(log.mutex);
        ASSERT_TRUE(log.changed.wait_for(guard, std::chrono::seconds(60), [&] { return log.entries.size() == dropped; }));
        for (freed const& f : log.entries) {
            EXPECT_NE(f.thread, worker_id) << f.name;
            EXPECT_TRUE(f.under_lock) << f.name;
        }
    }
    // The log goes with the test: a kept playlist's witness goes first.
    trevo::document_lock lock(doc.doc());
    if (trevo::node const kept = q::find_playlist(doc.root(), "/storage/playlists/", "B"))
        kept->remove_component("witness");
}

void make_b_active(trevo::node const& root) {
    q::set_entry_text(trevo::treeutil::get_entry(root, "/storage/playlists/B"), "active_profile", "/config/profiles/P");
}

INSTANTIATE_TEST_SUITE_P(
    qormos, list_all_turns,
    ::testing::Values(list_all_case{"unchanged", false, [](trevo::node const&) {}, "C", "C"},
                      list_all_case{"B_made_active_and_protected", true, make_b_active, "B,C", "B,C"},
                      list_all_case{"B_made_active_unprotected", false, make_b_active, "C", "C"},
                      list_all_case{"B_ref_removed", false,
                                    [](trevo::node const& root) {
                                        trevo::node const ref =
                                            trevo::treeutil::get_entry(root, "/directory/playlists/mos/B");
                                        if (ref) ref->parent()->remove_child(ref);
                                    },
                                    "B,C", "C"}),
    [](::testing::TestParamInfo<list_all_case> const& info) { return std::string(info.param.name); });

} // namespace
