#pragma once

// The tree meeting a failure under a lookup, for the tests of what walks
// it: while the object lives, the first read of a backing file (an element
// with backing="file:///..." and no children yet, which a path walk loads
// when it looks for a child of it) throws what `raise` throws; later reads
// give what `then` makes: unless given, an empty entry named after the
// file ("lists.xml": "lists"), which takes the stored element's place.
// Any thread.

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/loaders.hpp"

namespace trevo_test {

class failing_backing_file {
public:
    using maker = std::function<tollary::trevo::node(tollary::trevo::document const&)>;

    explicit failing_backing_file(std::function<void()> raise, maker then = {})
        : previous_(tollary::trevo::treeutil::set_backing_file_reader(
              [raise = std::move(raise), then = std::move(then), first = std::make_shared<std::atomic<bool>>(true)](
                  std::string const& file, tollary::trevo::document doc,
                  std::shared_ptr<kerrow::logger_base> const&) -> tollary::trevo::node {
                  if (first->exchange(false)) raise();
                  if (then) return then(doc);
                  tollary::trevo::node const empty = doc->create_element("entry");
                  empty->set_attribute("name", std::filesystem::path(file).stem().string());
                  return empty;
              })) {}
    ~failing_backing_file() { tollary::trevo::treeutil::set_backing_file_reader(std::move(previous_)); }
    failing_backing_file(failing_backing_file const&) = delete;
    failing_backing_file& operator=(failing_backing_file const&) = delete;

private:
    tollary::trevo::treeutil::backing_file_reader previous_;
};

} // namespace trevo_test
