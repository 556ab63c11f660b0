// The filter "pick": each flatten of a pick element gives one of its
// candidates (the texts of its `item` children and the numbers of a value
// pattern written as its text), in document order over and over, or
// shuffled so that every candidate comes once per cycle and none twice in
// a row. The candidates and the place in them live on the element as its
// component "pick".

#include <sys/random.h>

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "kerrow/core/body.hpp"
#include "sequencer/plugin_skeleton.hpp"
#include "value_pattern.hpp"

namespace tollary::plugin {

namespace {

// Numbers are never wider than this; a larger `pad` is cut down to it.
int const widest_pad = 64;
// Candidates taken from one value pattern at most.
std::size_t const most_pattern_numbers = 100000;

std::uint32_t random_seed() {
    std::uint32_t seed = 0;
    for (;;) {
        ssize_t const n = getrandom(&seed, sizeof seed, 0);
        if (n == static_cast<ssize_t>(sizeof seed)) return seed;
        if (n < 0 && errno != EINTR) throw std::system_error(errno, std::generic_category(), "getrandom");
    }
}

int pad_width(std::string const& text) {
    int width = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), width);
    if (ec != std::errc() || end != text.data() + text.size()) return 0;
    if (width > widest_pad) {
        std::cerr << "pick: pad " << width << " is more than " << widest_pad << "; " << widest_pad << " is used\n";
        return widest_pad;
    }
    return width;
}

std::string padded(std::int64_t n, int width) {
    std::string text = std::to_string(n);
    if (width > 0 && text.size() < static_cast<std::size_t>(width)) text.insert(0, width - text.size(), '0');
    return text;
}

} // namespace

// The candidates of one pick element and the place in them.
class pick_bag : public kerrow::body {
public:
    explicit pick_bag(bool random) : random_(random) {}

    void add(std::string text) {
        remaining_.push_back(std::move(text));
        cursor_ = 0;
    }

    void shuffle() {
        if (!random_ || remaining_.size() < 2) return;
        std::mt19937 generator(random_seed());
        if (remaining_.size() == 2) {
            if (std::uniform_int_distribution<int>(0, 1)(generator)) std::swap(remaining_[0], remaining_[1]);
            return;
        }
        for (std::size_t k = 1; k < remaining_.size(); ++k) {
            std::size_t const j = std::uniform_int_distribution<std::size_t>(0, k)(generator);
            if (j != k) std::swap(remaining_[k], remaining_[j]);
        }
    }

    std::string next() {
        if (random_) {
            if (remaining_.empty()) {
                // A new cycle, without the one drawn last at its start.
                remaining_ = std::move(used_);
                used_.clear();
                if (remaining_.size() >= 2) {
                    used_.push_back(std::move(remaining_.back()));
                    remaining_.pop_back();
                }
                shuffle();
            }
            if (!remaining_.empty()) {
                used_.push_back(std::move(remaining_.back()));
                remaining_.pop_back();
                return used_.back();
            }
        } else {
            if (cursor_ == remaining_.size()) cursor_ = 0;
            if (!remaining_.empty()) return remaining_[cursor_++];
        }
        return "#NO_ITEMS";
    }

private:
    bool random_;
    std::vector<std::string> remaining_;
    std::vector<std::string> used_;
    std::size_t cursor_ = 0;
};

class pick_filt : public schedule::filter_impl {
public:
    pick_filt(schedule::sequencer const&, trevo::node const&) {}

    std::string flatten(schedule::item i) override {
        trevo::node const element = i.element();
        if (auto* bag = dynamic_cast<pick_bag*>(element->get_component("pick"))) return bag->next();

        int const width = pad_width(element->get_attribute("pad"));
        auto bag = std::make_shared<pick_bag>(element->get_attribute("order") != "sequential");
        if (trevo::node const first = element->first_child()) {
            if (first->type() == trevo::node_types::text_node)
                for (std::int64_t n : value_pattern_numbers(i.flatten_children(element), most_pattern_numbers))
                    bag->add(padded(n, width));
            for (trevo::node child = first; child; child = child->next_sibling())
                if (child->type() == trevo::node_types::element_node && child->name() == "item")
                    bag->add(i.flatten_children(child));
        }
        bag->shuffle();
        element->set_component("pick", bag);
        return bag->next();
    }
};

} // namespace tollary::plugin

namespace {

using namespace tollary;

plugin::plugin_definition const definition =
    plugin::plugin_definition()
        .filter("pick", plugin::make_filter_handler<plugin::pick_filt>("pick_filt"))
        .handler("pick", "pick")
        .initialize_filter("pick", "pick");

} // namespace

TOLLARY_DEFINE_PLUGIN(definition)
