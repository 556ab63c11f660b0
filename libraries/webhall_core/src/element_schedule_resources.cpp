/*
 * Serves scheduled elements over HTTP: a feed across the profiles, and for a single schedule its
 * Atom entry, its stored document and its deletion. lookup picks the resource from the path. For
 * the feed, the rows are gathered under the document lock at one instant, then written and
 * checksummed in pieces, and the text made for the entity tag is kept so that get can answer with
 * it. A single schedule is fetched from the profile's manager again on each call, under the lock.
 * A missing profile, manager or id is answered with 404.
 */
#include "webhall_core/element_schedule_resources.hpp"

#include "webhall_core/element_collection_resources.hpp"
#include "webhall_core/element_helpers.hpp"
#include "webhall_core/element_schedule_documents.hpp"
#include "webhall_core/element_schedule_manager.hpp"
#include "webhall_core/entry_feed.hpp"
#include "webhall_core/feed_checksum.hpp"
#include "webhall_core/feed_in_pieces.hpp"

#include "kerrow/http/accept.hpp"
#include "kerrow/http/errors.hpp"
#include "kerrow/http/reply_helpers.hpp"
#include "kerrow_atom/syndication.hpp"
#include "trevo/document_lock.hpp"
#include "trevo/treeutil/paths.hpp"
#include "trevo/treeutil/text.hpp"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <sstream>
#include <string_view>
#include <vector>

namespace tollary::plugin::webhall {

namespace {

namespace tu = trevo::treeutil;
namespace syn = kerrow::atom::syndication;
// Ends in a slash so that lookup can append a profile name directly.
char const profiles_path[] = "/config/profiles/";

// Made on first use and then fixed for the life of the process. It is also part of what the feed's
// tag is computed from, so a restart changes that input even when the entries are equal.
std::string const& feed_id() {
    static std::string const id = boost::uuids::to_string(boost::uuids::random_generator()());
    return id;
}

void log(kerrow::logger_ptr const& logger, int level, std::string const& text) {
    if (logger) logger->log(level, text);
}

// A missing manager means that nothing has been scheduled on the profile. It is answered with 404,
// and no manager is created for the sake of a read or a delete.
std::shared_ptr<element_schedule_manager> manager_or_not_found(trevo::node const& profile,
                                                               kerrow::logger_ptr const& logger) {
    if (auto m = find_element_schedule_manager(profile)) return m;
    std::string const message = "No element have been scheduled on profile " + tu::path(trevo::const_node(profile));
    log(logger, 40, message + "\n");
    throw kerrow::http::not_found_error(message);
}

// An unknown or expired id on GET: 404 with the manager's text, as DELETE.
schedule_info info_or_not_found(trevo::node const& profile, std::string const& id, kerrow::logger_ptr const& logger) {
    try {
        // The info is copied out of the manager's reference, so the caller can use it even after
        // the row has left the table.
        return manager_or_not_found(profile, logger)->get_schedule_info(id);
    } catch (scheduled_element_error const& e) {
        throw kerrow::http::not_found_error(e.what());
    }
}

// Every profile's rows as a listing found them at the feed's instant
// (rows_now), the profiles in document order with their entry names then.
// A row is written as it was then (its text never changes), whatever
// became of it or its profile since; one refused then is handled as
// listable_ids handles it (logged, an expired one dropped) when the
// writing reaches it.
class schedule_rows final : public feed_entries {
public:
    struct profile_rows {
        std::string name;
        // Weak, so that a feed being written does not keep a manager alive. If the manager has
        // gone, a refused row is passed over without being dropped or logged.
        std::weak_ptr<element_schedule_manager> manager;
        std::vector<listed_row> rows;
    };

    schedule_rows(std::vector<profile_rows> profiles, kerrow::net::URI base)
        : profiles_(std::move(profiles)), base_(std::move(base)) {
        // Refused rows count too, so size can be larger than the number of entries that get
        // written.
        for (auto const& p : profiles_) size_ += p.rows.size();
    }

    std::size_t size() const override { return size_; }

    bool done() override {
        // A loop rather than one step, since a profile can have no rows at all. It leaves the
        // cursor on an existing row, which write_next takes for granted, so done has to answer
        // false before each write_next.
        while (profile_ < profiles_.size() && next_ == profiles_[profile_].rows.size()) {
            ++profile_;
            next_ = 0;
        }
        return profile_ == profiles_.size();
    }

