/*
 * Shared helpers for the tree tests: they build a document to work on and turn what happens to it
 * into strings that are easy to compare. The tree fixture owns the document and appends new nodes
 * on request, recorder writes listener callbacks into a log owned by the test, and capture_stream
 * collects what is printed while it lives.
 */
#pragma once

#include <iostream>
#include <mutex>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "trevo/document.hpp"
#include "trevo/listener.hpp"
#include "trevo/memory_document.hpp"
#include "trevo/node.hpp"

namespace trevo_test {

using namespace tollary::trevo;

// Redirects a standard stream into a buffer that several threads may write.
class capture_stream {
public:
    explicit capture_stream(std::ostream& stream) : stream_(stream), old_(stream.rdbuf(&buf_)) {}
    // Puts the old buffer back before buf_ is destroyed, so the stream is never left pointing at a
    // dead one. The stream must outlive this object, and nested captures of one stream must end in
    // reverse order.
    ~capture_stream() { stream_.rdbuf(old_); }
    capture_stream(capture_stream const&) = delete;
    capture_stream& operator=(capture_stream const&) = delete;
    std::string text() const { return buf_.text(); }

private:
    // Sets up no put area, so characters arrive through the two overrides below, each under the
    // lock. One call stays in one piece, but the parts of a chained << may mix with another
    // thread's.
    class locked_buf : public std::streambuf {
    public:
        std::string text() const {
            std::lock_guard<std::mutex> g(m_);
            return s_;
        }

    protected:
        int_type overflow(int_type c) override {
            if (c != traits_type::eof()) {
                std::lock_guard<std::mutex> g(m_);
                s_ += traits_type::to_char_type(c);
            }
            return c;
        }
        std::streamsize xsputn(char const* p, std::streamsize n) override {
            std::lock_guard<std::mutex> g(m_);
            s_.append(p, static_cast<std::size_t>(n));
            return n;
        }

    private:
        mutable std::mutex m_;
        std::string s_;
    };

    std::ostream& stream_;
    locked_buf buf_;
    // Has to stay below buf_: its initialiser installs buf_ in the stream, which must be
    // constructed by then.
    std::streambuf* old_;
};

inline std::string nm(node const& n) { return n ? n->get_entry_name() : "null"; }

// Writes every callback it receives as one line into a shared log.
class recorder : public listener {
public:
    // Keeps a pointer to the log, so the log must outlive the recorder. Several recorders may
    // share one log, where the tags tell them apart and the order of lines shows the order of
    // calls. Writing takes no lock.
    recorder(std::vector<std::string>& log, std::string tag, bool read_only)
        : log_(&log), tag_(std::move(tag)), read_only_(read_only) {}

    bool is_read_only() const override { return read_only_; }
    void child_inserted(node const& p, node const& c) override { put("inserted " + nm(p) + " " + nm(c)); }
    void child_removed(node const& p, node const& c, node const& s) override {
        put("removed " + nm(p) + " " + nm(c) + " " + nm(s));
    }
    void child_replaced(node const& p, node const& o, node const& n, node const& s) override {
        put("replaced " + nm(p) + " " + nm(o) + " " + nm(n) + " " + nm(s));
    }
    void child_moved(node const& np, node const& c, node const& op, std::string const& name,
                     node const& prev) override {
        put("moved " + nm(np) + " " + nm(c) + " " + nm(op) + " " + name + " " + nm(prev));
    }
    void child_moved_away(node const& np, node const& c, node const& op, std::string const& name,
                          node const& prev) override {
        put("moved_away " + nm(np) + " " + nm(c) + " " + nm(op) + " " + name + " " + nm(prev));
    }
    // With the tag A, changing k on e from 1 to 2 gives "A: attr e k 1->2".
    void attribute_changed(node const& n, std::string const& name, std::string const& o,
                           std::string const& v) override {
        put("attr " + nm(n) + " " + name + " " + o + "->" + v);
    }
    void text_changed(node const& t, std::string const& o, std::string const& v) override {
        put("text " + nm(t) + " " + o + "->" + v);
    }

private:
    void put(std::string const& what) { log_->push_back(tag_ + ": " + what); }
    std::vector<std::string>* log_;
    std::string tag_;
    bool read_only_;
};

// A document with a root element; disposed at the end.
struct tree {
    // Declared first because doc is obtained from it, and so destroyed last, after root and doc
    // have let go.
    scoped_document scope;
    document doc = scope.document();
    node root;

    tree() {
        root = doc->create_element("root");
        doc->insert_before(root, node::null);
    }
    // Without a parent the node stays detached; with one it goes last, as a null reference means
    // append.
    node element(std::string const& tag, node const& parent = node()) {
        node e = doc->create_element(tag);
        if (parent) parent->insert_before(e, node::null);
        return e;
    }
    node text(std::string const& value, node const& parent = node()) {
        node t = doc->create_text_node(value);
        if (parent) parent->insert_before(t, node::null);
        return t;
    }
};

// Lists direct children only, in order; the result is empty when there are none. The parent itself
// must not be null.
inline std::vector<std::string> child_names(node const& parent) {
    std::vector<std::string> names;
    for (node_impl* c = parent->first_child(); c; c = c->next_sibling()) names.push_back(c->get_entry_name());
    return names;
}

} // namespace trevo_test
