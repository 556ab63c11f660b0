#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "plexogateway/parser_base.hpp"
#include "plexogateway/properties.hpp"
#include "plexogateway/services.hpp"

namespace plexogateway {

// Parser factories by type ("plexogateway::parser::parsermgr"). Filled
// during the gateway's start, before any connection exists, then only
// read (no lock).
class parsermgr : public service {
public:
    static constexpr char const* service_name = "plexogateway::parser::parsermgr";
    using factory = std::function<parser_base*(properties_interface*)>;

    ~parsermgr() override;

    static std::shared_ptr<parsermgr> get();

    // The first installation of a type stays; a later one is dropped.
    void install_parser(std::string const& type, factory make, std::shared_ptr<properties_interface> properties);
    // A new parser of the type; empty (with an error trace) for a type not
    // installed, and empty when the factory gives none.
    std::shared_ptr<parser_base> create_parser(std::string const& type) const;

private:
    struct installation {
        factory make;
        std::shared_ptr<properties_interface> properties;
    };
    std::map<std::string, installation> parsers_;
};

} // namespace plexogateway
