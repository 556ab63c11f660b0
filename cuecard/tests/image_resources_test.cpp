// What an entry's images need, by the document's image handlers.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../src/image_resources.hpp"
#include "cuecard/handler_resources.hpp"
#include "kerrow/core/body.hpp"
#include "kerrow/log/logger.hpp"
#include "test_document.hpp"

namespace tollary::cuecard {
namespace {

using testing::test_document;

// The staging test finds its publishing point by following names through this document: the
// execution group main in profile p has the entry m1, whose plexo entry names re1, and re1 carries
// the atom id img-atom. Renaming one of these breaks that chain.
std::string const xml = R"(<entry><scheduler>
      <entry name="re1" type="plexo"><entry name="host">r1</entry>
        <entry name="image_publishing_point_uri">http://img/1</entry><entry name="image_publishing_point_atom_id">img-atom</entry></entry>
    </scheduler>
    <profiles><entry name="p"><execution_groups><entry name="main">
      <entry name="m1"><entry name="plexo">re1</entry></entry></entry></execution_groups></entry></profiles>
    <show><entry name="pl"><entry name="elements"><element name="one"/></entry></entry></show></entry>)";

std::string const url = "http://host/pic.png";

class images : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so the logger exists before
    // context takes it. The log target is attached last, in the body, and the tests then read the
    // messages back from log.
    images() : d(xml), context(logger) { logger->set_log_target(log); }

    // The tests turn a handler on by the mere presence of a component under its name; the value 0
    // is never read here. Call this before make(), which works out the resources at once and
    // returns them as a finished value.
    void with_component(std::string const& name) {
        d.doc.as_node()->set_component(name, std::make_shared<kerrow::body_shell<int>>(0));
    }
    // Builds a new provider on each call, so one test can compare two channels over the same
    // document. The key of wanted is the image, its value the engines that need it.
    image_resources make(resource_targets const& wanted, std::string const& channel = "main") {
        auto provider = std::make_shared<get_resources_for_plexo_handlers>(d.at("/profiles/p"), d.doc, "/show/pl",
                                                                           logger);
        return image_resources(trevo::weak_node(d.at("/show/pl/elements/one")), wanted, provider, channel);
    }
    // Gathers into a set so that comparisons do not depend on the order of s. Two progresses with
    // the same name would collapse into one entry, so a test that cares about the count has to
    // check the size as well.
    static std::set<std::string> names(progress_set const& s) {
        std::set<std::string> out;
        for (auto const& p : s) out.insert(p->get_name());
        return out;
    }
    // Dereferences get_errors() without a null check, so each progress passed in must have an
    // error set, even if it is empty. A progress without errors leaves no trace in the result.
    static std::vector<std::string> errors(progress_set const& s) {
        std::vector<std::string> out;
        for (auto const& p : s)
            for (auto const& e : *p->get_errors()) out.push_back(*e);
        return out;
    }

    test_document d;
    std::shared_ptr<kerrow::memory_log_target> log = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> logger = std::make_shared<kerrow::line_logger>("test", 100);
    kerrow::scoped_logger_context context;
};

TEST_F(images, local_images_are_needed_on_their_engines) {
    auto const r = make({{"flags/a.png", {"/e/E1", "E2"}}, {"HTTP://upper/case.png", {"E2"}}});
    EXPECT_EQ(names(r.loaded_progresses),
              (std::set<std::string>{"flags/a.png@E1", "flags/a.png@E2", "HTTP://upper/case.png@E2"}));
    EXPECT_TRUE(r.available_progresses.empty());
    EXPECT_TRUE(r.image_urls.empty());
    EXPECT_TRUE(r.http_resources.empty());
}

TEST_F(images, both_handlers_are_a_conflict) {
    with_component("tarsel_image");
    with_component("assetpoll");
    // The conflict stops only the URL: it gets no loaded progress and one error under
    // availability, while the local image is still required on E1.
    auto const r = make({{"flags/a.png", {"E1"}}, {url, {"E1"}}});
    EXPECT_EQ(names(r.loaded_progresses), std::set<std::string>{"flags/a.png@E1"});
    EXPECT_EQ(errors(r.available_progresses),
              std::vector<std::string>{
                  "Found conflict configurations. Both tarsel actor for image and assetpoll actor are enabled."});
    EXPECT_TRUE(log->contains("Found conflict configurations for image availability monitoring."));
}

