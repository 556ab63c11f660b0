#pragma once

#include <boost/core/noncopyable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "sequencer/item.hpp"
#include "trevo/node.hpp"

namespace tollary::schedule {

class filter;

// A text filter that a plug-in provides: it turns an item's element into
// text. Filter plug-ins derive from it and register a factory that wraps a
// new instance in a `filter` handle together with the handler entry.
class filter_impl : private boost::noncopyable {
public:
    filter_impl() = default;
    virtual std::string flatten(item i) = 0;
    // Work a flatten of `i` would do that can be done ahead, on the
    // engine's loop in pieces, so that the flatten itself is short: true
    // when it was started, and `done` is then called once, never within
    // this call (from the loop, under the document lock or not), when a
    // flatten would find it done or it was given up. False when there is
    // nothing to do ahead (`done` never called). Called under the document
    // lock.
    virtual bool ready_ahead(item i, std::function<void()> done);
    virtual ~filter_impl();

    // The handler entry the filter was made for.
    trevo::node settings() const { return settings_; }

private:
    friend class filter;
    trevo::node settings_;
};

// Handle of a filter; copies share the implementation.
class filter {
public:
    filter() noexcept = default;
    // Takes ownership of `impl` (made with new) and gives it `settings`.
    filter(filter_impl* impl, trevo::node const& settings);
    filter(filter const&) = default;
    filter& operator=(filter const&) = default;
    virtual ~filter();

    bool is_null() const noexcept { return !p_; }
    // The null node for the null handle.
    trevo::node settings() const;
    // The filter's text for the item; a filter that takes more than a
    // second is reported with its element and result. Not on the null
    // handle.
    std::string flatten(item i) const;
    // filter_impl::ready_ahead. Not on the null handle.
    bool ready_ahead(item i, std::function<void()> done) const;

private:
    std::shared_ptr<filter_impl> p_;
};

} // namespace tollary::schedule