    void write_next(kerrow::xml::xml_ostream_base& out, syn::scoped_feed&) override {
        profile_rows const& p = profiles_[profile_];
        // The cursor moves on before the row is judged, so a refused row is stepped over as well
        // and the writing cannot stick on it.
        listed_row const& r = p.rows[next_++];
        if (!r.refusal.empty()) {
            if (auto const manager = p.manager.lock()) manager->drop_unlisted(r);
            return;
        }
        write_element_schedule_entry(out, p.name, base_, r.row->playout_id, r.row->info, true);
    }

private:
    std::vector<profile_rows> profiles_;
    kerrow::net::URI base_;
    std::size_t size_ = 0;
    std::size_t profile_ = 0;
    std::size_t next_ = 0;
};

// The feed as GET answers it and its entity tag, made in the same pieces
// from one instant (the request's): the entries written once, in pieces
// (entry_feed), then the CRC of what the tag has always been made of (the
// feed's id, the profiles' updated time, then those entries) 16 KiB a
// piece, the entries read in place in the feed's text.
class schedule_feed final : public feed_in_pieces {
public:
    // Gathers the updated time, the profile names, their rows and the request's URIs under the
    // document lock. The later pieces work from these copies, so a schedule added or cancelled
    // midway shows neither in the feed nor in its tag.
    schedule_feed(trevo::document const& doc, kerrow::http::request& req) : document_(doc) {
        trevo::document_lock lock(doc);
        trevo::node const profiles = tu::acquire_entry(doc.as_node(), profiles_path);
        std::string const updated = tu::acquire_updated(profiles);
        prefix_ = feed_id() + " " + updated;
        std::vector<schedule_rows::profile_rows> listed;
        for (trevo::node_impl* child : profiles->children()) {
            if (child->type() != trevo::node_types::element_node) continue;
            trevo::node const profile(child);
            auto const manager = find_element_schedule_manager(profile);
            if (!manager) continue;
            listed.push_back({profile->get_entry_name(), manager, manager->rows_now()});
        }
        std::string const title = "Element feed for " + req.uri().get_path();
        std::string const self = req.uri().string();
        // Runs twice, once below to measure the head and once for the real text. It has to write
        // the same bytes both times, or head_size_ would not mark the start of the entries. The
        // strings are captured by value because the second run comes after this constructor's
        // locals are gone.
        auto const head = [title, updated, self](kerrow::xml::xml_ostream_base& out, syn::scoped_feed& feed) {
            feed.author("Tollary");
            feed.id(feed_id());
            feed.title(title);
            feed.updated(updated);
            syn::scoped_link(out, self).rel("self").type("application/atom+xml;type=feed");
        };
        {
            // The entries begin where the head ends.
            std::ostringstream text;
            kerrow::xml::xml_ostream out(text);
            syn::scoped_feed feed(out, std::string(), syn::scoped_feed::no_declaration);
            head(out, feed);
            // Measured while feed is still open, so its closing tag is not counted.
            head_size_ = text.str().size();
        }
        // A lambda holding the unique_ptr itself could not be copied, as a std::function would
        // require; the shared_ptr around it makes the lambda copyable. The rows can be handed out
        // once, and a second call would give a null pointer.
        auto rows = std::make_shared<std::unique_ptr<feed_entries>>(
            std::make_unique<schedule_rows>(std::move(listed), req.base_uri()));
        feed_ = std::make_unique<entry_feed>(doc, std::string(), syn::scoped_feed::no_declaration, head,
                                             [rows] { return std::move(*rows); });
    }

    trevo::document document() const override { return document_; }

    // Has two phases: the feed is written first, then the checksum runs over the finished text.
    // False means that work is left and the caller has to call again with a new budget; true means
    // that text and checksum are both ready.
    bool write_piece(std::chrono::microseconds budget) override {
        auto const deadline = std::chrono::steady_clock::now() + budget;
        if (feed_) {
            if (!feed_->write_piece(budget)) return false;
            text_ = feed_->take();
            // Clearing feed_ marks the change of phase. Later calls skip this branch, so the
            // prefix enters the checksum exactly once and ahead of the entries.
            feed_.reset();
            crc_.add(prefix_);
            checked_ = head_size_;
            // Leaves out the seven characters of the closing tag. With a text of 100000 characters
            // and a head of 600, the range runs from 600 to 99993: six blocks of 16384 and a last
            // one of 1089.
            end_ = text_.size() - std::string_view("</feed>").size();
            if (std::chrono::steady_clock::now() >= deadline) return false;
        }
        constexpr std::size_t block = 16 * 1024;
        std::string_view const text = text_;
        while (checked_ < end_) {
            std::size_t const n = std::min(block, end_ - checked_);
            crc_.add(text.substr(checked_, n));
            checked_ += n;
            // The clock is read after a block, so a call in this phase makes progress even when
            // its budget is used up. After the last block there is no early return, and the
            // checksum is finished in the same call.
            if (checked_ < end_ && std::chrono::steady_clock::now() >= deadline) return false;
        }
        checksum_ = crc_.text();
        return true;
    }

