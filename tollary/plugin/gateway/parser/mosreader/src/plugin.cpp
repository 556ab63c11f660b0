// bin/parser/mosreader.par: the module's entry.

#include "mosreader.hpp"

extern "C" __attribute__((visibility("default"))) plexogateway::parser_base* create_parser(
    plexogateway::properties_interface* properties) {
    // Null `properties` are accepted; nothing here keeps or frees the new object.
    return new plexogateway::mosreader(properties);
}
