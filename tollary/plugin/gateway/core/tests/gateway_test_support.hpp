/*
 * Gives a test its own gateway surroundings for as long as its stack objects live. Lines logged
 * through the installed service go by way of the line logger to the memory target, where a test
 * reads, counts and clears them. The handle is process-wide, so two registry_scope objects must
 * not overlap: the first one destroyed would clear the handle for the other.
 */
#pragma once

// A services registry installed as the process-wide handle, with the
// gateway logger over a memory target at level 100, and a document built
// from XML text.

#include <memory>
#include <string>
#include <string_view>

#include "kerrow/log/logger.hpp"
#include "plexogateway/logger.hpp"
#include "plexogateway/services.hpp"
#include "trevo/document.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/node.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/xml.hpp"

namespace gateway_test {

namespace trevo = tollary::trevo;

class registry_scope {
public:
    registry_scope() {
        local_->set_log_target(target_);
        plexogateway::services::set_handle(&registry_);
        plexogateway::services::add(plexogateway::log::logger::service_name,
                                    std::make_shared<plexogateway::log::logger>(local_));
    }
    // Runs before the members go, so services released with registry_ find no registry from their
    // destructors.
    ~registry_scope() { plexogateway::services::set_handle(nullptr); }
    registry_scope(registry_scope const&) = delete;
    registry_scope& operator=(registry_scope const&) = delete;

    std::string log() const { return target_->text(); }
    std::size_t count(std::string_view needle) const {
        std::string const text = log();
        std::size_t n = 0;
        // Resumes behind each hit, so hits do not overlap: "aa" counts once in "aaa". The needle
        // must not be empty, or the search would not advance.
        for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
        return n;
    }
    void clear() { target_->clear(); }
    std::shared_ptr<kerrow::line_logger> const& local() const { return local_; }
    std::shared_ptr<kerrow::memory_log_target> const& target() const { return target_; }

private:
    std::shared_ptr<kerrow::memory_log_target> target_ = std::make_shared<kerrow::memory_log_target>();
    std::shared_ptr<kerrow::line_logger> local_ = std::make_shared<kerrow::line_logger>("", 100);
    plexogateway::services registry_;
};

// A document whose root element is read from XML text.
class xml_document {
public:
    explicit xml_document(std::string const& xml) {
        trevo::document_lock lock(doc_);
        root_ = trevo::treeutil::xml_to_element(doc_, xml);
        doc_->insert_before(root_, trevo::node::null);
    }
    trevo::document const& doc() const { return doc_; }
    trevo::node const& root() const { return root_; }
    trevo::node at(std::string const& path) const {
        // The lock ends with this call and does not cover later reads of the returned node.
        trevo::document_lock lock(doc_);
        return trevo::treeutil::get_entry(root_, path);
    }

private:
    // Must stay declared above doc_, which is initialised from it.
    trevo::scoped_document scope_;
    trevo::document doc_ = scope_.document();
    trevo::node root_;
};

} // namespace gateway_test
