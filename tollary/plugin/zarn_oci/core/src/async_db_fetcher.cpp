#include "zarn_oci/async_db_fetcher.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <iostream>
#include <optional>
#include <utility>

#include "kerrow/async/thread_name.hpp"
#include "trevo/treeutil/xml.hpp"
#include "zarn_oci/element_documents.hpp"
#include "zarn_oci/status_tasks.hpp"

namespace tollary::plugin {

namespace {

constexpr char const* failed_status = "error: Failed to load from db.";

// A pass's elements are read this many at a time, then handed to the loop
// together: the loop places them among its other work, so the engine never
// waits for the document lock behind this below-normal thread (which the
// machine may take off the CPU while it holds the lock).
constexpr std::size_t elements_per_post = 64;

// The first step of the path below name space + "/" ("" outside it).
std::string id_step(std::string const& name_space, std::string const& path) {
    std::string const prefix = name_space + "/";
    if (path.compare(0, prefix.size(), prefix) != 0) return std::string();
    std::string const rest = path.substr(prefix.size());
    return rest.substr(0, rest.find('/'));
}

} // namespace

// -- the queue ------------------------------------------------------------------

void fetch_job_queue::enqueue(fetch_job job) {
    std::lock_guard lock(mutex_);
    bool const was_empty = jobs_.empty();
    jobs_.push_back(std::move(job));
    if (was_empty) not_empty_.notify_all();
}

void fetch_job_queue::enqueue_all(std::vector<fetch_job> jobs) {
    if (jobs.empty()) return;
    std::lock_guard lock(mutex_);
    bool const was_empty = jobs_.empty();
    for (auto& job : jobs) jobs_.push_back(std::move(job));
    if (was_empty) not_empty_.notify_all();
}

std::vector<fetch_job> fetch_job_queue::take_all() {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (stopped_) throw thread_queue_interrupted();
        if (!jobs_.empty()) break;
        not_empty_.wait(lock);
    }
    std::vector<fetch_job> batch(std::make_move_iterator(jobs_.begin()), std::make_move_iterator(jobs_.end()));
    jobs_.clear();
    queue_empty_.notify_all();
    return batch;
}

fetch_job fetch_job_queue::pop_front() {
    std::lock_guard lock(mutex_);
    if (stopped_) throw thread_queue_interrupted();
    if (jobs_.empty()) return nullptr;
    fetch_job job = std::move(jobs_.front());
    jobs_.pop_front();
    if (jobs_.empty()) queue_empty_.notify_all();
    return job;
}

void fetch_job_queue::stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    not_empty_.notify_all();
}

bool fetch_job_queue::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

std::size_t fetch_job_queue::size() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

// -- helpers ----------------------------------------------------------------------

int element_id_of_path(std::string const& name_space, std::string const& path) {
    std::string const step = id_step(name_space, path);
    int id = -1;
    auto [end, error] = std::from_chars(step.data(), step.data() + step.size(), id);
    if (step.empty() || error != std::errc() || end != step.data() + step.size()) return -1;
    return id;
}

std::string format_id_list(std::vector<int> const& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) text += (i ? ", " : "") + std::to_string(ids[i]);
    return text + "]";
}

// -- a pass's placements -------------------------------------------------------

// The elements of one pass on their way to the tree: each placement is a
// change of the loop's queue (status_tasks.hpp), made there as it would be
// alone (the name space's root looked up again, so that what another
// client changed between two pieces is seen). The pass waits until each
// one is made, or dropped with the loop.
class pass_placements : public std::enable_shared_from_this<pass_placements> {
public:
    pass_placements(trevo::document doc, std::string name_space, std::string identifier)
        : doc_(std::move(doc)), name_space_(std::move(name_space)), identifier_(std::move(identifier)) {}

    // The change that places `element` (named by its id already).
    tree_change placement_of(int id, trevo::node element) {
        {
            std::lock_guard lock(mutex_);
            ++pending_;
        }
        // Whether made or dropped, the last copy of the function reports.
        auto one = std::make_shared<placement>(shared_from_this(), id, std::move(element));
        return tree_change{doc_, [one] {
                               one->stored = place_fetched_element(one->element, one->pass->doc_, one->pass->name_space_,
                                                                   one->pass->identifier_, std::to_string(one->id));
                           }};
    }

    // The ids stored, once every placement is made or dropped; nothing when
    // abandoned first.
    std::optional<std::vector<int>> wait() {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return pending_ == 0 || abandoned_; });
        if (abandoned_) return std::nullopt;
        return stored_;
    }

    // Ends the wait at once (the fetcher is being stopped); the placements
    // still queued are made all the same.
    void abandon() {
        {
            std::lock_guard lock(mutex_);
            abandoned_ = true;
        }
        done_.notify_all();
    }

