/*
 * Gives plan tests doubles that write into one shared event_log, so the order of events across
 * different collaborators can be read from a single list of lines. Each call becomes a line of
 * text; no double calls back the observers, reporters or receivers it is given. Where a test has
 * to use such an argument later, the double also keeps it in a public vector. Handles returned by
 * the Atom monitor write a second line when disposed, which shows whether and when a subscription
 * was ended.
 */
#pragma once
// Stand-ins for the collaborators of plan documents and plan entries that
// the tests watch: a provider, a renewer and an Atom document monitor
// that record what they are asked; observers that record what they hear.

#include "support.hpp"

#include "tarsel_core/asset_entry_observer.hpp"
#include "tarsel_core/distribution_plan_entry.hpp"
#include "tarsel_core/expire_time_renewer.hpp"
#include "tarsel_core/operation_reporter.hpp"
#include "tarsel_core/plan_collection_observer.hpp"

#include "kerrow_atom/atom_document_monitor.hpp"

#include <memory>
#include <string>
#include <vector>

namespace tarsel_test {

// A disposable that notes its disposal in the log under a name.
inline kerrow::disposable_ptr noted_disposable(std::shared_ptr<event_log> log, std::string name) {
    // The lambda holds its own copies of the log pointer and the name, so the handle can still
    // write its line after its maker is gone.
    return std::make_shared<kerrow::generic_disposable>([log, name] { log->add("disposed " + name); });
}

// The observer passed to subscribe is dropped, so no availability update ever comes back through
// this provider. Entries are dereferenced without a check and must not be null.
class recording_provider : public dramsey3::availability_entry_provider {
public:
    explicit recording_provider(std::shared_ptr<event_log> log) : log_(std::move(log)) {}
    void subscribe(dramsey3::availability_entry_observer_ptr, dramsey3::availability_entry_const_ptr entry,
                   std::string const& bundle) override {
        log_->add("monitor " + entry->edit_uri + " in " + bundle);
    }
    void unsubscribe(dramsey3::availability_entry_const_ptr entry, std::string const& bundle) override {
        log_->add("unmonitor " + entry->edit_uri + " in " + bundle);
    }
    // This line shares the prefix "unmonitor " with the one for a single entry, so a prefix search
    // for a bundle has to include the word "bundle".
    void unsubscribe_bundle(std::string const& bundle) override { log_->add("unmonitor bundle " + bundle); }

private:
    std::shared_ptr<event_log> log_;
};

// Nothing is timed and no renewal fires. The expiry is logged as the string that was passed, so a
// test can compare it directly with the entry's expires().
class recording_renewer : public dramsey3::distribution_plan_expire_time_renewer {
public:
    explicit recording_renewer(std::shared_ptr<event_log> log) : log_(std::move(log)) {}
    void schedule_renewal(std::string const& uri, std::string const& expires) override {
        log_->add("renew " + uri + " at " + expires);
    }
    void cancel_renewal(std::string const& uri) override { log_->add("cancel renewal " + uri); }

private:
    std::shared_ptr<event_log> log_;
};

// Each subscription noted with the request's path; its handle notes its
// disposal as "disposed subscription N" (N counting from 1).
class recording_atom_monitor : public kerrow::atom::atom_document_monitor {
public:
    explicit recording_atom_monitor(std::shared_ptr<event_log> log) : log_(std::move(log)) {}
    kerrow::disposable_ptr subscribe_for_document(kerrow::net::uri const&, std::string const&,
                                                  kerrow::net::uri const&,
                                                  std::shared_ptr<http::http_receiver_interface>) override {
        return next("monitor link");
    }
    kerrow::disposable_ptr subscribe_for_document(std::string const&,
                                                  std::shared_ptr<http::http_receiver_interface>) override {
        return next("document");
    }
    // The receiver is stored before the line is logged, so whoever waits for the line finds the
    // receiver in place. An absent header leaves the line ending in "Accepts ".
    kerrow::disposable_ptr subscribe_for_document(http::request request,
                                                  std::shared_ptr<http::http_receiver_interface> receiver) override {
        receivers.push_back(receiver);
        std::string accepts;
        if (auto it = request.headers.find("Accepts"); it != request.headers.end()) accepts = it->value;
        return next("request " + request.uri.path + " Accepts " + accepts);
    }
    // Only the request overload fills this, while the overloads share one counter. After a link
    // subscription and then a request, receivers[0] belongs to subscription 2.
    std::vector<std::shared_ptr<http::http_receiver_interface>> receivers;

private:
    // For a first request to /assets/1 this logs "subscription 1 request /assets/1 Accepts ..."
    // and returns a handle that later logs "disposed subscription 1".
    kerrow::disposable_ptr next(std::string const& what) {
        std::string const name = "subscription " + std::to_string(++count_);
        log_->add(name + " " + what);
        return noted_disposable(log_, name);
    }
    std::shared_ptr<event_log> log_;
    int count_ = 0;
};

class recording_plan_observer : public dramsey3::distribution_plan_collection_observer {
public:
    // The name starts each line, so two observers can share a log and still be told apart, as
    // "first created" and "second created".
    explicit recording_plan_observer(std::shared_ptr<event_log> log, std::string name = "plan")
        : log_(std::move(log)), name_(std::move(name)) {}
    void plan_entry_created(tollary::schedule::item i, std::shared_ptr<dramsey3::distribution_plan_entry> e) override {
        // Item and entry are stored before the line is logged, so a test that has seen "created"
        // can read entries[0].
        items.push_back(i);
        entries.push_back(e);
        log_->add(name_ + " created");
    }
    void plan_entry_creation_failed(std::string const& reason) override {
        log_->add(name_ + " creation failed " + reason);
    }
    void plan_entry_deleted(std::string const& uri) override { log_->add(name_ + " deleted " + uri); }
    void plan_entry_deletion_failed(std::string const& reason) override {
        log_->add(name_ + " deletion failed " + reason);
    }
    std::vector<tollary::schedule::item> items;
    // These are strong references: an entry lives at least until the vector is cleared, which the
    // plan tests do under the document lock.
    std::vector<std::shared_ptr<dramsey3::distribution_plan_entry>> entries;

private:
    std::shared_ptr<event_log> log_;
    std::string name_;
};

class recording_asset_observer : public dramsey3::asset_entry_observer {
public:
    explicit recording_asset_observer(std::shared_ptr<event_log> log, std::string name = "asset")
        : log_(std::move(log)), name_(std::move(name)) {}
    void availability_updated(dramsey3::availability_entry_const_ptr) override { log_->add(name_ + " updated"); }
    void availability_failed(std::string const& m) override { log_->add(name_ + " availability failed " + m); }
    void asset_added(tollary::schedule::item, dramsey3::availability_entry_const_ptr e) override {
        added.push_back(e);
        // A null entry is written as "null", whereas an entry with an empty edit URI leaves the
        // line ending in a space, as in "asset added ". Both are also pushed into added, which can
        // therefore hold null.
        log_->add(name_ + " added " + (e ? e->edit_uri : std::string("null")));
    }
    void asset_not_added(std::string const& reason) override { log_->add(name_ + " not added " + reason); }
    void asset_entry_updated(std::string const& xml) override { log_->add(name_ + " entry " + xml); }
    void asset_entry_failed(std::string const& reason) override { log_->add(name_ + " entry failed " + reason); }
    std::vector<dramsey3::availability_entry_const_ptr> added;

private:
    std::shared_ptr<event_log> log_;
    std::string name_;
};

// Both outcomes start with "reported ", so a test that doesn't care which one comes can wait for
// that prefix.
class recording_reporter : public dramsey3::operation_reporter {
public:
    explicit recording_reporter(std::shared_ptr<event_log> log) : log_(std::move(log)) {}
    void report_success() override { log_->add("reported success"); }
    void report_failure(std::string const& reason) override { log_->add("reported failure " + reason); }

private:
    std::shared_ptr<event_log> log_;
};

// Records add_asset (asset id, kind, entry), delete_asset (edit URI) and
// delete_plan_entry; keeps each asset's observer for the test to answer.
class fake_plan_entry : public dramsey3::distribution_plan_entry {
public:
    explicit fake_plan_entry(std::shared_ptr<event_log> log) : log_(std::move(log)) {}
    void add_asset(tollary::schedule::item i, dramsey3::asset_post const& post, std::shared_ptr<dramsey3::asset_entry_observer> observer) override {
        // Writes, for example, "add urn:clip:1 kind 0". The three vectors grow together, so
        // posts[n], observers[n] and items[n] belong to the same call.
        log_->add("add " + post.asset_id + " kind " + std::to_string(post.kind));
        posts.push_back(post);
        observers.push_back(observer);
        items.push_back(i);
    }
    void delete_asset(tollary::schedule::item, dramsey3::availability_entry_const_ptr entry, std::shared_ptr<dramsey3::operation_reporter> reporter) override {
        log_->add("delete " + entry->edit_uri);
        // The reporter is kept unanswered; the test decides when the deletion succeeds or fails.
        reporters.push_back(reporter);
    }
    void delete_plan_entry(tollary::schedule::item,
                           std::shared_ptr<dramsey3::distribution_plan_collection_observer>) override {
        // The observer is not kept, so a test cannot answer this call. An empty name gives "delete
        // plan"; the name "a" gives "delete plan a".
        log_->add("delete plan" + (name.empty() ? std::string() : " " + name));
    }
    std::string name;
    std::vector<dramsey3::asset_post> posts;
    std::vector<std::shared_ptr<dramsey3::asset_entry_observer>> observers;
    std::vector<tollary::schedule::item> items;
    std::vector<std::shared_ptr<dramsey3::operation_reporter>> reporters;

private:
    std::shared_ptr<event_log> log_;
};

// Whether the log has a line that starts with `prefix`.
inline bool has_line_starting(std::vector<std::string> const& lines, std::string const& prefix) {
    // rfind from position 0 can match only at the very start: "subscription" finds "subscription 1
    // document" but not "disposed subscription 1". An empty prefix matches any line.
    for (auto const& l : lines)
        if (l.rfind(prefix, 0) == 0) return true;
    return false;
}

} // namespace tarsel_test