    // The feed's text, once write_piece answered true.
    std::string take() override { return std::move(text_); }
    // Its tag, once write_piece answered true.
    std::string const& checksum() const noexcept { return checksum_; }

    // All pieces at once: the one-piece form.
    void write_whole() {
        // Each call gets an hour, and the loop covers the case that even this runs out.
        while (!write_piece(std::chrono::hours(1))) {
        }
    }

private:
    trevo::document document_;
    std::string prefix_;
    std::size_t head_size_ = 0;
    // Set while the entries are being written, null from then on.
    std::unique_ptr<entry_feed> feed_;
    std::string text_;
    std::size_t checked_ = 0;
    std::size_t end_ = 0;
    crc32_parts crc_;
    std::string checksum_;
};

// Tag and body are meant to come from one feed: etag or async_etag leaves the text in feed_, and
// get tries that before it writes a new one.
class element_schedule_collection : public kerrow::http::terminal_resource {
public:
    // With a loop the tag and the feed are made there in pieces; the loop
    // must outlive the resource's answers.
    element_schedule_collection(kerrow::logger_ptr logger, trevo::document doc, boost::asio::io_context* loop,
                                kerrow::piece_sizes const& sizes)
        : terminal_resource(kerrow::http::GET | kerrow::http::OPTIONS), logger_(std::move(logger)),
          document_(std::move(doc)), loop_(loop), sizes_(sizes) {}

    std::string etag(kerrow::http::request_ptr const& req) override {
        schedule_feed feed(document_, *req);
        feed.write_whole();
        // The text is complete at this point, so it is stored with whole already true.
        feed_ = std::make_shared<tagged_text>(tagged_text{req, feed.take(), true});
        return feed.checksum();
    }

    void async_etag(kerrow::http::request_ptr const& req, etag_done done) override {
        if (!loop_) {
            terminal_resource::async_etag(req, std::move(done));
            return;
        }
        std::shared_ptr<schedule_feed> feed;
        // A feed that cannot be set up is reported through done, like a failure during the
        // writing, so the caller has one place to handle errors.
        try {
            feed = std::make_shared<schedule_feed>(document_, *req);
        } catch (...) {
            done({}, std::current_exception());
            return;
        }
        // Stored while still empty, with whole false until the completion callback has put the
        // text in.
        feed_ = std::make_shared<tagged_text>(tagged_text{req, {}, false});
        // The callback owns the feed and a share of the kept text and does not use the resource
        // itself, so both stay alive until it has run, even if feed_ is replaced meanwhile.
        write_feed_in_pieces(
            *loop_, feed, nullptr,
            [feed, kept = feed_, done = std::move(done)](std::exception_ptr error) {
                try {
                    // Rethrown so that a failed write and an exception from take end in the same
                    // catch.
                    if (error) std::rethrow_exception(error);
                    kept->text = feed->take();
                } catch (...) {
                    done({}, std::current_exception());
                    return;
                }
                // Set before done is called, so whoever acts on the tag finds the text complete.
                kept->whole = true;
                done(feed->checksum(), nullptr);
            },
            sizes_, "an entity tag");
    }

    // The feed the tag was made of, as it was then; else written at once.
    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override {
        // A true answer means the reply has been made from the kept text, which is then dropped.
        // Otherwise the code below writes a new feed from the present state.
        if (feed_ && feed_->hand_over(req, *rep, kerrow::http::mime::atom_feed)) {
            feed_.reset();
            return;
        }
        schedule_feed feed(document_, *req);
        feed.write_whole();
        kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_feed);
        rep->body_text(feed.take());
    }

private:
    kerrow::logger_ptr logger_;
    trevo::document document_;
    boost::asio::io_context* loop_;
    // A reference, not a copy: the sizes must live as long as the resource.
    kerrow::piece_sizes const& sizes_;
    std::shared_ptr<tagged_text> feed_;
};

// One schedule in two forms. With resource set it serves the stored document and allows DELETE;
// without it, it serves the Atom entry, for reading alone.
class element_schedule_entry : public kerrow::http::terminal_resource {
public:
    element_schedule_entry(kerrow::logger_ptr logger, trevo::document doc, trevo::node profile, std::string id,
                           bool resource)
        : terminal_resource(resource ? kerrow::http::GET | kerrow::http::DELETE | kerrow::http::OPTIONS
                                     : kerrow::http::GET | kerrow::http::OPTIONS),
          logger_(std::move(logger)), document_(std::move(doc)), profile_(std::move(profile)), id_(std::move(id)),
          resource_(resource) {}