private:
    // Reports to the pass when it goes, made or not.
    struct placement {
        placement(std::shared_ptr<pass_placements> p, int i, trevo::node e)
            : pass(std::move(p)), id(i), element(std::move(e)) {}
        placement(placement const&) = delete;
        placement& operator=(placement const&) = delete;
        ~placement() {
            element = trevo::node();
            pass->finished(id, stored);
        }
        std::shared_ptr<pass_placements> const pass;
        int const id;
        trevo::node element;
        bool stored = false;
    };

    void finished(int id, bool stored) {
        bool last;
        {
            std::lock_guard lock(mutex_);
            if (stored) stored_.push_back(id);
            last = --pending_ == 0;
        }
        if (last) done_.notify_all();
    }

    trevo::document const doc_;
    std::string const name_space_, identifier_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::size_t pending_ = 0;   // under mutex_
    std::vector<int> stored_;   // under mutex_
    bool abandoned_ = false;    // under mutex_
};

// -- the fetcher -----------------------------------------------------------------

async_db_fetcher::async_db_fetcher(settings_map settings, trevo::document document,
                                   std::shared_ptr<storeback::db_session_interface> session,
                                   std::shared_ptr<kerrow::asyncore> const& event_loop, kerrow::logger_ptr logger)
    : event_loop_(event_loop),
      session_(std::move(session)),
      settings_(std::move(settings)),
      document_(std::move(document)),
      verbose_(setting("verbose") == "yes"),
      name_space_(setting("name_space")),
      identifier_(setting("identifier")),
      logger_(std::move(logger)) {}

async_db_fetcher::~async_db_fetcher() = default;

std::string async_db_fetcher::setting(char const* key) const {
    auto it = settings_.find(key);
    return it == settings_.end() ? std::string() : it->second;
}

bool async_db_fetcher::logs(int level) const {
    return logger_ && logger_->should_log(level) && (level < 40 || verbose_);
}

void async_db_fetcher::log(int level, std::string const& text) const {
    if (logs(level)) logger_->write(level, text);
}

void async_db_fetcher::post_to_nodes(std::vector<fetch_job> const& jobs, std::string const& name,
                                     std::string const& value) const {
    auto loop = event_loop_.lock();
    for (auto const& job : jobs)
        if (job->node) post_set_attribute(loop, job->node, name, value);
}

void async_db_fetcher::enqueue(fetch_job job) { queue_.enqueue(std::move(job)); }

void async_db_fetcher::enqueue_all(std::vector<fetch_job> jobs) { queue_.enqueue_all(std::move(jobs)); }

void async_db_fetcher::begin(kerrow::thread::thread_handle const& self) {
    self_ = self;
    (void)kerrow::thread::set_current_thread_below_normal_priority();
    pull_pushed_elements();
}

void async_db_fetcher::sleep() {
    if (queue_.stopped() && self_) self_.sleep_for(kerrow::timedelta::seconds(3600));
}

void async_db_fetcher::stop() { wake(); }

void async_db_fetcher::wake() {
    queue_.stop();
    if (session_) session_->interrupt();
    std::lock_guard lock(placing_mutex_);
    if (placing_) placing_->abandon();
}

