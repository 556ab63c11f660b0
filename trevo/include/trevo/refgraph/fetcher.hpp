#pragma once

#include <set>
#include <string>

#include "trevo/node.hpp"

namespace tollary::trevo::refgraph {

// Obtains the content a pending reference names. The reference graph calls
// `fetch` when a valid reference has no target and `cancel` once the
// reference no longer needs it (resolved, invalid, re-pointed, forgotten,
// or the graph going away): every fetch (uri, ref) is followed by exactly
// one cancel (uri, ref). Both are called from the graph's flush, under the
// document lock, and must not wait for the content: the graph learns of it
// only through the document's change events.
class fetcher {
public:
    fetcher() = default;
    fetcher(fetcher const&) = default;
    fetcher& operator=(fetcher const&) = default;
    virtual ~fetcher();

    // `uri` is the reference's path text exactly as written.
    virtual void fetch(std::string const& uri, node const& ref) = 0;
    virtual void cancel(std::string const& uri, node const& ref) = 0;
};

// Loads what the tree can load by itself (tree files of /logic,
// /transitions, /config, /system and /state, and backing files) through
// the path walk; anything else goes to the document's namespace manager
// (async_fetch), and only those requests are cancelled there.
class default_fetcher : public fetcher {
public:
    void fetch(std::string const& uri, node const& ref) override;
    void cancel(std::string const& uri, node const& ref) override;

private:
    // References handed to the namespace manager.
    std::set<node> asked_;
};

} // namespace tollary::trevo::refgraph
