// The plan manager over recording plan documents and a recording playlist
// publisher: which pairs get a plan, under which keys, what their
// withdrawal and the manager's end do.

#include "tarsel_core/distribution_plan_manager.hpp"

#include "playlist_support.hpp"
#include "plan_support.hpp"

#include "trevo/treeutil/text.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tarsel_test;
using namespace tollary::plugin::dramsey3;
using tollary::schedule::item;
namespace re = tollary::plugin::rundown_ear;
namespace tu = tollary::trevo::treeutil;

// Notes its points and creations; keeps the observers (the entry
// managers) so the test can create their plans.
class recording_document : public distribution_plan_document {
public:
    recording_document(std::shared_ptr<event_log> log, std::vector<plan_collection_observer_ptr>& observers)
        : log_(std::move(log)), observers_(observers) {}
    void add_publishing_point(std::string const& uri) override { log_->add("point " + uri); }
    void create_entry(item, plan_collection_observer_ptr observer) override {
        log_->add("create");
        observers_.push_back(std::move(observer));
    }

private:
    std::shared_ptr<event_log> log_;
    std::vector<plan_collection_observer_ptr>& observers_;
};

class recording_publisher : public re::playlist_event_publisher {
public:
    explicit recording_publisher(std::shared_ptr<event_log> log) : log_(std::move(log)) {}
    std::shared_ptr<kerrow::disposable_interface> add_listener(std::shared_ptr<re::playlist_event_listener>) override {
        std::string const name = "listener " + std::to_string(++count_);
        log_->add("added " + name);
        return noted_disposable(log_, name);
    }

private:
    std::shared_ptr<event_log> log_;
    int count_ = 0;
};

class plan_manager : public playlist_test {
protected:
    ~plan_manager() override {
        locked([&] {
            manager.reset();
            observers.clear();
        });
    }
    void make(std::string const& media = "video") {
        locked([&] {
            auto handler = tu::get_entry(host.document().as_node(), settings_path);
            auto type = tu::get_entry(handler, "publish_media_type");
            if (!type) {
                type = handler->get_document()->create_element("publish_media_type");
                handler->insert_before(type, tollary::trevo::node());
            }
            tu::set_simple_text(type, media);
            manager = std::make_unique<distribution_plan_manager>(
                [this] { return std::make_shared<recording_document>(events, observers); }, settings, serializer,
                host.engine().shared_asyncore(), host.logger());
        });
    }
    void activate(std::string const& playlist, std::string const& profile) {
        locked([&] { manager->playlist_activated(context(), publisher, playlist, profile); });
    }
    void deactivate(std::string const& playlist, std::string const& profile) {
        locked([&] { manager->playlist_deactivated(context(), playlist, profile); });
    }
    // The nth entry manager's plan is created, named for its deletion.
    void create_plan(std::size_t n, std::string const& name) {
        auto plan = std::make_shared<fake_plan_entry>(events);
        plan->name = name;
        locked([&] { observers.at(n)->plan_entry_created(context(), plan); });
    }
    item context() { return host.engine().create_context(settings); }
    std::vector<std::string> lines_starting(std::string const& prefix) {
        std::vector<std::string> out;
        for (auto const& l : events->all())
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }

    recording_publisher publisher{events};
    std::vector<plan_collection_observer_ptr> observers;
    std::unique_ptr<distribution_plan_manager> manager;
};

TEST_F(plan_manager, media_types_are_checked_exactly) {
    for (std::string const bad : {"Video", "audio", "image "}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(make(bad), std::runtime_error);
    }
    make("image");
    EXPECT_EQ(manager->publish_media_type(), "image");
}

TEST_F(plan_manager, a_plan_names_the_profile_s_publishing_points_and_subscribes_its_manager) {
    make();
    activate(playlist_path, "/profiles/Solo");
    EXPECT_EQ(events->all(), (std::vector<std::string>{"point http://pp/1", "create", "added listener 1"}));
    ASSERT_EQ(manager->entry_managers().size(), 1u);
    EXPECT_EQ(manager->entry_managers().begin()->first, playlist_path + ":/profiles/Solo");
    EXPECT_TRUE(host.log_contains("Monitoring video media in playlist: " + playlist_path +
                                  ", given profile: /profiles/Solo for transfer to TARSEL.\n"));
    // Images: the image publishing points.
    events->clear();
    make("image");
    activate(playlist_path, profile_path);
    EXPECT_EQ(lines_starting("point"), (std::vector<std::string>{"point http://ipp/1"}));
}

TEST_F(plan_manager, two_profiles_are_two_pairs_and_the_end_withdraws_them_in_key_order) {
    make();
    activate(playlist_path, "/profiles/Solo");
    activate(playlist_path, "/profiles/Main");
    ASSERT_EQ(manager->entry_managers().size(), 2u);
    create_plan(0, "solo");
    create_plan(1, "main");
    deactivate(playlist_path, "/profiles/Solo");
    EXPECT_EQ(lines_starting("delete plan"), (std::vector<std::string>{"delete plan solo"}));
    EXPECT_EQ(events->count("disposed listener 1"), 1u);
    EXPECT_EQ(manager->entry_managers().size(), 1u);

    activate(playlist_path, "/profiles/Solo");
    create_plan(2, "solo again");
    events->clear();
    locked([&] { manager.reset(); });
    // "/show/pl:/profiles/Main" before "/show/pl:/profiles/Solo".
    EXPECT_EQ(lines_starting("delete plan"), (std::vector<std::string>{"delete plan main", "delete plan solo again"}));
    EXPECT_TRUE(host.log_contains("Distribution plan manager is destroyed."));
}

TEST_F(plan_manager, activating_a_monitored_pair_again_withdraws_the_earlier_manager) {
    make();
    activate(playlist_path, profile_path);
    create_plan(0, "first");
    activate(playlist_path, profile_path);
    EXPECT_EQ(lines_starting("delete plan"), (std::vector<std::string>{"delete plan first"}));
    EXPECT_EQ(events->count("disposed listener 1"), 1u);
    ASSERT_EQ(manager->entry_managers().size(), 1u);
    EXPECT_EQ(manager->entry_managers().begin()->second, observers.at(1));
}

TEST_F(plan_manager, refused_activations_leave_a_warning_and_no_pair) {
    make();
    activate(playlist_path, "/profiles/none/main");
    EXPECT_TRUE(manager->entry_managers().empty());
    EXPECT_FALSE(has_line_starting(events->all(), "create"));
    EXPECT_EQ(host.attribute(playlist_path + "/notifications/media/message", "severity"), "warning");
    EXPECT_NE(host.text(playlist_path + "/notifications/media/message")
                  .find("for profile \"main\". Reason: No asset storages defined, cannot initiate transfer of media."),
              std::string::npos);
    EXPECT_TRUE(host.log_contains("Will not monitor video media in playlist: " + playlist_path));
    deactivate(playlist_path, "/profiles/none/main");
    EXPECT_TRUE(host.log_contains("Distribution plan entry will not be deleted for: " + playlist_path));
}

} // namespace
