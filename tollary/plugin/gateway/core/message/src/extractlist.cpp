/*
 * Keeps named text values next to one tree node, and creates new lists behind a shared pointer.
 */
#include "plexogateway/extractlist.hpp"

namespace plexogateway {

extractlist_interface::~extractlist_interface() = default;

void extractlist_impl::add(std::string const& key, std::string const& value) { extracts_[key] = value; }

// An absent key reads as empty text, so callers cannot tell it from a key stored empty.
std::string extractlist_impl::get(std::string const& key) const {
    auto it = extracts_.find(key);
    return it == extracts_.end() ? std::string() : it->second;
}

tollary::trevo::node extractlist_impl::get_data() const { return data_; }

void extractlist_impl::set_data(tollary::trevo::node data) { data_ = std::move(data); }

extractlist_ptr make_extractlist() { return std::make_shared<extractlist_impl>(); }

} // namespace plexogateway
