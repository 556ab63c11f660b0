#pragma once

// Lookups turn a request path into the resource that answers it.

#include "kerrow/http/errors.hpp"
#include "kerrow/http/request.hpp"
#include "kerrow/http/resource.hpp"
#include "kerrow/log/logger.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kerrow::http {

class lookup_base {
public:
    // The resource (empty when none: 404) or the client error to answer.
    using callback = std::function<void(resource_ptr, std::optional<client_error>)>;

    virtual ~lookup_base();
    // The callback may run later and on another thread.
    virtual void async_lookup(std::string const& path, request::query_map const& query, callback cb) = 0;
    // Empty when the path names nothing; throws client_error.
    virtual resource_ptr lookup(std::string const& path, request::query_map const& query) = 0;
};

using lookup_ptr = std::shared_ptr<lookup_base>;

// A lookup that answers at once: `lookup`'s result or its client_error.
class blocking_lookup : public virtual lookup_base {
public:
    void async_lookup(std::string const& path, request::query_map const& query, callback cb) override;
};

// One mounted item of the lookup tree: a lookup or a resource.
struct tree_item {
    lookup_ptr lookup;
    resource_ptr resource;
    explicit operator bool() const noexcept { return lookup || resource; }
};

// Takes ownership.
tree_item mk_item(lookup_base* l);
tree_item mk_item(resource* r);

// Builds the items of the lookup tree by resource type.
class lookup_factory {
public:
    using attributes = std::map<std::string, std::string>;

    explicit lookup_factory(logger_ptr logger) : logger_(std::move(logger)) {}
    virtual ~lookup_factory();
    // Types no derived factory knows: logged at level 20, empty item.
    virtual tree_item operator()(std::string const& type, attributes const& attrs);

protected:
    logger_ptr logger_;
};

// The root of the lookup tree: items by mount path. The longest mount
// path that is a whole-segment prefix of the request path wins; a lookup
// gets the rest of the path ("/" + the remaining segments, with the
// request's trailing "/" when segments remain), a resource
// answers only its own path. Empty segments do not count ("//a" is "/a").
class mount_lookup : public lookup_base {
public:
    // Replaces an item mounted at the same path.
    void mount(std::string const& path, tree_item item);
    std::size_t size() const noexcept { return items_.size(); }

    void async_lookup(std::string const& path, request::query_map const& query, callback cb) override;
    resource_ptr lookup(std::string const& path, request::query_map const& query) override;

private:
    // The item and the rest of the path; nullptr when nothing is mounted.
    tree_item const* find(std::string const& path, std::string& rest) const;

    std::map<std::string, tree_item> items_; // by normalised mount path
};

} // namespace kerrow::http
