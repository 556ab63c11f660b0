#pragma once
// Prunes an asset's Atom entry off the engine thread: the element
// library's prune_asset_entry_xml runs on the event loop's thread pool,
// the result hops to the event loop (task "after ") and from there to the
// plug-in's task serializer (task "serialize pruning callback of asset
// xml"), where one of the two callbacks hears it. Every job carries its
// own copies, so neither the pruner nor its caller need outlive it.
// Results of several jobs arrive in the order their pool work finished.

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"

#include <functional>
#include <memory>
#include <string>

namespace tollary::plugin::dramsey3 {

class asset_entry_thread_pruner {
public:
    using callback = std::function<void(std::string const&)>;
    // Text in, pruned text out; asset_entry_pruning_error for what cannot
    // be pruned. Runs on a pool thread.
    using pruning = std::function<std::string(std::string const&)>;

    // The serializer is held weakly: with it gone a result is dropped
    // ("Cannot prune asset xml. The serializer was died.", level 20).
    // `prune_step` defaults to the element library's pruning.
    asset_entry_thread_pruner(std::shared_ptr<kerrow::asyncore> loop, kerrow::weak_task_serializer serializer,
                              kerrow::logger_ptr logger, pruning prune_step = nullptr);

    // Returns at once. Later, on the serializer, at most one of the two:
    // on_pruned with the pruned entry, or on_error with the pruning
    // error's text ("Got an invalid asset entry xml: " + the input, "Got
    // an non-xml value: " + the input). An empty callback is skipped.
    void prune(std::string const& xml, callback on_pruned, callback on_error);

private:
    std::shared_ptr<kerrow::asyncore> loop_;
    kerrow::weak_task_serializer serializer_;
    kerrow::logger_ptr logger_;
    pruning prune_step_;
};

} // namespace tollary::plugin::dramsey3
