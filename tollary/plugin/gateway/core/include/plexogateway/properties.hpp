#pragma once

#include <map>
#include <memory>
#include <string>

namespace plexogateway {

// Key/value texts handed to plug-ins and parsers: filled before they are
// handed out, then only read (no lock).
class properties_interface {
public:
    virtual ~properties_interface() = default;
    // Stores the value under the key, replacing an earlier one.
    virtual void set(std::string const& key, std::string const& value) = 0;
    // The value, or the empty text.
    virtual std::string get(std::string const& key) const = 0;
};

class properties_impl : public properties_interface {
public:
    void set(std::string const& key, std::string const& value) override { values_[key] = value; }
    std::string get(std::string const& key) const override {
        auto it = values_.find(key);
        return it == values_.end() ? std::string() : it->second;
    }

private:
    std::map<std::string, std::string> values_;
};

inline std::shared_ptr<properties_impl> make_properties() { return std::make_shared<properties_impl>(); }

} // namespace plexogateway
