/*
 * Sets the same value three times through the host's engine, with the sizes behind `door` forcing
 * a different path, and collects the results for comparison. The middle run lets `change` alter
 * the document while the value is being worked on; the runs before and after it have no such hook.
 * The sizes are shared state, so they are saved first and put back at the end.
 */
#include "sequencer/testing/set_around_a_change.hpp"

#include <cstddef>
#include <limits>

#include "sequencer/off_loop.hpp"

namespace tollary::schedule::testing {

namespace {

// The entry NAME: the set into /out/NAME and the one behind it into
// /out/NAME_behind; both run, and the value is read.
std::string set_once(plugin_test_host& host, std::string const& name, std::string const& value_xml) {
    trevo::node const entry =
        host.insert("/runs", "<entry name=\"" + name + "\"><set><path>/out/" + name + "</path><value>" + value_xml +
                                 "</value></set><set><path>/out/" + name + "_behind</path><value><ref>/out/" + name +
                                 "</ref></value></set></entry>");
    // Scheduling is done inside the document callback, one second past the host's present moment,
    // and the queue is then run until idle before the result is read.
    host.with_document([&](trevo::node const&) {
        host.engine().schedule_children(entry, host.at(host.now() + 1));
        return 0;
    });
    host.run_until_idle();
    return host.text("/out/" + name);
}

} // namespace

values_around_a_change set_around_a_change(plugin_test_host& host, std::string const& door,
                                           std::string const& value_xml,
                                           std::function<void(trevo::node const& root)> const& change) {
    off_loop_sizes& sizes = off_loop_sizes_of(door);
    off_loop_sizes const saved = sizes;
    values_around_a_change v;

    // Flattened before `change` can run, so this shows the value as the unchanged document gives
    // it.
    trevo::node const value = host.insert("/runs", "<value>" + value_xml + "</value>");
    v.flattened = host.with_document(
        [&](trevo::node const&) { return host.engine().create_context(value).flatten_children(value); });
    sizes.at_least = std::numeric_limits<std::size_t>::max();
    sizes.meanwhile = nullptr;
    v.one_piece = set_once(host, "one_piece", value_xml);

    sizes.at_least = 0;
    // The hook captures `v` and `change` by reference, so it has to be cleared before this
    // function returns.
    sizes.meanwhile = [&] {
        // Counted under the lock, before the engine can see the change.
        host.with_document([&](trevo::node const& root) {
            ++v.changes;
            change(root);
            return 0;
        });
    };
    v.off_loop = set_once(host, "off_loop", value_xml);
    v.behind = host.text("/out/off_loop_behind");

    sizes.at_least = std::numeric_limits<std::size_t>::max();
    sizes.meanwhile = nullptr;
    v.changed = set_once(host, "changed", value_xml);
    sizes = saved;
    return v;
}

} // namespace tollary::schedule::testing
