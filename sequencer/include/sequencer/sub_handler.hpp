#pragma once

#include <memory>
#include <string>

#include "kerrow/core/disposable.hpp"
#include "sequencer/sequencer.hpp"

namespace tollary::schedule {

// An actor published in the engine's actor cache under a sub-handler name
// (sequencer::publish_sub_handler). Disposing it, or dropping its last
// handle, takes the name out of the cache again. It does not keep the
// engine alive and must be gone before the engine is.
class disposable_sub_handler : public kerrow::disposable_interface {
public:
    disposable_sub_handler(weak_sequencer engine, std::string name);
    disposable_sub_handler(disposable_sub_handler const&) = delete;
    disposable_sub_handler& operator=(disposable_sub_handler const&) = delete;

    void dispose() override;
    ~disposable_sub_handler() override;

private:
    weak_sequencer engine_;
    std::string name_;
    bool disposed_ = false;
};

using subhandler_ptr = std::shared_ptr<disposable_sub_handler>;

} // namespace tollary::schedule
