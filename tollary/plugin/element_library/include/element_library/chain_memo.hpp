#pragma once

// What the references built while one writer of many entries (a feed)
// works resolved, shared among them: a chain of n references, each one of
// its members, costs O(n) instead of a walk of the rest of the chain for
// every member and every attribute asked of it. Only links in the document
// are kept, and what a change of the document may have made untrue is
// forgotten as it happens (also between the writer's pieces): what a
// reference built with it answers is what one built without it answers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "trevo/document.hpp"
#include "trevo/freed_under_lock.hpp"
#include "trevo/listener.hpp"

namespace tollary::plugin {

class ref_element;

class chain_memo final : private trevo::read_only_listener {
public:
    // Made and freed under the document lock (it listens to the document).
    explicit chain_memo(trevo::document doc);
    ~chain_memo() override;
    chain_memo(chain_memo const&) = delete;
    chain_memo& operator=(chain_memo const&) = delete;

    // While one lives, the references built and asked on its thread use
    // the memo: for a piece of the writer's work, under the lock.
    class in_use {
    public:
        explicit in_use(chain_memo& memo) noexcept;
        ~in_use();
        in_use(in_use const&) = delete;
        in_use& operator=(in_use const&) = delete;

    private:
        chain_memo* outer_;
    };

    // The one in use on this thread; null when none.
    static chain_memo* current() noexcept;

    trevo::document const& document() const noexcept { return document_; }
    // Forgets all it kept.
    void forget();
    // Changes with every forgetting of the links: a link looked up under
    // one number may be kept only while it stands.
    std::uint64_t generation() const noexcept { return generation_; }
    // The same for the attributes' answers.
    std::uint64_t answers_generation() const noexcept { return answers_generation_; }

    // The link built for the reference node, of a chain that ends without
    // a loop; null when none is kept.
    std::shared_ptr<ref_element> link(trevo::node_impl const* reference) const;
    // Kept when its node is in the document: a change out of it goes
    // unheard.
    void keep_link(std::shared_ptr<ref_element> const& link);
    // What a kept link answered for the attribute; null when not asked yet
    // or not kept.
    std::string const* attribute(ref_element const* link, std::string const& name) const;
    // Only for a kept link.
    void keep_attribute(ref_element const* link, std::string const& name, std::string const& value);

private:
    void child_inserted(trevo::node const&, trevo::node const&) override { forget(); }
    void child_removed(trevo::node const&, trevo::node const&, trevo::node const&) override { forget(); }
    void child_replaced(trevo::node const&, trevo::node const&, trevo::node const&, trevo::node const&) override {
        forget();
    }
    void child_moved(trevo::node const&, trevo::node const&, trevo::node const&, std::string const&,
                     trevo::node const&) override {
        forget();
    }
    void child_moved_away(trevo::node const&, trevo::node const&, trevo::node const&, std::string const&,
                          trevo::node const&) override {
        forget();
    }
    void child_moved_out(trevo::node const&, trevo::node const&, std::string const&, trevo::node const&) override {
        forget();
    }
    void attribute_changed(trevo::node const& n, std::string const& name, std::string const&,
                           std::string const&) override;
    void text_changed(trevo::node const&, std::string const&, std::string const&) override { forget(); }

    void forget_answers(std::string const& name);

    trevo::document document_;
    std::uint64_t generation_ = 0;
    std::uint64_t answers_generation_ = 0;
    // By the link's node; the link holds its node, so the key stays its own.
    std::unordered_map<trevo::node_impl const*, std::shared_ptr<ref_element>> links_;
    std::unordered_set<ref_element const*> kept_;
    // The nodes the kept chains end at, and every node above a kept link
    // or an end: what the paths went through, what made the links' and
    // the ends' kinds.
    std::unordered_set<trevo::node_impl const*> ends_;
    std::unordered_set<trevo::node_impl const*> above_;
    // By attribute name, then link: a stamp of one attribute on a member
    // (its `updated`) leaves the others' answers.
    std::unordered_map<std::string, std::unordered_map<ref_element const*, std::string>> answers_;
};

// A writer's memo: made at its first piece, freed under the lock wherever
// the writer goes.
class writer_chain_memo {
public:
    // Under the lock.
    chain_memo& under_lock(trevo::document const& doc) {
        if (!memo_) memo_.emplace(doc, doc);
        return **memo_;
    }

private:
    std::optional<trevo::freed_under_lock<chain_memo>> memo_;
};

} // namespace tollary::plugin
