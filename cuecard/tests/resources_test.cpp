// Resources on engines, playout servers and HTTP, and their registries.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cuecard/resources.hpp"
#include "kerrow/net/uri.hpp"
#include "test_document.hpp"

namespace tollary::cuecard {
namespace {

using testing::test_document;

// The names main and main2 share a beginning, which lets a test show that engines are matched by
// their whole name.
std::string const xml = R"(<entry><engines><entry name="main"/><entry name="main2"/><entry name="other"/></engines>
  <show><entry name="el"/></show></entry>)";

struct recorder : progress_observer {
    // Writes the previous status, not the new one, and marks an operation in progress with "+".
    // "state 0+" therefore means that a progress at 0 and under way has just changed.
    void state_changed(observable_progress const&, status const& previous) override {
        events.push_back("state " + std::to_string(previous.value) + (previous.in_progress ? "+" : ""));
    }
    void errors_changed(observable_progress const&, error_set const& previous) override {
        events.push_back("errors " + std::to_string(previous.size()));
    }
    std::vector<std::string> events;
};

TEST(resource_on_engine_key, is_the_name_at_the_engine) {
    test_document d(xml);
    // The key uses the engine's name, not its path, so a node and a plain string lead to the same
    // text and thus to the same resource.
    EXPECT_EQ(resource_on_engine_key(d.at("/engines/main"), "scene_a").text(), "scene_a@main");
    EXPECT_EQ(resource_on_engine_key(std::string("main"), "scene_a").text(), "scene_a@main");
    EXPECT_EQ(static_cast<std::string>(resource_on_engine_key(std::string("e"), "x")), "x@e");
}

TEST(resource_on_engine, one_object_per_key_while_held) {
    test_document d(xml);
    auto engine = d.at("/engines/main");
    resource_on_engine_key const key(engine, "scene_a");
    auto first = acquire_resource_on_engine(engine, key);
    auto second = acquire_resource_on_engine_from_weak_map(d.doc, key);
    // Both ways of acquiring must meet in one object, or a state set through one of them would not
    // be seen through the other.
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->get_name(), "scene_a@main");
    EXPECT_EQ(get_resource_on_engine(engine, key), first);
    // Marks this object so that a fresh one can be told apart at the end of the test, where the
    // status is 0 again.
    first->set_state(resource_on_engine::loaded);

    std::weak_ptr<resource_on_engine> watch = first;
    first.reset();
    second.reset();
    EXPECT_FALSE(watch.expired()); // the engine's map still holds it
    // Takes away the engine's own reference. As first and second are already released, this was
    // the last owner and the object dies.
    reset_resource_on_engine(engine, key);
    reset_resource_on_engine(engine, key); // absent: nothing
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(get_resource_on_engine(engine, key), nullptr);
    auto third = acquire_resource_on_engine_from_weak_map(d.doc, key);
    EXPECT_EQ(third->get_status(), status(0, false));
}

TEST(resource_on_engine, states_and_their_announcements) {
    resource_on_engine r("x@e");
    recorder rec;
    auto reg = r.add_observer(&rec);
    EXPECT_FALSE(already_loaded_on_engine(nullptr));
    auto shared = std::make_shared<resource_on_engine>("y@e");
    EXPECT_FALSE(already_loaded_on_engine(shared));
    shared->set_state(resource_on_engine::loading);
    // Loading already counts as loaded, so a caller that asks this first does not start a second
    // load for the same resource.
    EXPECT_TRUE(already_loaded_on_engine(shared));
    shared->set_state(resource_on_engine::loaded);
    EXPECT_TRUE(already_loaded_on_engine(shared));
    EXPECT_EQ(shared->get_status(), status(1, false));
    // A value that is neither loading nor loaded reads as not loaded.
    shared->set_state(static_cast<resource_on_engine::state>(7));
    EXPECT_EQ(shared->get_status(), status(0, false));

    r.set_state(resource_on_engine::loading);
    r.set_state(resource_on_engine::loading);
    r.add_error("failed");
    r.set_state(resource_on_engine::loaded);
    // The events come from the first loading, the added error, and then two from reaching loaded,
    // which clears the error before it changes the state. The repeated loading adds none.
    EXPECT_EQ(rec.events, (std::vector<std::string>{"state 0", "errors 0", "errors 1", "state 0+"}));
    EXPECT_TRUE(r.get_errors()->empty());
}

TEST(resource_on_engine, reset_all_and_clear_errors_by_engine) {
    test_document d(xml);
    auto main = d.at("/engines/main");
    auto a = acquire_resource_on_engine(main, resource_on_engine_key(main, "a"));
    auto b = acquire_resource_on_engine(main, resource_on_engine_key(main, "b"));
    a->set_state(resource_on_engine::loaded);
    recorder rec;
    auto reg_a = a->add_observer(&rec), reg_b = b->add_observer(&rec);
    // The objects are put back to not loaded as well as dropped from the engine's map. Whoever
    // still holds a or b, as this test does, learns of the reset through its observers.
    reset_all_resources_on_engine(main);
    EXPECT_EQ(rec.events, std::vector<std::string>{"state 1"}); // b already was not loaded
    EXPECT_EQ(get_resource_on_engine(main, resource_on_engine_key(main, "a")), nullptr);
    EXPECT_EQ(get_resource_on_engine(main, resource_on_engine_key(main, "b")), nullptr);

    std::vector<std::shared_ptr<resource_on_engine>> held;
    for (std::string key : {"x@main", "x@main2", "x@other", "x@sub@main"}) {
        // Cuts at the first "@", so "x@sub@main" gives the engine name "sub@main" and the key text
        // comes out unchanged. The vector keeps the objects alive, because a weak map does not.
        held.push_back(acquire_resource_on_engine_from_weak_map(d.doc, resource_on_engine_key(
                                                                           key.substr(key.find('@') + 1), "x")));
        held.back()->add_error("e");
    }
    clear_loaded_errors_for_all_resources_on_engine(main);
    EXPECT_TRUE(held[0]->get_errors()->empty());
    EXPECT_FALSE(held[1]->get_errors()->empty());
    EXPECT_FALSE(held[2]->get_errors()->empty());
    // The match is on the end of the key, "@main": x@sub@main is cleared too, while x@main2 keeps
    // its error.
    EXPECT_TRUE(held[3]->get_errors()->empty());
}

