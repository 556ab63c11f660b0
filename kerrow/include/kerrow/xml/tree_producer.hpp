#pragma once

namespace kerrow::xml {

// Base of everything that emits XML events into a tree_consumer (the
// parser, the document tree's traversals).
class tree_producer {
public:
    virtual ~tree_producer();
};

} // namespace kerrow::xml
