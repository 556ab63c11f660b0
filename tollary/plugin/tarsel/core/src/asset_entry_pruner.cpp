/*
 * Prunes an asset entry's XML on a pool thread and reports the outcome through one of two
 * callbacks on the task serializer. The text passes from prune to the pool job, then to the event
 * loop, and from there as a task to the serializer. Each step works on its own copies and none
 * refers back to the pruner, so the pruner may be destroyed while a job is still running.
 */
#include "tarsel_core/asset_entry_pruner.hpp"

#include "element_library/asset_entry_pruning.hpp"

#include "kerrow/async/run_in_thread_pool.hpp"

namespace tollary::plugin::dramsey3 {

namespace {

using tollary::plugin::util::asset_entry_pruning::asset_entry_pruning_error;

// One job's result: failed when `error` is not empty (then `xml` is the
// input unpruned).
struct pruned_xml {
    // On success the pruned text; the success callback receives nothing else.
    std::string xml;
    std::string error;
};

// On the serializer: the callback the result selects, when it is set.
struct dispatch_pruned_xml {
    // Either callback may be empty, and the result is then dropped silently.
    asset_entry_thread_pruner::callback on_pruned;
    asset_entry_thread_pruner::callback on_error;

    void operator()(pruned_xml const& result) const {
        if (!result.error.empty()) {
            if (on_error) on_error(result.error);
        } else if (on_pruned) {
            on_pruned(result.xml);
        }
    }
};

// On a pool thread; only its own copy of the text.
pruned_xml prune_to_pruned_xml(asset_entry_thread_pruner::pruning const& prune_step, std::string const& xml) {
    // A pruning error becomes data here so that it can travel to the serializer; other exceptions
    // are not caught.
    pruned_xml result;
    try {
        result.xml = prune_step(xml);
    } catch (asset_entry_pruning_error const& e) {
        result.xml = xml;
        result.error = e.what();
    }
    return result;
}

// On the event loop's thread.
void hand_back_pruned_xml(kerrow::weak_task_serializer const& weak, dispatch_pruned_xml const& dispatcher,
                          pruned_xml result, kerrow::logger_ptr const& logger) {
    // The serializer is held weakly, so it can disappear while the job runs. In that case neither
    // callback is called.
    auto serializer = weak.lock();
    if (!serializer) {
        if (logger->should_log(20)) logger->stream(20) << "Cannot prune asset xml. The serializer was died." << "\n";
        return;
    }
    serializer->add_task([dispatcher, result = std::move(result)] { dispatcher(result); },
                         "serialize pruning callback of asset xml");
}

} // namespace

// An empty prune_step selects the library's own pruning; passing another one replaces it for all
// jobs of this pruner.
asset_entry_thread_pruner::asset_entry_thread_pruner(std::shared_ptr<kerrow::asyncore> loop,
                                                     kerrow::weak_task_serializer serializer,
                                                     kerrow::logger_ptr logger, pruning prune_step)
    : loop_(std::move(loop)), serializer_(std::move(serializer)), logger_(std::move(logger)),
      prune_step_(prune_step ? std::move(prune_step) : pruning(util::asset_entry_pruning::prune_asset_entry_xml)) {}

void asset_entry_thread_pruner::prune(std::string const& xml, callback on_pruned, callback on_error) {
    dispatch_pruned_xml dispatcher{std::move(on_pruned), std::move(on_error)};
    kerrow::run_in_thread_pool<pruned_xml>(
        loop_, [prune_step = prune_step_, xml] { return prune_to_pruned_xml(prune_step, xml); },
        [serializer = serializer_, dispatcher = std::move(dispatcher), logger = logger_](pruned_xml result) {
            hand_back_pruned_xml(serializer, dispatcher, std::move(result), logger);
        },
        "");
}

} // namespace tollary::plugin::dramsey3
