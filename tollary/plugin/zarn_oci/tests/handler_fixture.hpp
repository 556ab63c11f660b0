#pragma once

// A database handler of the plug-in's code, made by the test in the engine
// of a plug-in test host (no plug-in loaded), on a fresh element database:
// the test makes it, feeds it requests through the document's namespace
// manager and destroys it when it likes.

#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "trevo/document_lock.hpp"
#include "trevo/namespace_manager.hpp"
#include "trevo/path_prefix_listener.hpp"
#include "trevo/path_prefix_mapper.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/xml/xml_io.hpp"
#include "zarn_fixture.hpp"
#include "zarn_oci/db_handler.hpp"

namespace zarn_test {

class handler_fixture : public testing::TestWithParam<backend> {
protected:
    void TearDown() override {
        destroy();
        stop_host();
    }
    void stop_host() {
        if (!host) return;
        host->with_document([&](trevo::node) {
            host->document()->remove_document_listener(&paths);
            return 0;
        });
        host.reset();
    }
    bool pg() const { return GetParam() == backend::postgresql; }

    // The host over a document with the namespace entry "ns1" (name space
    // /ns) holding the children; nothing is made yet.
    void start(std::string const& children, std::string const& body = "") {
        stop_host();
        host.emplace(document({{"ns1", namespace_children(edb, "/ns", children)}}, "", body));
        // The path listeners of the program's document (the test host has none).
        host->with_document([&](trevo::node) {
            host->document()->set_component("path_prefix_mapper", std::make_shared<trevo::path_prefix_mapper>());
            host->document()->add_document_listener(&paths);
            return 0;
        });
        host->start();
    }
    // The handler of ns1, registered under /ns.
    tollary::plugin::db_handler& make() {
        host->with_document([&](trevo::node root) {
            trevo::node const entry = trevo::treeutil::get_entry(root, "/scheduler/ns1");
            auto const& engine = host->engine();
            handler = std::make_shared<tollary::plugin::db_handler>("/ns", entry, engine.shared_asyncore(),
                                                                    engine.get_task_serializer(),
                                                                    engine.get_logger(entry));
            host->document()->namespace_manager()->add_handler("/ns", handler);
            return 0;
        });
        return *handler;
    }
    // Unregisters and destroys the handler (the join of its fetch thread
    // is a task that the host runs).
    void destroy() {
        if (!handler) return;
        host->with_document([&](trevo::node) {
            host->document()->namespace_manager()->remove_handler("/ns");
            return 0;
        });
        handler.reset();
        host->settle();
    }
    bool ready() {
        return settle_until(*host, [&] { return handler->state() == tollary::plugin::db_handler_state::ready; });
    }
    std::string status() { return host->attribute("/scheduler/ns1", "status"); }
    // Asks the namespace manager for the path on behalf of a node below
    // /asking (made when missing); returns the node's path.
    std::string fetch(std::string const& uri, std::string const& asker) {
        host->with_document([&](trevo::node root) {
            trevo::node const n = trevo::treeutil::acquire_entry(root, "asking/" + asker);
            host->document()->async_fetch(uri, n);
            return 0;
        });
        return "/asking/" + asker;
    }
    std::string asker_status(std::string const& asker) { return host->attribute("/asking/" + asker, "status"); }
    // The namespace manager marks the asker "loading" at once; an answer
    // empties the status or sets an error.
    bool answered(std::string const& asker) {
        return settle_until(*host, [&] { return asker_status(asker) != "loading"; });
    }
    std::string xml(std::string const& path) {
        return host->with_document([&](trevo::node root) {
            trevo::node n = trevo::treeutil::get_entry(root, path);
            if (!n) return std::string();
            std::ostringstream out;
            trevo::write_compact_xml(n, out);
            return out.str();
        });
    }

    element_database edb{GetParam()};
    std::optional<library_folder> libs{std::in_place};
    std::optional<plugin_test_host> host;
    std::shared_ptr<tollary::plugin::db_handler> handler;
    trevo::path_prefix_listener paths;
};

} // namespace zarn_test
