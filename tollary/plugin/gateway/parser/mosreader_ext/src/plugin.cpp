// bin/parser/mosreader_ext.par: the module's entry; the detached elements
// belong to the gateway's document.

#include "mosreader_ext.hpp"
#include "plexogateway/configurationmgr.hpp"

extern "C" __attribute__((visibility("default"))) plexogateway::parser_base* create_parser(
    plexogateway::properties_interface* properties) {
    tollary::trevo::document doc;
    if (auto c = plexogateway::configurationmgr::get()) doc = c->get_document();
    return new plexogateway::mosreader_ext(properties, doc);
}
