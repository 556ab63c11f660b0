#pragma once

// "debug": at its own root a static inspector page; below it a page on the
// tree entry at the path with the progress of its playlist entry.

#include "cuecard/progress.hpp"
#include "kerrow/http/resource.hpp"
#include "trevo/node.hpp"
#include "webhall_core/router.hpp"

#include <memory>
#include <ostream>

namespace tollary::plugin::webhall {

class debug_lookup : public sequencer_lookup_base {
public:
    using sequencer_lookup_base::sequencer_lookup_base;
    ~debug_lookup() override;
    kerrow::http::resource_ptr lookup(std::string const& path, kerrow::http::request::query_map const& query) override;
};

class debug_resource : public kerrow::http::terminal_resource {
public:
    debug_resource(kerrow::logger_ptr logger, trevo::node n);
    ~debug_resource() override;
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override;

private:
    kerrow::logger_ptr logger_;
    trevo::node node_;
};

// "<ul><li>name (status/max)</li>...</ul>", or "No resources found.";
// names are escaped.
void write_progress_list(std::ostream& out, std::shared_ptr<cuecard::observable_progress_set const> const& set);
void write_debug_inspector_page(std::ostream& out);

} // namespace tollary::plugin::webhall