TEST(playout_server_resources, clips_and_images_per_element_node) {
    test_document d(xml);
    auto el = d.at("/show/el");
    device_identifier const dev("dev1");
    EXPECT_EQ(get_video_asset(el, dev, media_identifier("clip")), nullptr);
    // Even a lookup that finds nothing creates the registry component on the node, so reading is
    // not free of side effects on the document.
    EXPECT_NE(el->get_component("video_asset_map"), nullptr); // the empty registry stays

    auto clip = acquire_video_asset(el, dev, media_identifier("clip"));
    EXPECT_EQ(clip->get_name(), "clip@dev1");
    EXPECT_EQ(acquire_video_asset(el, dev, media_identifier("clip")), clip);
    EXPECT_EQ(get_video_asset(el, dev, media_identifier("clip")), clip);
    recorder rec;
    auto reg = clip->add_observer(&rec);
    clip->set_status(status(100, false));
    // Setting an equal status again is silent, which is why a single event is expected.
    clip->set_status(status(100, false));
    EXPECT_EQ(rec.events, std::vector<std::string>{"state 0"});
    clip->set_clip_name("CLIP1");
    EXPECT_EQ(clip->get_clip_name(), "CLIP1");

    auto image = acquire_image_asset(el, dev, "http://h/a.png");
    EXPECT_EQ(image->get_name(), "http://h/a.png@dev1");
    EXPECT_EQ(image->get_source_uri(), "http://h/a.png");
    EXPECT_EQ(get_image_asset(el, dev, "http://h/a.png"), image);

    EXPECT_THROW(device_identifier(""), empty_identifier);
    EXPECT_THROW(media_identifier(""), empty_identifier);
    try {
        // Caught through the base type invalid_identifier, so code that handles this base also
        // covers empty identifiers. The text is the name of the derived error.
        media_identifier m("");
    } catch (invalid_identifier const& e) {
        EXPECT_STREQ(e.what(), "empty_identifier");
    }
    auto text = d.doc->create_text_node("t");
    // The registry lives as a component on an element; a text node cannot carry it, and the call
    // throws instead of returning null.
    EXPECT_THROW(acquire_video_asset(text, dev, media_identifier("clip")), trevo::wrong_node_type);
}

TEST(image_on_playout_server, staged_sets_follow_the_image_identifier) {
    test_document d(xml);
    image_on_playout_server image("img@dev", "http://h/a.png");
    auto a = image.acquire_staged_image_on_engine("a");
    EXPECT_EQ(image.acquire_staged_image_on_engine("a"), a);
    EXPECT_EQ(a->get_status(), status(0, false));
    // The maximum is 1 even before there is a member, unlike a plain set, whose maximum would be
    // 0. A range_adapter would read 0 of 0 as complete, so an image not yet staged would look
    // ready.
    EXPECT_EQ(a->max(), 1);
    auto b = image.acquire_staged_image_on_engine("b");

    // An empty identifier stays empty and gets no prefix, whereas "42" becomes "IMAGE*42".
    image.set_image_identifier(d.doc, "");
    EXPECT_EQ(image.get_image_identifier(), "");
    image.set_image_identifier(d.doc, "42");
    EXPECT_EQ(image.get_image_identifier(), "IMAGE*42");
    // The sets a and b were handed out before the identifier was known and are filled when it is
    // set. This call gets the very object that a now holds, so marking it loaded shows up in a.
    auto on_a = acquire_resource_on_engine_from_weak_map(d.doc, resource_on_engine_key(std::string("a"), "IMAGE*42"));
    on_a->set_state(resource_on_engine::loaded);
    EXPECT_EQ(a->get_status(), status(1, false));
    auto const& members = std::static_pointer_cast<observable_progress_set>(b)->get_observed_resources();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ((*members.begin())->get_name(), "IMAGE*42@b");
}

TEST(http_resource, availability_and_registry) {
    test_document d(xml);
    auto r = acquire_http_resource(d.doc, "http://host:8080/a.png");
    EXPECT_EQ(acquire_http_resource(d.doc, "http://host:8080/a.png"), r);
    // A new resource reads as in progress at 0 of 100 until an availability has been reported.
    EXPECT_EQ(r->get_status(), status(0, true));
    EXPECT_EQ(r->max(), 100);
    EXPECT_EQ(r->get_uri().port, 8080);
    recorder rec;
    auto reg = r->add_observer(&rec);
    r->set_availability(true);
    // The second report brings no news and no event.
    r->set_availability(true);
    EXPECT_EQ(rec.events, std::vector<std::string>{"state 0+"});
    EXPECT_EQ(r->get_status(), status(100, false));

    // The port must be a number. Here the exception reaches the caller, while image_resources logs
    // such a URL and leaves it out.
    EXPECT_THROW(acquire_http_resource(d.doc, "http://host:x/a.png"), kerrow::net::invalid_port_number_exception);
}

} // namespace
} // namespace tollary::cuecard
