#pragma once

// The plug-in "markupio": one name for both directions between XML text
// and the document.
//
// As an actor, the element's XML text (its child entry `xml` flattened,
// else the whole element flattened) is parsed and placed at `path` (else
// the attribute `entry`), relative to the element and created when
// missing; `ref` chooses the place (treeutil::insert_xml). A text of more
// than `import_pieces.at_once` bytes is parsed on the engine's thread
// pool, the item waiting in its place in the pre queue meanwhile; then it
// is placed in one insertion at the place found again, and what it
// replaced is let go of in pieces.
//
// As a filter, the element's text (or a varnode reference) names an entry
// whose subtree becomes the result as XML; a missing entry gives the
// `default` of the element, then of the handler entry.

#include "kerrow/async/run_in_pieces.hpp"
#include "sequencer/plugin_skeleton.hpp"

namespace tollary::plugin::markupio {

// The import's pieces: `at_once` is the length of XML text up to which it
// is parsed on the loop at once; `between` runs after the piece that sent
// the parse to the pool, before the one that places its element.
inline kerrow::piece_sizes import_pieces{.at_once = 32 * 1024};

// The module's steps (the actor and filter "markupio", their handler
// entries).
plugin_definition const& markupio_plugin();

} // namespace tollary::plugin::markupio
