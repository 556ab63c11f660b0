/*
 * Takes directories that contain an unwanted file out of this process's PATH. File names are
 * registered with a reason first; clean_path then scans each PATH entry and writes the shortened
 * list back. Entries that are missing or can't be read are kept.
 */
#include "scheduler/environment_changer.hpp"

#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tollary {

namespace {
constexpr char path_separator = ':';
}

environment_changer::environment_changer(std::shared_ptr<kerrow::logger_base> logger) : logger_(std::move(logger)) {}

// Registering the same file name again replaces its reason.
void environment_changer::add_library(std::string const& file_name, std::string const& reason) {
    libraries_[file_name] = reason;
}

// An unset PATH and an empty one are treated alike. The exception carries no text because the
// message has been logged already; clean_path just returns on it.
std::string environment_changer::read_path() const {
    char const* value = std::getenv("PATH");
    if (!value || !*value) {
        if (logger_->should_log(20)) logger_->stream(20) << "Environment_changer: Could not get environment variable\n";
        throw std::runtime_error("");
    }
    return value;
}

void environment_changer::write_path(std::vector<std::string> const& entries) const {
    std::string value = boost::algorithm::join(entries, std::string(1, path_separator));
    if (::setenv("PATH", value.c_str(), 1) != 0 && logger_->should_log(20))
        logger_->stream(20) << "An error occured while trying "
                            << "to update environment variable"
                            << "\n";
}

void environment_changer::clean_path() {
    std::string value;
    try {
        value = read_path();
    } catch (std::runtime_error const&) {
        return;
    }
    std::vector<std::string> entries;
    // Adjacent separators aren't merged: "/a::/b" gives "/a", "" and "/b". The empty entry counts
    // as not found below and is kept, so joining restores it.
    boost::algorithm::split(entries, value, [](char c) { return c == path_separator; });
    if (libraries_.empty()) return;

    namespace fs = std::filesystem;
    auto report_unreadable = [&](std::string const& entry) {
        if (logger_->should_log(20)) logger_->stream(20) << "error reading path in environment: " << entry << "\n";
    };
    bool changed = false;
    for (auto it = entries.begin(); it != entries.end();) {
        fs::path dir(*it);
        std::error_code ec;
        fs::file_status status = fs::status(dir, ec);
        if (status.type() == fs::file_type::not_found || (ec && ec == std::errc::no_such_file_or_directory)) {
            ++it;
            continue;
        }
        if (ec) { // the entry itself cannot be examined: said, and kept
            report_unreadable(*it);
            ++it;
            continue;
        }
        fs::directory_iterator items(dir, ec);
        if (ec) {
            report_unreadable(*it);
            ++it;
            continue;
        }
        // Points into libraries_, which must not change while the scan runs.
        std::string const* reason = nullptr;
        for (fs::directory_iterator end; items != end && !ec; items.increment(ec)) {
            std::string name = items->path().filename().string();
            for (auto const& [file, why] : libraries_)
                if (name == file) {
                    reason = &why;
                    break;
                }
            if (reason) break;
        }
        // The scan broke off before a match, so the directory can't be judged. A match found
        // before an error still counts.
        if (!reason && ec) {
            report_unreadable(*it);
            ++it;
            continue;
        }
        if (!reason) {
            ++it;
            continue;
        }
        // The message must come before the erase, which invalidates `it`.
        if (logger_->should_log(20))
            logger_->stream(20) << "Removed " << *it << " from current running environment. "
                                << "Reason: " << *reason << "\n";
        // erase returns the following entry, so this branch must not advance the iterator again.
        it = entries.erase(it);
        changed = true;
    }
    if (changed) write_path(entries);
}

} // namespace tollary
