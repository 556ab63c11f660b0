// The publishing point resolver against the media asset service peer, in
// the engine of the test host: one GET in flight at a time, in order of
// need, every id kept; and the response that carries its answer to an
// availability observer.

#include "tarsel_core/atom_id_resolver_response.hpp"
#include "tarsel_core/http_client.hpp"
#include "tarsel_core/publishingpoint_atom_id_resolver.hpp"

#include "support.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;

struct recording_response : dramsey3_atom_id_resolver_response {
    recording_response(std::shared_ptr<event_log> l, std::string n) : log(std::move(l)), name(std::move(n)) {}
    void resolved(availability_entry_ptr entry) override {
        entries.push_back(entry);
        log->add(name + " resolved");
    }
    void resolve_failed(std::string const& reason) override {
        failures.push_back(reason);
        log->add(name + " failed");
    }
    std::size_t outcomes() const { return entries.size() + failures.size(); }
    std::shared_ptr<event_log> log;
    std::string name;
    std::vector<availability_entry_ptr> entries;
    std::vector<std::string> failures;
};

// (publishing point URI, id already carried)
using derivative_pair = std::pair<std::string, std::string>;

availability_entry_ptr entry_of(std::vector<derivative_pair> const& derivatives) {
    auto e = std::make_shared<availability_entry>();
    e->asset_uri = "urn:asset";
    for (auto const& [uri, id] : derivatives)
        e->published_derivatives.push_back(
            std::make_shared<published_derivative>("", uri, id, "", "", "", "", "", 100.0f, -1.0f));
    return e;
}

std::vector<std::string> ids_of(availability_entry const& e) {
    std::vector<std::string> ids;
    for (auto const& d : e.published_derivatives) ids.push_back(d->publishing_point_id);
    return ids;
}

class resolver : public host_test {
protected:
    resolver()
        : client(std::make_shared<dramsey3_http_client>(host.engine().get_http_client(), "u", "p", serializer,
                                                        host.logger(), service.url("/"))),
          subject(client) {}

    std::shared_ptr<recording_response> response(std::string const& name) {
        return std::make_shared<recording_response>(answers, name);
    }
    std::string pp(int n) { return service.url("/pp/" + std::to_string(n)); }
    std::vector<std::string> fetched() {
        std::vector<std::string> paths;
        for (auto const& r : service.requests()) paths.push_back(r.path);
        return paths;
    }

    std::shared_ptr<event_log> answers = std::make_shared<event_log>();
    media_asset_peer service;
    std::shared_ptr<dramsey3_http_client> client;
    dramsey3_publishingpoint_atom_id_resolver subject;
};