TEST_F(images, the_poller_watches_every_url) {
    with_component("assetpoll");
    // Availability is counted once per URL and loading once per engine. Two engines that want the
    // same URL therefore share one HTTP resource but give two loaded progresses.
    auto const r = make({{"flags/a.png", {"E1"}}, {url, {"/e/E1", "E2"}}});
    ASSERT_EQ(r.http_resources.size(), 1u);
    EXPECT_EQ((*r.http_resources.begin())->get_name(), url);
    EXPECT_EQ(names(r.available_progresses), std::set<std::string>{url});
    EXPECT_EQ(names(r.loaded_progresses), (std::set<std::string>{"flags/a.png@E1", url + "@E1", url + "@E2"}));
    EXPECT_EQ(r.image_urls, std::set<std::string>{url});
}

TEST_F(images, staging_on_the_channels_publishing_point) {
    with_component("tarsel_image");
    auto const r = make({{url, {"E1"}}});
    EXPECT_EQ(r.staging_resources.size(), 1u);
    // The availability progress is named after the atom id of the publishing point, not after the
    // engine E1 that asked for the image.
    EXPECT_EQ(names(r.available_progresses), std::set<std::string>{url + "@img-atom"});
    ASSERT_EQ(r.loaded_progresses.size(), 1u); // the staged image on re1
    EXPECT_EQ((*r.loaded_progresses.begin())->get_status(), status(0, false));

    // Only the channel differs from the call above. The profile has no execution group called
    // "other", so no publishing point is found, and the URL gets an error without a loaded
    // progress.
    auto const none = make({{url, {"E1"}}}, "other");
    EXPECT_TRUE(none.loaded_progresses.empty());
    EXPECT_EQ(errors(none.available_progresses),
              std::vector<std::string>{"No image publishing point configuration found. Please check your configuration."});
}

TEST_F(images, without_a_handler_the_url_is_still_needed_on_its_engines) {
    auto const r = make({{url, {"E1"}}});
    // Unlike the conflict case, a missing handler keeps the loaded progress for E1, next to the
    // error about availability.
    EXPECT_EQ(names(r.loaded_progresses), std::set<std::string>{url + "@E1"});
    EXPECT_EQ(errors(r.available_progresses),
              std::vector<std::string>{
                  "Neither tarsel actor for images nor assetpoll actor is enabled. Please check your configuration."});
    // The size is checked separately because errors() would not reveal a second progress that has
    // no errors.
    ASSERT_EQ(r.available_progresses.size(), 1u);
    EXPECT_EQ((*r.available_progresses.begin())->get_status(), status(0, false));
    EXPECT_TRUE(log->contains("No handler found to process image availability monitoring."));
}

TEST_F(images, an_invalid_port_is_logged_with_the_entry) {
    // With both components set, asking the handlers would put the conflict error into
    // available_progresses. The empty set below therefore shows that the bad port was caught
    // before that.
    with_component("tarsel_image");
    with_component("assetpoll");
    auto const r = make({{"http://host:port/a.png", {"E1"}}});
    EXPECT_TRUE(r.image_urls.empty());
    EXPECT_TRUE(r.available_progresses.empty()); // the handlers were not looked at
    EXPECT_TRUE(log->contains("Found an invalid image uri in the data tab field of /show/pl/elements/one ("));
}

TEST_F(images, an_entry_that_is_gone_needs_nothing) {
    trevo::weak_node gone;
    {
        // The element is never inserted into the tree, so this local variable is its last owner.
        // When the block ends the node goes away and the weak reference has nothing left to lock.
        trevo::node detached = d.doc->create_element("element");
        gone = detached;
    }
    // The null provider is harmless because the missing entry ends the work first. Even a.png, a
    // local image that would need no handler, is not counted.
    image_resources const r(gone, {{"a.png", {"E1"}}}, nullptr, "main");
    EXPECT_TRUE(r.loaded_progresses.empty());
}

} // namespace
} // namespace tollary::cuecard
