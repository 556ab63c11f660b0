#include "trevo/entry_names.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>

#include "kerrow/os/memory_give_back.hpp"
#include "trevo/node.hpp"

namespace tollary::trevo {

bool entry_name_less(std::string const& x, std::string const& y) noexcept {
    auto const d = static_cast<std::int32_t>(x.size()) - static_cast<std::int32_t>(y.size());
    std::size_t const common = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < common; ++i) {
        auto const a = static_cast<signed char>(x[i]);
        auto const b = static_cast<signed char>(y[i]);
        if (a != b) return a < b;
        if (a == '#' && d != 0) return d < 0;
    }
    return d < 0;
}

// ---------------------------------------------------------------- index

namespace {
// FNV-1a with a final fold: entry names are short, and a loop over their
// bytes costs less than the library's string hash. The fold brings the
// high bits into the low ones the table masks.
std::size_t hash_of(std::string_view name) noexcept {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ULL;
    }
    h ^= h >> 29;
    return static_cast<std::size_t>(h);
}
std::string_view name_of(node_impl const* n) noexcept { return n->get_entry_name(); }
// Whether a name holds '#': a loop, names being a few bytes long.
bool holds_hash(std::string_view name) noexcept {
    for (char c : name)
        if (c == '#') return true;
    return false;
}
} // namespace

bool entry_name_index::hashed_order::operator()(node_impl const* a, node_impl const* b) const noexcept {
    return entry_name_less(a->get_entry_name(), b->get_entry_name());
}
bool entry_name_index::hashed_order::operator()(node_impl const* a, std::string const& b) const noexcept {
    return entry_name_less(a->get_entry_name(), b);
}
bool entry_name_index::hashed_order::operator()(std::string const& a, node_impl const* b) const noexcept {
    return entry_name_less(a, b->get_entry_name());
}

// The slot holding `name`, or the free slot where it would go. The table
// is never full. A child's name is read only when its kept hash bits match.
std::size_t entry_name_index::slot_of(std::string_view name, std::size_t hash) const noexcept {
    std::size_t const mask = slots_.size() - 1;
    auto const tag = static_cast<hash_tag>(hash);
    std::size_t i = hash & mask;
    while (slots_[i] && (tags_[i] != tag || name_of(slots_[i]) != name)) i = (i + 1) & mask;
    return i;
}

std::size_t entry_name_index::home_hash(std::size_t i) const noexcept {
    return slots_.size() <= tagged_slots ? tags_[i] : hash_of(name_of(slots_[i]));
}

void entry_name_index::put(std::size_t i, node_impl* n, std::size_t hash) noexcept {
    slots_[i] = n;
    tags_[i] = static_cast<hash_tag>(hash);
}

entry_name_index::~entry_name_index() {
    kerrow::give_back(slots_);
    kerrow::give_back(tags_);
}

node_impl* entry_name_index::find(std::string_view name) const noexcept {
    if (slots_.empty()) return nullptr;
    return slots_[slot_of(name, hash_of(name))];
}

void entry_name_index::grow() {
    std::size_t const n = slots_.empty() ? 16 : 2 * slots_.size();
    std::vector<node_impl*> old(n, nullptr);
    std::vector<hash_tag> old_tags(n, 0);
    old.swap(slots_);
    old_tags.swap(tags_);
    std::size_t const mask = n - 1;
    bool const by_tag = n <= tagged_slots; // the kept bits cover the new mask
    for (std::size_t k = 0; k < old.size(); ++k) {
        node_impl* c = old[k];
        if (!c) continue;
        std::size_t const h = by_tag ? old_tags[k] : hash_of(name_of(c));
        std::size_t i = h & mask;
        while (slots_[i]) i = (i + 1) & mask;
        slots_[i] = c;
        tags_[i] = old_tags[k];
    }
}