TEST_F(resolver, known_ids_answer_at_once_and_fill_the_cache) {
    auto carried = entry_of({{pp(1), "urn:pp:1"}, {pp(2), "urn:pp:2"}});
    auto r1 = response("carried");
    subject.resolve(carried, r1);
    EXPECT_EQ(r1->entries, std::vector<availability_entry_ptr>{carried}) << "answered inside resolve";

    auto bare = entry_of({{pp(2), ""}, {pp(1), ""}});
    auto r2 = response("bare");
    subject.resolve(bare, r2);
    ASSERT_EQ(r2->entries.size(), 1u);
    EXPECT_EQ(ids_of(*bare), (std::vector<std::string>{"urn:pp:2", "urn:pp:1"}));

    auto nothing = entry_of({});
    auto r3 = response("nothing");
    subject.resolve(nothing, r3);
    EXPECT_EQ(r3->entries.size(), 1u);
    settle_a_while();
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(resolver, one_get_at_a_time_in_order_of_need_and_never_twice) {
    for (int n = 1; n <= 3; ++n) {
        service.publishing_point("/pp/" + std::to_string(n), "urn:pp:" + std::to_string(n));
        service.delay("/pp/" + std::to_string(n), 0.2);
    }
    auto a = entry_of({{pp(3), ""}, {pp(1), ""}});
    auto b = entry_of({{pp(1), ""}, {pp(2), ""}});
    auto c = entry_of({{pp(3), ""}});
    auto ra = response("a"), rb = response("b"), rc = response("c");
    subject.resolve(a, ra);
    subject.resolve(b, rb);
    subject.resolve(c, rc);
    EXPECT_EQ(ra->outcomes() + rb->outcomes() + rc->outcomes(), 0u);
    ASSERT_TRUE(settle_until([&] { return ra->outcomes() && rb->outcomes() && rc->outcomes(); }));
    EXPECT_EQ(fetched(), (std::vector<std::string>{"/pp/3", "/pp/1", "/pp/2"}));
    EXPECT_EQ(service.max_in_flight(), 1);
    // c waited only for /pp/3 and was answered first; a after /pp/1.
    EXPECT_EQ(answers->all(), (std::vector<std::string>{"c resolved", "a resolved", "b resolved"}));
    EXPECT_EQ(ids_of(*a), (std::vector<std::string>{"urn:pp:3", "urn:pp:1"}));
    EXPECT_EQ(ids_of(*b), (std::vector<std::string>{"urn:pp:1", "urn:pp:2"}));

    // Everything is cached now.
    auto d = entry_of({{pp(2), ""}, {pp(3), ""}, {pp(1), ""}});
    auto rd = response("d");
    subject.resolve(d, rd);
    EXPECT_EQ(rd->entries.size(), 1u);
    EXPECT_EQ(service.requests().size(), 3u);
}

TEST_F(resolver, two_waiting_for_one_uri_share_its_get_in_pending_order) {
    service.publishing_point("/pp/1", "urn:pp:1");
    service.delay("/pp/1", 0.2);
    auto first = entry_of({{pp(1), ""}});
    auto second = entry_of({{pp(1), ""}});
    auto r1 = response("first"), r2 = response("second");
    subject.resolve(first, r1);
    subject.resolve(second, r2);
    ASSERT_TRUE(settle_until([&] { return r1->outcomes() && r2->outcomes(); }));
    EXPECT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(answers->all(), (std::vector<std::string>{"first resolved", "second resolved"}));
}

TEST_F(resolver, a_failed_publishing_point_fails_every_entry_that_needs_it) {
    service.publishing_point("/pp/1", "urn:pp:1");
    service.delay("/pp/1", 0.2);
    auto both = entry_of({{pp(1), ""}, {pp(2), ""}});
    auto only_missing = entry_of({{pp(2), ""}});
    auto only_good = entry_of({{pp(1), ""}});
    auto r_both = response("both"), r_missing = response("missing"), r_good = response("good");
    subject.resolve(both, r_both);
    subject.resolve(only_missing, r_missing);
    subject.resolve(only_good, r_good);
    ASSERT_TRUE(settle_until([&] { return r_both->outcomes() && r_missing->outcomes() && r_good->outcomes(); }));
    std::string const text = "Failed to GET publishing point uri " + pp(2) + ". the response is 404 Not Found";
    EXPECT_EQ(r_both->failures, std::vector<std::string>{text}) << "although /pp/1 was resolved";
    EXPECT_EQ(r_missing->failures, std::vector<std::string>{text});
    EXPECT_EQ(r_good->entries.size(), 1u);
    // A failure is not cached: the next entry that needs it asks again.
    service.publishing_point("/pp/2", "urn:pp:2");
    auto again = entry_of({{pp(2), ""}, {pp(1), ""}});
    auto r_again = response("again");
    subject.resolve(again, r_again);
    ASSERT_TRUE(settle_until([&] { return r_again->outcomes() > 0; }));
    EXPECT_EQ(ids_of(*again), (std::vector<std::string>{"urn:pp:2", "urn:pp:1"}));
    EXPECT_EQ(fetched(), (std::vector<std::string>{"/pp/1", "/pp/2", "/pp/2"}));
}

TEST_F(resolver, a_withdrawn_resolution_still_fills_the_cache) {
    service.publishing_point("/pp/1", "urn:pp:1");
    service.delay("/pp/1", 0.2);
    auto withdrawn = entry_of({{pp(1), ""}});
    auto kept = entry_of({{pp(1), ""}});
    auto r_withdrawn = response("withdrawn"), r_kept = response("kept");
    auto handle = subject.resolve(withdrawn, r_withdrawn);
    subject.resolve(kept, r_kept);
    handle->dispose();
    handle->dispose();
    ASSERT_TRUE(settle_until([&] { return r_kept->outcomes() > 0; }));
    settle_a_while();
    EXPECT_EQ(r_withdrawn->outcomes(), 0u);
    auto later = entry_of({{pp(1), ""}});
    auto r_later = response("later");
    subject.resolve(later, r_later);
    EXPECT_EQ(r_later->entries.size(), 1u);
    EXPECT_EQ(service.requests().size(), 1u);
}

struct bad_answer_case {
    char const* name;
    std::string body; // served at /pp/1 with status 200 (empty: the CDATA id)
    std::string message;
};

class bad_answers : public resolver, public ::testing::WithParamInterface<bad_answer_case> {};

TEST_P(bad_answers, fail_with_the_parts_texts) {
    auto const& c = GetParam();
    if (c.body.empty())
        service.publishing_point("/pp/1", "urn:pp:1", true);
    else
        service.document("/pp/1", c.body);
    auto e = entry_of({{pp(1), ""}});
    auto r = response("r");
    subject.resolve(e, r);
    ASSERT_TRUE(settle_until([&] { return r->outcomes() > 0; }));
    EXPECT_EQ(r->failures, std::vector<std::string>{"Failed to GET publishing point uri " + pp(1) + ". " + c.message});
}

INSTANTIATE_TEST_SUITE_P(
    table, bad_answers,
    ::testing::Values(
        bad_answer_case{"cdata_id", "", "Parsing publishing point failed."},
        bad_answer_case{"not_xml", "<<<", "Parsing publishing point failed."},
        bad_answer_case{"no_atom_id", R"(<entry xmlns="http://www.w3.org/2005/Atom"><title/></entry>)",
                        "Parsing publishing point failed."},
        bad_answer_case{"id_in_another_namespace", R"(<entry xmlns="urn:x"><id>urn:pp:1</id></entry>)",
                        "Parsing publishing point failed."},
        bad_answer_case{"empty_id", R"(<entry xmlns="http://www.w3.org/2005/Atom"><id/></entry>)",
                        "Parsing publishing point failed."},
        bad_answer_case{"element_in_id", R"(<entry xmlns="http://www.w3.org/2005/Atom"><id><b/>x</id></entry>)",
                        "Parsing publishing point failed."}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(resolver, the_first_atom_id_is_taken_unchanged) {
    service.document("/pp/1", R"(<feed xmlns="http://www.w3.org/2005/Atom" xmlns:a="http://www.w3.org/2005/Atom">)"
                              R"(<title>t</title><a:id> urn:pp:1 </a:id><id>urn:later</id></feed>)");
    auto e = entry_of({{pp(1), ""}});
    auto r = response("r");
    subject.resolve(e, r);
    ASSERT_TRUE(settle_until([&] { return r->outcomes() > 0; }));
    EXPECT_EQ(ids_of(*e), std::vector<std::string>{" urn:pp:1 "});
}

TEST_F(resolver, unusable_uris_fail_during_resolve_or_on_the_wire) {
    std::string const bad = "http://127.0.0.1:12a/pp";
    std::string reason;
    try {
        kerrow::net::uri::parse(bad);
    } catch (kerrow::net::invalid_port_number_exception const& e) {
        reason = e.what();
    }
    auto e = entry_of({{bad, ""}});
    auto r = response("r");
    subject.resolve(e, r);
    EXPECT_EQ(r->failures, std::vector<std::string>{"Resolving publishing point failed for URLs " + bad + ". Reason: " +
                                                    reason});

    std::string const nobody = "http://127.0.0.1:" + std::to_string(kerrow::testing::free_port()) + "/pp";
    auto unreachable = entry_of({{nobody, ""}});
    auto r2 = response("r2");
    subject.resolve(unreachable, r2);
    ASSERT_TRUE(settle_until([&] { return r2->outcomes() > 0; }));
    ASSERT_EQ(r2->failures.size(), 1u);
    EXPECT_EQ(r2->failures[0].rfind("Failed to GET publishing point uri " + nobody + ". ", 0), 0u) << r2->failures[0];
}

TEST_F(resolver, a_thousand_entries_over_a_hundred_points_cost_a_hundred_gets) {
    for (int n = 0; n < 100; ++n) service.publishing_point("/pp/" + std::to_string(n), "urn:pp:" + std::to_string(n));
    std::vector<availability_entry_ptr> entries;
    std::vector<std::shared_ptr<recording_response>> responses;
    for (int i = 0; i < 1000; ++i) {
        entries.push_back(entry_of({{pp(i % 100), ""}, {pp((i * 7 + 3) % 100), ""}}));
        responses.push_back(response("e"));
        subject.resolve(entries.back(), responses.back());
    }
    ASSERT_TRUE(settle_until([&] {
        for (auto const& r : responses)
            if (!r->outcomes()) return false;
        return true;
    }));
    EXPECT_EQ(service.requests().size(), 100u);
    EXPECT_EQ(service.max_in_flight(), 1);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(responses[i]->entries.size(), 1u);
        EXPECT_EQ(ids_of(*entries[i]), (std::vector<std::string>{"urn:pp:" + std::to_string(i % 100),
                                                                  "urn:pp:" + std::to_string((i * 7 + 3) % 100)}));
    }
}

TEST_F(resolver, ending_the_resolver_cancels_its_get_and_tells_nobody) {
    service.publishing_point("/pp/1", "urn:pp:1");
    service.delay("/pp/1", 30);
    auto r = response("r");
    {
        dramsey3_publishingpoint_atom_id_resolver short_lived(client);
        short_lived.resolve(entry_of({{pp(1), ""}}), r);
        ASSERT_TRUE(settle_until([&] { return !service.requests().empty(); }));
    }
    settle_a_while();
    EXPECT_EQ(r->outcomes(), 0u);
}

class resolver_response : public host_test {};

TEST_F(resolver_response, observer_first_then_tracker_under_the_parts_names) {
    auto observer = std::make_shared<recording_observer>(events);
    auto entry = entry_of({});
    dramsey3_availability_entry_resolver_response response(observer, serializer, [this] { events->add("tracker"); });
    response.resolved(entry);
    response.resolve_failed("R");
    host.settle();
    EXPECT_EQ(events->all(),
              (std::vector<std::string>{"+serialize availability_entry_observer::availability_updated",
                                        "+Tracker callback",
                                        "+serialize availability_entry_observer::availability_updated",
                                        "+Tracker callback",
                                        "serialize availability_entry_observer::availability_updated",
                                        "observer updated", "Tracker callback", "tracker",
                                        "serialize availability_entry_observer::availability_updated",
                                        "observer failed R", "Tracker callback", "tracker"}));
    EXPECT_EQ(observer->updates.at(0), entry);
}

TEST_F(resolver_response, nothing_once_the_serializer_has_gone) {
    auto observer = std::make_shared<recording_observer>(events);
    dramsey3_availability_entry_resolver_response response(observer, serializer, [this] { events->add("tracker"); });
    serializer.reset();
    host.clear_log();
    response.resolved(entry_of({}));
    response.resolve_failed("R");
    host.settle();
    EXPECT_TRUE(events->all().empty());
    EXPECT_EQ(host.log(), "");
}

} // namespace
