// DELETE of an element or a group after its entity tag, made in pieces on
// the loop (or at once): the request's precondition must hold for the
// state the removal is made on, and the removal acts on what the request's
// path names then. The tree changes between the tag's start and the
// DELETE, as a second client's request between two pieces would.

#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/hierarchy_collection_resources.hpp"

#include "element_test_support.hpp"

#include "element_library/errors.hpp"
#include "element_library/path_lookup.hpp"
#include "kerrow/async/asyncore.hpp"
#include "kerrow/async/simple_thread_pool.hpp"
#include "kerrow/http/errors.hpp"
#include "sequencer/testing/plugin_test_host.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace {

using namespace tollary::plugin::webhall;
using namespace webhall_test;
namespace http = kerrow::http;
namespace trevo = tollary::trevo;

enum kind { entry, element, group_entry };

struct delete_run {
    tollary::schedule::testing::plugin_test_host host{show_xml()};
    memory_logger log;
    std::shared_ptr<kerrow::simple_thread_pool> pool = std::make_shared<kerrow::simple_thread_pool>(1);
    kerrow::asyncore core{log.logger};
    std::shared_ptr<static_preview_configuration> preview;

    delete_run() {
        host.start();
        core.set_thread_pool(pool);
        preview = std::make_shared<static_preview_configuration>(log.logger);
    }

    http::resource_ptr resource(int k, std::string const& path) {
        trevo::document const doc = host.document();
        trevo::document_lock lock(doc);
        if (k == group_entry) {
            auto const group = tollary::plugin::find_hierarchy_element(doc, path, log.logger).first;
            return std::make_shared<hierarchy_collection_entry_resource>(group, preview, path, doc, log.logger);
        }
        auto const runnable = std::dynamic_pointer_cast<tollary::plugin::runnable_element>(
            tollary::plugin::find_element_at_path(doc, path, log.logger).first);
        if (k == entry)
            return std::make_shared<element_collection_entry_resource>(runnable, "/p", preview, doc, log.logger, false,
                                                                       &core.get_io_service());
        return std::make_shared<element_resource>(log.logger, runnable, doc, "/p", preview, true, core.get_shared_ptr());
    }

    // The tag asked as the session asks it, `change` made before its
    // pieces run and `after` once it is made (after the session's check),
    // then the DELETE: its status.
    int remove(http::resource& r, bool if_match, std::function<void(trevo::node const& root)> const& change,
               std::function<void(trevo::node const& root)> const& after = {}) {
        auto const req = std::make_shared<fake_request>("http://h/", "http://h/element_collection/p/elements/x",
                                                        http::DELETE);
        if (if_match) req->headers["If-Match"] = "\"tag\"";
        bool tagged = false;
        {
            boost::asio::executor_work_guard<boost::asio::io_context::executor_type> waiting(
                core.get_io_service().get_executor());
            r.async_etag(req, [&](std::string, std::exception_ptr error) {
                EXPECT_FALSE(error);
                tagged = true;
            });
            if (change) host.with_document(change);
            while (!tagged && core.get_io_service().run_one()) {}
        }
        EXPECT_TRUE(tagged);
        if (after) host.with_document(after);
        auto const rep = std::make_shared<recording_reply>();
        try {
            r.reply(req, rep);
        } catch (http::client_error const& e) {
            return std::stoi(e.code());
        }
        return rep->status_code;
    }
};

TEST(conditional_delete, holds_its_precondition_and_finds_its_target_at_the_removal) {
    struct row {
        char const* name;
        bool if_match;
        bool change; // the element described anew before the tag's pieces
        bool rename; // the element renamed instead
        bool taken;  // and another element given its name
        int status;
    } const rows[] = {
        {"unchanged", true, false, false, false, 204},
        {"changed", true, true, false, false, 412},
        {"changed, no precondition", false, true, false, false, 204},
        {"renamed", false, false, true, false, 404},
        {"renamed, with a precondition", true, false, true, false, 404},
        {"renamed, another element now at the path", false, false, true, true, 204},
    };
    for (int const k : {entry, element, group_entry}) {
        for (auto const& r : rows) {
            // The show has one group.
            if (r.taken && k == group_entry) continue;
            std::string const path = k == group_entry ? "/p/elements/g" : "/p/elements/1";
            SCOPED_TRACE(path + " " + std::to_string(k) + " " + r.name);
            delete_run run;
            auto const resource = run.resource(k, path);
            int const status = run.remove(*resource, r.if_match, [&](trevo::node const& root) {
                trevo::node const n = trevo::treeutil::get_entry(root, path);
                if (r.change) n->set_attribute("description", "now");
                if (r.rename) n->set_attribute("name", "renamed");
                if (r.taken) trevo::treeutil::get_entry(root, "/p/elements/nodata")->set_attribute("name", "1");
            });
            EXPECT_EQ(status, r.status);
            if (r.taken) {
                // The one the path names at the removal goes, the renamed one stays.
                EXPECT_FALSE(run.host.exists(path));
                EXPECT_TRUE(run.host.exists("/p/elements/renamed"));
                continue;
            }
            bool const gone = r.status == 204;
            EXPECT_EQ(run.host.exists(r.rename ? "/p/elements/renamed" : path), !gone);
        }
    }
}

// The entry's tag is made of more than the element: its master
// template's thumbnail too. One changed after the tag was checked, before
// the removal: 412, the element stays.
TEST(conditional_delete, holds_for_the_master_template_the_entry_is_made_of) {
    for (bool const if_match : {true, false}) {
        SCOPED_TRACE(if_match);
        delete_run run;
        std::string const path = "/p/elements/1";
        auto const resource = run.resource(entry, path);
        int const status = run.remove(*resource, if_match, {}, [](trevo::node const& root) {
            trevo::node const thumbnail = trevo::treeutil::acquire_entry(root, "/mt/m/thumbnail");
            thumbnail->insert_before(root->get_document()->create_text_node("thumbs/new.png"), trevo::node());
        });
        EXPECT_EQ(status, if_match ? 412 : 204);
        EXPECT_EQ(run.host.exists(path), if_match);
    }
}

} // namespace
