#pragma once

// The URL tree: resource types of the lookup tree turned into this
// plug-in's lookups and resources, and the bases of its lookups.

#include "kerrow/http/lookup.hpp"
#include "sequencer/sequencer.hpp"
#include "trevo/document.hpp"
#include "webhall_core/preview_configuration.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace tollary::plugin::webhall {

class sequencer_lookup_factory : public kerrow::http::lookup_factory {
public:
    sequencer_lookup_factory(preview_configuration_ptr preview, std::int64_t maximum_inline_content,
                             kerrow::logger_ptr logger, schedule::sequencer engine);
    // "root", "coffee", "fs_directory", "element_collection",
    // "element_resource", "hierarchy_collection", "ec_directory", "show",
    // "model_choice_collection", "mos", "inline_image", "actions", "app",
    // "debug", "running_collection", "settings", "default-templates",
    // "template_collection", "profile_collection", "output",
    // "element_schedules"; other types go to the base.
    kerrow::http::tree_item operator()(std::string const& type, attributes const& attrs) override;

private:
    kerrow::http::tree_item fs_directory(attributes const& attrs);
    // The small resources (choices, MOS, images, actions, apps, debug,
    // running collections); empty for other types.
    kerrow::http::tree_item small_resource(std::string const& type, attributes const& attrs,
                                           schedule::weak_sequencer const& weak);

    schedule::sequencer engine_;
    preview_configuration_ptr preview_;
    std::int64_t maximum_inline_content_;
};

// A lookup that answers at once, with a weak reference to the engine.
class sequencer_lookup_base : public kerrow::http::blocking_lookup {
public:
    sequencer_lookup_base(kerrow::logger_ptr logger, schedule::weak_sequencer engine)
        : engine_(std::move(engine)), logger_(std::move(logger)) {}

protected:
    // The engine's document; server_error when the engine is gone.
    trevo::document get_document() const;

    schedule::weak_sequencer engine_;
    kerrow::logger_ptr logger_;
};

// A lookup that answers once the preview server's URI templates are known
// (or after 5 s).
class preview_server_dependant_lookup : public kerrow::http::lookup_base {
public:
    preview_server_dependant_lookup(preview_configuration_ptr preview, schedule::weak_sequencer engine,
                                    kerrow::logger_ptr logger)
        : preview_(std::move(preview)), engine_(std::move(engine)), logger_(std::move(logger)) {}

    void async_lookup(std::string const& path, kerrow::http::request::query_map const& query,
                      callback cb) override;

protected:
    preview_configuration_ptr preview_;
    schedule::weak_sequencer engine_;
    kerrow::logger_ptr logger_;

private:
    // The lookup's life as the posted callbacks see it: a callback that
    // runs after the lookup tree went answers 503 instead.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

} // namespace tollary::plugin::webhall
