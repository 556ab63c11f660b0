#include "trevo/attribute_map.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using tollary::trevo::attribute_map;
using reference_map = std::map<std::string, std::string>;

void expect_same(attribute_map const& flat, reference_map const& ref) {
    ASSERT_EQ(flat.size(), ref.size());
    EXPECT_EQ(flat.empty(), ref.empty());
    auto r = ref.begin();
    for (auto const& [name, value] : flat) {
        EXPECT_EQ(name, r->first);
        EXPECT_EQ(value, r->second);
        ++r;
    }
}

// Seeded inserts, overwrites, erases, copies and moves checked after every
// step against the sorted map the attributes used to be: same pairs, same
// order, same lookups.
TEST(attribute_map, behaves_like_a_sorted_map_through_many_changes) {
    std::mt19937 rng(29);
    // Names that share prefixes, sort around "name", hold bytes above 0x7f
    // and are long enough to leave the small-string buffer.
    std::vector<std::string> const names = {"",      "a",  "ab", "abc", "b",  "id",  "name", "name2",
                                            "nam",   "z",  "\xc3\xa9", "Z",  "a_very_long_attribute_name_x",
                                            "a_very_long_attribute_name_y"};
    attribute_map flat;
    reference_map ref;
    for (int step = 0; step < 4000; ++step) {
        std::string const& name = names[rng() % names.size()];
        switch (rng() % 7) {
        case 0:
        case 1: {
            std::string value = "v" + std::to_string(rng() % 50) + std::string(rng() % 3 == 0 ? 20 : 0, 'x');
            // The readers' form (from string views) and the indexing form.
            if (rng() % 2)
                flat.assign(name, value);
            else
                flat[name] = value;
            ref[name] = value;
            break;
        }
        case 2:
            EXPECT_EQ(flat.erase(name), ref.erase(name));
            break;
        case 3: {
            bool const inserted = flat.insert_or_assign(name, "w");
            EXPECT_EQ(inserted, ref.insert_or_assign(name, "w").second);
            break;
        }
        case 5: {
            // A batch as a reader hands it over: repeated names, empties.
            std::vector<attribute_map::value_type> batch;
            bool const empty_erases = rng() % 2 == 0;
            for (std::size_t k = rng() % 8; k > 0; --k) {
                std::string const& n = names[rng() % names.size()];
                std::string value = rng() % 4 == 0 ? std::string() : "b" + std::to_string(rng() % 50);
                batch.emplace_back(n, value);
            }
            auto const given = batch;
            flat.assign_all(batch, empty_erases);
            for (auto const& [n, value] : given) {
                if (empty_erases && value.empty())
                    ref.erase(n);
                else
                    ref[n] = value;
            }
            break;
        }
        case 4: {
            attribute_map copy = flat;
            EXPECT_TRUE(copy == flat);
            attribute_map moved = std::move(copy);
            EXPECT_TRUE(moved == flat);
            if (!moved.empty()) {
                moved[std::string(moved.begin()->first)] += "!";
                EXPECT_TRUE(moved != flat);
            }
            flat = moved;
            ref = reference_map(flat.begin(), flat.end());
            break;
        }
        default:
            if (rng() % 50 == 0) {
                flat.clear();
                ref.clear();
            }
            break;
        }
        expect_same(flat, ref);
        for (std::string const& n : names) {
            auto const it = flat.find(n);
            auto const r = ref.find(n);
            ASSERT_EQ(it == flat.end(), r == ref.end()) << n;
            if (r != ref.end()) EXPECT_EQ(it->second, r->second);
            EXPECT_EQ(flat.count(n), ref.count(n));
        }
    }
}

// assign() makes the first pair of an empty map in place, and every later
// one through the sorted insert: each order of a few names, short and long
// (past the small-string buffer), overwritten, gives the sorted map.
TEST(attribute_map, assign_from_empty_gives_the_sorted_pairs) {
    std::vector<std::string> names = {"id", "a", "zz", "a_name_longer_than_the_small_string_buffer"};
    std::sort(names.begin(), names.end());
    do {
        attribute_map flat;
        reference_map ref;
        for (std::string const& n : names) {
            std::string const value = n + (n.size() > 2 ? std::string(30, 'v') : "v");
            flat.assign(n, value);
            ref[n] = value;
            expect_same(flat, ref);
        }
        flat.assign(names.front(), "again");
        ref[names.front()] = "again";
        expect_same(flat, ref);
        flat.clear();
        flat.assign("", "empty name");
        expect_same(flat, reference_map{{"", "empty name"}});
    } while (std::next_permutation(names.begin(), names.end()));
}

} // namespace