void entry_name_index::insert(node_impl* n) {
    // At most three quarters full, so that probes stay short.
    if (4 * (size_ + 1) > 3 * slots_.size()) grow();
    std::string_view const name = name_of(n);
    std::size_t const h = hash_of(name);
    std::size_t const i = slot_of(name, h);
    if (slots_[i]) return; // the first one wins
    if (holds_hash(name)) hashed_.insert(n);
    put(i, n, h);
    ++size_;
}

bool entry_name_index::insert_if_free(node_impl* n) {
    std::string_view const name = name_of(n);
    std::size_t const h = hash_of(name);
    std::size_t i = 0;
    if (!slots_.empty()) {
        i = slot_of(name, h);
        if (slots_[i]) return false;
    }
    if (4 * (size_ + 1) > 3 * slots_.size()) {
        grow();
        i = slot_of(name, h);
    }
    if (holds_hash(name)) hashed_.insert(n);
    put(i, n, h);
    ++size_;
    return true;
}

void entry_name_index::erase(std::string_view name, node_impl const* n) noexcept {
    if (slots_.empty()) return;
    std::size_t i = slot_of(name, hash_of(name));
    if (slots_[i] != n) return;
    if (holds_hash(name)) hashed_.erase(const_cast<node_impl*>(n));
    // Backward-shift deletion: moves later members of the probe run into
    // the gap, so that lookups need no tombstones.
    std::size_t const mask = slots_.size() - 1;
    std::size_t gap = i;
    for (std::size_t j = (i + 1) & mask; slots_[j]; j = (j + 1) & mask) {
        std::size_t const home = home_hash(j) & mask;
        // Movable when its home is not in the cyclic range (gap, j].
        bool const in_range = gap <= j ? (home > gap && home <= j) : (home > gap || home <= j);
        if (!in_range) {
            slots_[gap] = slots_[j];
            tags_[gap] = tags_[j];
            gap = j;
        }
    }
    slots_[gap] = nullptr;
    --size_;
}

std::string const* entry_name_index::greatest_hashed_before(std::string const& bound) const {
    auto it = hashed_.lower_bound(bound);
    if (it == hashed_.begin()) return nullptr;
    return &(*std::prev(it))->get_entry_name();
}

// ---------------------------------------------------------------- repairs

bool repair_slashes(std::string& name) {
    if (name.find('/') == std::string::npos) return false;
    std::string out;
    out.reserve(name.size() + 8);
    for (char c : name) {
        if (c == '/')
            out += "_SLASH_";
        else
            out += c;
    }
    name.swap(out);
    return true;
}

bool repair_utf8(std::string& name) {
    std::string out;
    bool changed = false;
    std::size_t const n = name.size();
    std::size_t i = 0;
    // Copies lazily: most names are valid.
    auto fail = [&](std::size_t consumed) {
        if (!changed) {
            out.assign(name, 0, i);
            changed = true;
        }
        out.append(consumed, '?');
        i += consumed;
    };
    while (i < n) {
        auto const b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            if (changed) out += static_cast<char>(b);
            ++i;
            continue;
        }
        int extra;
        std::uint32_t c;
        if (b >= 0xC2 && b <= 0xDF) {
            extra = 1;
            c = b & 0x1F;
        } else if (b >= 0xE0 && b <= 0xEF) {
            extra = 2;
            c = b & 0x0F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            extra = 3;
            c = b & 0x07;
        } else {
            fail(1);
            continue;
        }
        std::size_t j = i + 1;
        bool broken = false;
        for (int k = 0; k < extra; ++k) {
            if (j >= n) { // ends inside the sequence
                broken = true;
                break;
            }
            auto const cb = static_cast<unsigned char>(name[j++]); // consumed even when wrong
            if ((cb & 0xC0) != 0x80) {
                broken = true;
                break;
            }
            c = (c << 6) | (cb & 0x3F);
        }
        if (!broken) {
            bool const overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
            broken = overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
        }
        if (broken) {
            fail(j - i);
        } else {
            if (changed) out.append(name, i, j - i);
            i = j;
        }
    }
    if (changed) name.swap(out);
    return changed;
}

} // namespace tollary::trevo
