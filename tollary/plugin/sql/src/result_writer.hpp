#pragma once

// A statement's result into the tree, off the engine thread: the text is
// parsed as <resultset>text</resultset> in pieces under the document lock,
// giving the lock to waiting threads between pieces (trevo::lock_turns), so
// a result of hundreds of thousands of rows never holds the engine; the
// finished element then becomes the only child of the result entry.

#include <string>

#include "trevo/document.hpp"
#include "trevo/node.hpp"

namespace tollary::plugin {

// Why a result may not go to the entry at `path` below `element`, or empty
// when it may: the document, the root element and /scheduler are refused.
// Under the document lock.
std::string result_path_refusal(trevo::node const& element, std::string const& path);

// Takes the document lock itself (in turns); empty when the result was
// written, else why not (a refused path, text that is no XML). Nothing is
// changed then.
std::string write_result(trevo::document const& doc, trevo::node element, std::string const& path,
                         std::string const& text);

} // namespace tollary::plugin
