#pragma once

// Import of a videowall preset scene's model document (from the graphics
// asset store) into a show: a scene info, a scene selector and a master
// template, each named by the scene UUID, created or updated in place;
// the elements that use the master template are then re-checked against
// the presets the model offers. Call it under the document lock.

#include <memory>
#include <stdexcept>
#include <string>

#include "kerrow/log/logger.hpp"
#include "trevo/document.hpp"

namespace tollary::plugin::fenmoor_client {

class scene_import_error : public std::runtime_error {
public:
    scene_import_error(std::string const& message, int invalid_model)
        : std::runtime_error(message), invalid_model(invalid_model) {}
    ~scene_import_error() override;

    // 1: the model document is unusable; 0: the tree lacks what the import
    // needs.
    int invalid_model;
};

// The master template's path: <show>/mastertemplates/<uuid>.
std::string import_scene_model(std::string const& scene_uuid, std::string const& show_path,
                               std::string const& model_xml, trevo::document const& doc,
                               std::shared_ptr<kerrow::logger_base> const& logger);

} // namespace tollary::plugin::fenmoor_client
