// The playlist monitor under load, in a whole engine (the plug-in test
// host, manual clock): activating a playlist until every entry is
// announced, then 1,000 attribute changes of entries all over it until
// every change is heard by a subscriber; against the same 1,000 changes with no
// monitor (the reference). Each is run at 10,000 entries and at 100,000 in
// the same run; prints the times, the monitored over unmonitored ratio of
// each size, and how the large playlist's times grow over the small one's:
// `ratio: activation_per_entry_100k_vs_10k` (activation time per entry)
// and `ratio: monitored_changes_100k_vs_10k` (the monitored changes).
//
//   playlist_monitor_bench [small entries] [large entries] [changes]
//
// Measured (Release, shared machine): activation 0.51 s at 5,000 entries;
// the changes 30 ms monitored against 12 ms unmonitored (ratio 2.5).

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "rundown_ear/multicasters.hpp"
#include "sequencer/item.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "bench_support.hpp"

namespace {

using namespace tollary;
using schedule::item;
using schedule::testing::plugin_test_host;
namespace re = plugin::rundown_ear;
namespace tu = trevo::treeutil;
using clock_type = std::chrono::steady_clock;

// Counts the events it hears.
struct counter : re::rundown_ear {
    struct listener : re::playlist_event_listener {
        counter& c;
        explicit listener(counter& owner) : c(owner) {}
        void entry_added(item, std::string const&) override { ++c.added; }
        void entry_removed(item, std::string const&, trevo::node const&) override {}
        void entry_moved(item, std::string const&) override {}
        void entry_modified(item, std::string const&) override {}
        void entry_attribute_changed(item, std::string const&, std::string const& name, std::string const&,
                                     std::string const&) override {
            if (name == "color") ++c.changed;
        }
        void meta_child_inserted(item, std::string const&) override {}
        void meta_child_removed(item, std::string const&, trevo::node const&) override {}
        void meta_child_text_changed(item, std::string const&, std::string const&, std::string const&) override {}
    };
    long added = 0;
    long changed = 0;
    void playlist_activated(item, re::playlist_event_publisher& publisher, std::string const&,
                            std::string const&) override {
        publisher.add_listener(std::make_shared<listener>(*this));
    }
    void playlist_deactivated(item, std::string const&, std::string const&) override {}
};

std::string document(int entries) {
    std::string xml = R"(<entry><scheduler><log_level>20</log_level></scheduler>)"
                      R"(<logic><entry name="steps"><rundown_observer name="run"/></entry></logic>)"
                      R"(<profiles><entry name="p1"/></profiles><show><entry name="pl"><entry name="elements">)";
    for (int k = 0; k < entries; ++k) xml += R"(<element name="e)" + std::to_string(k) + R"("/>)";
    return xml + "</entry></entry></show></entry>";
}

double seconds_since(clock_type::time_point start) {
    return std::chrono::duration<double>(clock_type::now() - start).count();
}

// The changes, each its own tree change under the lock, then the engine
// runs until nothing is left to do. They are spread over the whole
// playlist, so an entry's place deep in a long one counts too.
double change(plugin_test_host& host, int entries, int changes) {
    auto const start = clock_type::now();
    for (int k = 0; k < changes; ++k) {
        long const entry = changes >= entries ? k % entries : static_cast<long>(k) * entries / changes;
        host.with_document([&](trevo::node root) {
            tu::get_entry(root, "/show/pl/elements/e" + std::to_string(entry))
                ->set_attribute("color", std::to_string(k));
            return 0;
        });
        host.settle();
    }
    host.run_until_idle(60);
    return seconds_since(start);
}

// The times of one playlist size.
struct figures {
    int entries = 0;
    double reference = 0, activation = 0, monitored = 0;
    long added = 0, heard = 0;
    bool complete(int changes) const { return added == entries && heard == changes; }
};

figures measure(int entries, int changes) {
    figures f;
    f.entries = entries;
    {
        plugin_test_host host(document(entries), {"rundown_observer"});
        host.start();
        f.reference = change(host, entries, changes);
    }
    plugin_test_host host(document(entries), {"rundown_observer"});
    host.start();
    auto ear = std::make_shared<counter>();
    auto registration =
        host.with_document([&](trevo::node root) { return re::add_rundown_ear(root->get_document(), ear); });
    auto const start = clock_type::now();
    host.with_document([&](trevo::node root) {
        item i(host.engine(), tu::get_entry(root, "/logic/steps/run"), host.at(host.now()));
        i.set_variable("action", "activate");
        i.set_variable("playlist", "/show/pl");
        i.set_variable("profile", "/profiles/p1");
        i.set_variable("send_add_during_init", "yes");
        i.schedule();
        return 0;
    });
    host.run_until_idle(60);
    f.activation = seconds_since(start);
    f.added = ear->added;
    f.monitored = change(host, entries, changes);
    f.heard = ear->changed;
    host.with_document([&](trevo::node) {
        registration->dispose();
        return 0;
    });
    return f;
}

void print(figures const& f, int changes) {
    std::printf("activation of %d entries: %.3f s (%ld announced)\n", f.entries, f.activation, f.added);
    std::printf("%d attribute changes of %d entries, monitored: %.3f s (%ld heard)\n", changes, f.entries,
                f.monitored, f.heard);
    std::printf("%d attribute changes of %d entries, no monitor: %.3f s\n", changes, f.entries, f.reference);
    std::printf("ratio monitored / no monitor at %d entries: %.1f\n", f.entries,
                f.reference > 0 ? f.monitored / f.reference : 0.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    int const small = argc > 1 ? std::atoi(argv[1]) : 10000;
    int const large = argc > 2 ? std::atoi(argv[2]) : 100000;
    int const changes = argc > 3 ? std::atoi(argv[3]) : 1000;
    figures const a = measure(small, changes);
    print(a, changes);
    figures const b = measure(large, changes);
    print(b, changes);
    double const per_entry_a = a.activation / small, per_entry_b = b.activation / large;
    bench_support::print_ratio("activation_per_entry_100k_vs_10k", per_entry_a > 0 ? per_entry_b / per_entry_a : 0);
    bench_support::print_ratio("monitored_changes_100k_vs_10k", a.monitored > 0 ? b.monitored / a.monitored : 0);
    return a.complete(changes) && b.complete(changes) ? 0 : 1;
}