std::vector<int> async_db_fetcher::collect_ids(std::vector<fetch_job> const& batch) const {
    std::vector<int> ids;
    for (auto const& job : batch) {
        int const id = element_id_of_path(name_space_, job->path);
        if (id < 0) {
            std::cout << "Error: Failed to convert dbid: '" << id_step(name_space_, job->path)
                      << "' to integer representation.\n";
            continue;
        }
        ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

bool async_db_fetcher::store_fetched_element(int id, std::string const& xml) {
    trevo::treeutil::xml_element_reader reader(document_);
    return store_fetched_element(reader, id, xml);
}

bool async_db_fetcher::store_fetched_element(trevo::treeutil::xml_element_reader& reader, int id,
                                             std::string const& xml) {
    trevo::node const element = read_fetched_element(reader, id, xml);
    return element && place_fetched_element(element, document_, name_space_, identifier_, std::to_string(id));
}

trevo::node async_db_fetcher::read_fetched_element(trevo::treeutil::xml_element_reader& reader, int id,
                                                   std::string const& xml) {
    std::string const id_text = std::to_string(id);
    if (xml.empty()) {
        log(20, "Error: db_handler failed during async fetch. Received empty xml content from stored procedure: '" +
                    setting("stored_procedure") + "'. Element with path: '" + name_space_ + "/" + id_text +
                    "' does probably not exist in the database.\n");
        return trevo::node();
    }
    trevo::node element;
    {
        // The parser's own complaint goes to the handler's log.
        kerrow::scoped_logger_context context(logger_);
        element = reader.read(xml);
    }
    if (identifier_ == "master_template") convert_deprecated_refs(element, logger_);
    if (!element) {
        log(20, "Error: db_handler failed during async fetch. Received invalid xml content from stored procedure: '" +
                    setting("stored_procedure") + "', \nxml: '" + xml + "'. \nElement with path: '" + name_space_ +
                    "/" + id_text + "' does probably contain invalid xml in the database.\n");
        return trevo::node();
    }
    element->set_attribute("name", id_text);
    element->set_attribute("payload_uri", make_payload_uri(settings_, id_text).string());
    return element;
}

bool async_db_fetcher::store_fetched_elements(std::vector<storeback::db_result> const& rows, std::vector<int>& stored) {
    auto const pass = std::make_shared<pass_placements>(document_, name_space_, identifier_);
    {
        std::lock_guard lock(placing_mutex_);
        placing_ = pass;
    }
    // A wake that came before the pass was noted finds it stopped here.
    if (queue_.stopped()) pass->abandon();
    {
        // One builder, and so one parser, for the pass's elements.
        trevo::treeutil::xml_element_reader reader(document_);
        auto const loop = event_loop_.lock();
        for (std::size_t from = 0; from < rows.size(); from += elements_per_post) {
            std::size_t const to = std::min(rows.size(), from + elements_per_post);
            std::vector<tree_change> changes;
            for (std::size_t k = from; k < to; ++k)
                if (trevo::node element = read_fetched_element(reader, rows[k].id, rows[k].content))
                    changes.push_back(pass->placement_of(rows[k].id, std::move(element)));
            // Without a loop the changes go unmade and their jobs fail.
            post_tree_changes(loop, std::move(changes));
        }
        // The loop is not kept alive by the wait.
    }
    std::optional<std::vector<int>> placed = pass->wait();
    {
        std::lock_guard lock(placing_mutex_);
        placing_.reset();
    }
    if (!placed) return false;
    stored = std::move(*placed);
    return true;
}

void async_db_fetcher::iterate() {
    std::vector<fetch_job> batch;
    try {
        batch = queue_.take_all();
    } catch (thread_queue_interrupted const&) {
        return;
    }
    in_pass_ = true;
    struct pass_end {
        std::atomic<bool>& flag;
        ~pass_end() { flag = false; }
    } const end{in_pass_};

    if (!session_) {
        log(20, "Error: db_handler failed during async fetch. Database session not established.\n");
        post_to_nodes(batch, "status", failed_status);
        return;
    }
    std::vector<int> const requested = collect_ids(batch);
    std::string const count = std::to_string(requested.size());
    if (logs(40))
        log(40, "Starting async fetch of " + count + "elements with ids: '" + format_id_list(requested) + "'\n");
    std::vector<int> stored;
    if (!requested.empty()) {
        std::vector<storeback::db_result> const rows = session_->get_data_list(requested);
        if (logs(40))
            log(40, "Got result list of " + count + " elements with ids: '" + format_id_list(requested) + "'\n");
        // A fetcher stopped meanwhile answers nothing more: its handler is going.
        if (!store_fetched_elements(rows, stored)) return;
        std::sort(stored.begin(), stored.end());
    }

    // Jobs that came while the database was asked: those for a requested
    // id are answered now, the others wait for the next pass.
    std::vector<fetch_job> later;
    try {
        while (fetch_job job = queue_.pop_front()) {
            int const id = element_id_of_path(name_space_, job->path);
            if (std::binary_search(requested.begin(), requested.end(), id))
                batch.push_back(std::move(job));
            else
                later.push_back(std::move(job));
        }
    } catch (thread_queue_interrupted const&) {
    }
    queue_.enqueue_all(std::move(later));

    std::vector<fetch_job> successes, failures;
    for (auto& job : batch) {
        int const id = element_id_of_path(name_space_, job->path);
        (id >= 0 && std::binary_search(stored.begin(), stored.end(), id) ? successes : failures).push_back(job);
    }
    post_to_nodes(successes, "status", "");
    post_to_nodes(successes, "description", "");
    post_to_nodes(failures, "status", failed_status);
    if (logs(40))
        log(40, "Finished async fetch of " + count + "elements with ids: '" + format_id_list(requested) + "'.\n");
}

void async_db_fetcher::pull_pushed_elements() {
    if (setting("enable_push") != "yes" || setting("push_stored_procedure").empty()) return;
    if (!session_) {
        log(20, "Error: db_handler failed to pull elements. No session.\n");
        return;
    }
    std::string const filter = setting("push_filter");
    std::vector<int> const ids = session_->get_ids(filter);
    log(40, "Start async pull of " + std::to_string(ids.size()) + " elements which match the push_filter: '" + filter +
                "'.\n");
    std::vector<fetch_job> jobs;
    for (int id : ids) jobs.push_back(std::make_shared<fetch_job_impl>(fetch_job_impl{name_space_ + "/" + std::to_string(id), {}}));
    queue_.enqueue_all(std::move(jobs));
}

} // namespace tollary::plugin
