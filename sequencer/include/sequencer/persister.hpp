#pragma once

#include <string>

namespace tollary::schedule {

// Writes subtrees of the document back to files, away from the engine
// thread. Callers hold the document lock.
class persister {
public:
    persister() = default;
    persister(persister const&) = default;
    persister& operator=(persister const&) = default;
    virtual ~persister();

    // A batched write of the subtree at `path` into `file`.
    virtual void persist(std::string const& path, std::string const& file) = 0;
    // A write at the next opportunity.
    virtual void persist_now(std::string const& path, std::string const& file) = 0;
};

} // namespace tollary::schedule