    std::string etag(kerrow::http::request_ptr const& req) override {
        trevo::document_lock lock(document_);
        schedule_info const info = info_or_not_found(profile_, id_, logger_);
        // The document form hashes what its text is made from, namely the profile, the command and
        // the stored document, and so does not have to build it. The entry form below hashes the
        // finished text.
        if (resource_)
            return crc32_text(tu::path(trevo::const_node(profile_)) + " " + info.command + " " + info.document);
        return crc32_text(entry_text(req, info));
    }

    void get(kerrow::http::request_ptr const& req, kerrow::http::reply_ptr const& rep) override {
        trevo::document_lock lock(document_);
        schedule_info const info = info_or_not_found(profile_, id_, logger_);
        if (resource_) {
            std::ostringstream text;
            {
                // The inner scope ends the stream object before the string is read, so that
                // whatever it still writes on destruction is included.
                kerrow::xml::xml_ostream out(text);
                write_element_schedule_document(out, profile_, req->base_uri(), info, false);
            }
            kerrow::http::reply_start(*rep, 200, kerrow::http::mime::element_schedule) << text.str();
            return;
        }
        kerrow::http::reply_start(*rep, 200, kerrow::http::mime::atom_entry) << entry_text(req, info);
    }

    void http_delete(kerrow::http::request_ptr const&, kerrow::http::reply_ptr const& rep) override {
        trevo::document_lock lock(document_);
        auto const manager = manager_or_not_found(profile_, logger_);
        try {
            // Throws for an unknown id as well as for an expired schedule; both become a 404 that
            // carries the manager's reason in brackets when there is one.
            manager->cancel(id_);
        } catch (scheduled_element_error const& e) {
            std::string message = "Could not find element schedule id " + id_ + " on the profile " +
                                  tu::path(trevo::const_node(profile_)) + ".";
            if (*e.what()) message += std::string(" (") + e.what() + ")";
            log(logger_, 40, message + "\n");
            throw kerrow::http::not_found_error(message);
        }
        kerrow::http::no_content(*rep);
    }

private:
    // Shared by etag and get, so the tag is computed from the same text that get sends.
    std::string entry_text(kerrow::http::request_ptr const& req, schedule_info const& info) const {
        std::ostringstream text;
        {
            kerrow::xml::xml_ostream out(text);
            write_element_schedule_entry(out, profile_, req->base_uri(), id_, info, false);
        }
        return text.str();
    }

    kerrow::logger_ptr logger_;
    trevo::document document_;
    trevo::node profile_;
    std::string id_;
    bool resource_;
};

} // namespace

kerrow::http::resource_ptr make_element_schedule_feed(kerrow::logger_ptr logger, trevo::document doc,
                                                      boost::asio::io_context* loop, kerrow::piece_sizes const& sizes) {
    return std::make_shared<element_schedule_collection>(std::move(logger), std::move(doc), loop, sizes);
}

kerrow::http::resource_ptr element_schedule_lookup::lookup(std::string const& path,
                                                           kerrow::http::request::query_map const&) {
    trevo::document const doc = get_document();
    if (path.empty() || path == "/")
        return make_element_schedule_feed(logger_, doc, &engine_loop(engine_));
    // Parsed before the lock is taken, so a malformed path is refused without waiting for the
    // document. "/p1/abc" leads to the node /config/profiles/p1 and the id abc.
    element_schedule_path const parsed = parse_element_schedule_path(path);
    trevo::document_lock lock(doc);
    trevo::node const profile = tu::get_entry(doc.as_node(), profiles_path + parsed.profile);
    if (!profile) throw kerrow::http::not_found_error("Could not find a profile from the requested URL.");
    // The id is not checked here; an unknown one comes to light when the resource asks the manager
    // for it.
    return std::make_shared<element_schedule_entry>(logger_, doc, profile, parsed.id, parsed.resource);
}

} // namespace tollary::plugin::webhall
