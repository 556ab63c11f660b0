#pragma once

// The namespace set-up of the zarn_oci handler: one database handler per
// `namespace` entry below /scheduler whose `dll_name` is "db_handler.nsh",
// added to the document's namespace manager under its `name_space`. The
// outcome is the `status` of the zarn_oci handler's own entry ("good", or
// "error" without the main or scheduler node); each namespace entry's own
// status is its handler's. On the engine thread, under the document lock.

#include <memory>
#include <string>
#include <vector>

#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/task_serializer.hpp"
#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"
#include "trevo/namespace_manager.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// The prefixes added, in order. An entry with an empty name_space is
// skipped; another dll_name, or a prefix that overlaps a registered one,
// is logged (level 20) and skipped. Other exceptions of a handler's
// construction pass.
std::vector<std::string> register_namespace_handlers(trevo::document const& doc, trevo::node const& handler_node,
                                                     std::shared_ptr<kerrow::asyncore> const& event_loop,
                                                     std::weak_ptr<kerrow::task_serializer> const& serializer,
                                                     kerrow::logger_ptr const& logger,
                                                     trevo::namespace_manager& manager);

void unregister_namespace_handlers(trevo::namespace_manager& manager, std::vector<std::string> const& prefixes);

} // namespace tollary::plugin
