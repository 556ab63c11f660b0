#include "webhall_core/router.hpp"

#include "webhall_core/root_resource.hpp"
#include "webhall_core/teapot_resource.hpp"

namespace tollary::plugin::webhall {

sequencer_lookup_factory::sequencer_lookup_factory(preview_configuration_ptr preview,
                                                   std::int64_t maximum_inline_content, kerrow::logger_ptr logger,
                                                   schedule::sequencer engine)
    : lookup_factory(std::move(logger)), engine_(std::move(engine)), preview_(std::move(preview)),
      maximum_inline_content_(maximum_inline_content) {}

kerrow::http::tree_item sequencer_lookup_factory::operator()(std::string const& type, attributes const& attrs) {
    using kerrow::http::mk_item;
    if (type == "root")
        return mk_item(new root_resource());
    if (type == "coffee")
        return mk_item(new teapot_resource(logger_));
    return lookup_factory::operator()(type, attrs);
}

trevo::document sequencer_lookup_base::get_document() const {
    schedule::sequencer engine = engine_.lock();
    if (!engine)
        throw kerrow::http::server_error("The engine is gone");
    return engine.element()->get_document();
}

void preview_server_dependant_lookup::async_lookup(std::string const& path,
                                                   kerrow::http::request::query_map const& query, callback cb) {
    preview_->when_ready(
        [this, path, query, cb = std::move(cb)]() {
            kerrow::http::resource_ptr found;
            try {
                found = lookup(path, query);
            } catch (kerrow::http::client_error const& e) {
                cb(nullptr, e);
                return;
            }
            cb(std::move(found), std::nullopt);
        },
        std::chrono::seconds(5));
}

} // namespace tollary::plugin::webhall
