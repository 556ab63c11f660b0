#pragma once

#include <memory>
#include <string>

#include "trevo/document.hpp"
#include "trevo/node.hpp"
#include "trevo/xml/persist_ostream.hpp"
#include "trevo/xml/subtree_location.hpp"

namespace kerrow {
class logger_base;
}

namespace tollary::trevo {

// Writes the location's subtree through the factory's default target, then
// each backing subtree met on the way (and those met inside them, in the
// order met) through the target its "backing" attribute names. Each file
// starts with the generated header comment (program version, process,
// user, host, time). A backing subtree without children, or without a file
// target ("transient"), leaves its file alone.
//
// Reads only the snapshot, so it runs on any thread without the document
// lock while the tree goes on changing. Failures of the default target
// leave as exceptions (std::runtime_error; trevo_io_error for files);
// a backing subtree that fails is reported on the standard error stream
// ("Failed to serialize TREVO path <path>\n  <reason>") and the others are
// still written.
void persist_to_xml(subtree_location const& location, ostream_factory& factory);

// Reads the document file f into a new detached element of `doc`, falling
// back to f.1 and then f.2 when f does not read. After reading f or f.1,
// that file is copied to f.2; starting on a copy, an f that is there but
// does not read is first moved to "f.unreadable-<UTC time>" (never over
// another file), which a level-20 line names, so a later start or write
// never meets it again; starting on f.1 or f.2 is logged as a warning
// (level 30). Without `write_copies` (a process that does not hold the document)
// nothing is written. None of the three readable: trevo_io_error "Failed
// to read XML document f". A null logger means the current one. Runs under
// the document lock.
node read_and_backup(std::string const& file, document doc, std::shared_ptr<kerrow::logger_base> logger,
                     bool write_copies = true);

} // namespace tollary::trevo
