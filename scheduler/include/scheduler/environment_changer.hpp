#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kerrow/log/logger.hpp"

namespace tollary {

// Removes from the process's PATH every directory that directly holds one of
// a set of files, logging each removal with the file's reason. Entries are
// separated by ':' here; empty entries (which name the current directory)
// and entries that do not exist are kept as they are. Only the running
// process and the processes it starts afterwards see the change.
class environment_changer {
public:
    explicit environment_changer(std::shared_ptr<kerrow::logger_base> logger);

    // Adding a name again replaces its reason.
    void add_library(std::string const& file_name, std::string const& reason);
    // Never throws for a missing PATH, unreadable entries or a refused update.
    void clean_path();

    // The value of PATH; std::runtime_error (empty text) when it is unset or
    // empty, after logging why.
    std::string read_path() const;
    void write_path(std::vector<std::string> const& entries) const;

private:
    std::map<std::string, std::string> libraries_;
    std::shared_ptr<kerrow::logger_base> logger_;
};

} // namespace tollary
