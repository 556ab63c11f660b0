#pragma once

#include <map>
#include <memory>
#include <string>

#include "trevo/node.hpp"

namespace plexogateway {

// Named texts picked out of a message (who sent it, its type, ids) and one
// tree node. Shared between the messages built from it and the parser that
// filled it; no lock: filled before it is handed on, then only read.
class extractlist_interface {
public:
    virtual ~extractlist_interface();
    // Stores the value under the key, replacing an earlier one.
    virtual void add(std::string const& key, std::string const& value) = 0;
    // The value, or the empty text.
    virtual std::string get(std::string const& key) const = 0;
    virtual tollary::trevo::node get_data() const = 0;
    virtual void set_data(tollary::trevo::node data) = 0;
};

using extractlist_ptr = std::shared_ptr<extractlist_interface>;

class extractlist_impl : public extractlist_interface {
public:
    void add(std::string const& key, std::string const& value) override;
    std::string get(std::string const& key) const override;
    tollary::trevo::node get_data() const override;
    void set_data(tollary::trevo::node data) override;

private:
    std::map<std::string, std::string> extracts_;
    tollary::trevo::node data_;
};

// A new, empty list.
extractlist_ptr make_extractlist();

} // namespace plexogateway
