/*
 * Tests stringmap, a map of strings that is either thawed for changes or frozen into one block of
 * bytes. Most tests fill a map with make(), bring it into one of the two states and check its
 * content, its state and the block. One reads the block with a parser of its own, so that the
 * layout is checked without trusting the map's iterator. Iterating freezes a map and set() on a
 * frozen map thaws it, so the order of the checks matters.
 */
#include "trevo/stringmap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

std::vector<std::string> keys_in_iteration_order(stringmap const& m) {
    std::vector<std::string> keys;
    for (auto const& kv : m) keys.push_back(kv.first);
    return keys;
}

// The value is "v" and the key, so "a" maps to "va" and a test can tell from a pair alone whether
// it belongs together.
stringmap make(std::vector<std::string> const& keys) {
    stringmap m;
    for (auto const& k : keys) m.set(k, "v" + k);
    return m;
}

// The keys in the order they are set, and the order in which iteration must give them back.
struct order_case {
    std::vector<std::string> keys;
    std::vector<std::string> visited;
};

class stringmap_order : public testing::TestWithParam<order_case> {};

TEST_P(stringmap_order, visits_balanced_tree_in_pre_order) {
    stringmap m = make(GetParam().keys);
    EXPECT_EQ(keys_in_iteration_order(m), GetParam().visited);
    // make() never calls freeze(), yet the map must be frozen once it has been iterated.
    EXPECT_TRUE(m.is_frozen_or_empty());
    for (auto const& kv : m) EXPECT_EQ(kv.second, "v" + kv.first);
}

// The root of n sorted keys is the one at index n / 2, followed by its left part and then its
// right part. For a, b, c, d that is index 2, c; the left part a, b has b as its root, then a;
// then comes d. The order of setting has no influence.
INSTANTIATE_TEST_SUITE_P(
    cases, stringmap_order,
    testing::Values(order_case{{}, {}}, order_case{{"a"}, {"a"}}, order_case{{"b", "a"}, {"b", "a"}},
                    order_case{{"c", "a", "b"}, {"b", "a", "c"}},
                    order_case{{"d", "c", "b", "a"}, {"c", "b", "a", "d"}},
                    order_case{{"a", "b", "c", "d", "e", "f", "g"}, {"d", "b", "a", "c", "f", "e", "g"}}));

// Reads a block independently of the implementation and checks its layout:
// every node at the place L and R say, the root of each range at n / 2.
class block_reader {
public:
    explicit block_reader(std::string_view block) : b_(block) {}

    // Seven bits to a byte, the highest group first, with the top bit set on all but the last
    // byte: 200 is 0x81 0x48, 1 * 128 + 72. Moves pos past the number; at() throws if the block
    // ends within it.
    std::size_t varint(std::size_t& pos) {
        std::size_t v = 0, width = 0;
        for (;;) {
            auto c = static_cast<unsigned char>(b_.at(pos++));
            ++width;
            v = (v << 7) | (c & 0x7F);
            if (!(c & 0x80)) break;
        }
        widest = std::max(widest, width);
        if (width == 2) ++two_byte_varints;
        return v;
    }

    // Parses the subtree at pos; returns the position after it.
    std::size_t node_at(std::size_t pos, std::vector<std::pair<std::string, std::string>>& in_order) {
        std::size_t klen = varint(pos);
        std::string key(b_.substr(pos, klen));
        pos += klen;
        std::size_t l = varint(pos);
        // The distance counts from just after its own number. With a right distance and a value
        // length of one byte each and a value of two bytes, the left subtree is 4 away. Zero means
        // no subtree, as a real one cannot start there.
        std::size_t left = pos + l;
        std::size_t r = varint(pos);
        std::size_t right = pos + r;
        std::size_t vlen = varint(pos);
        std::string value(b_.substr(pos, vlen));
        pos += vlen;
        if (l) {
            EXPECT_EQ(left, pos) << "left subtree follows the value";
            pos = node_at(left, in_order);
        }
        // Between the two subtrees, so the pairs come out sorted by key if the tree is right.
        in_order.emplace_back(key, value);
        if (r) {
            EXPECT_EQ(right, pos) << "right subtree follows the left one";
            pos = node_at(right, in_order);
        }
        return pos;
    }

    std::size_t widest = 0;
    std::size_t two_byte_varints = 0;

private:
    std::string_view b_;
};

TEST(stringmap, long_keys_use_two_byte_varints_and_read_back) {
    std::map<std::string, std::string> expected;
    stringmap m;
    for (int i = 0; i < 200; ++i) {
        std::string key(100, static_cast<char>('a' + i % 26));
        // 100 to 299, always three digits, which makes the keys differ while all stay 100 bytes
        // long.
        key.replace(0, 3, std::to_string(100 + i));
        expected[key] = "value" + std::to_string(i);
        m.set(key, expected[key]);
    }
    m.freeze();
    std::string_view block = m.frozen_block();
    ASSERT_FALSE(block.empty());
    block_reader reader(block);
    std::size_t pos = 0;
    EXPECT_EQ(reader.varint(pos), 200u);
    EXPECT_EQ(pos, 2u) << "200 pairs: a 2-byte count";
    std::vector<std::pair<std::string, std::string>> in_order;
    EXPECT_EQ(reader.node_at(pos, in_order), block.size());
    // The block is over 20000 bytes, but no distance spans all of it: the longest, from the root
    // over its left half, is about 11000, below the 16384 where a third byte would start.
    EXPECT_EQ(reader.widest, 2u);
    // The count of pairs is one of them by itself, so more than one shows that a length or
    // distance took two bytes too.
    EXPECT_GT(reader.two_byte_varints, 1u);
    std::vector<std::pair<std::string, std::string>> sorted(expected.begin(), expected.end());
    EXPECT_EQ(in_order, sorted);

    std::map<std::string, std::string> read_back;
    for (auto const& kv : m) read_back.insert(kv);
    EXPECT_EQ(read_back, expected);
    m.thaw();
    EXPECT_EQ(m.size(), 200u);
}

TEST(stringmap, set_on_frozen_map_thaws_and_copy_is_frozen_with_new_pair) {
    stringmap m = make({"a", "b"});
    m.freeze();
    ASSERT_TRUE(m.is_frozen_or_empty());
    m.set("c", "vc");
    EXPECT_FALSE(m.is_frozen_or_empty());
    stringmap copy(m);
    EXPECT_TRUE(copy.is_frozen_or_empty());
    EXPECT_FALSE(copy.frozen_block().empty());
    EXPECT_FALSE(m.is_frozen_or_empty()) << "copying leaves the source thawed";
    EXPECT_EQ(keys_in_iteration_order(copy), (std::vector<std::string>{"b", "a", "c"}));
}

TEST(stringmap, frozen_copy_is_byte_for_byte) {
    stringmap m = make({"x", "y", "z"});
    m.freeze();
    stringmap copy = m;
    EXPECT_EQ(copy.frozen_block(), m.frozen_block());
    // Equal bytes at another address: the copy has a block of its own.
    EXPECT_NE(copy.frozen_block().data(), m.frozen_block().data());
    stringmap assigned = make({"q"});
    assigned = m;
    EXPECT_EQ(assigned.frozen_block(), m.frozen_block());
    assigned = assigned; // self-assignment keeps the content
    EXPECT_EQ(assigned.size(), 3u);
}

TEST(stringmap, empty_map_has_no_block_iterates_nothing_and_copies_empty) {
    stringmap m;
    EXPECT_TRUE(m.is_frozen_or_empty());
    EXPECT_TRUE(m.frozen_block().empty());
    EXPECT_EQ(m.begin(), m.end());
    stringmap copy(m);
    EXPECT_TRUE(copy.empty());
    EXPECT_TRUE(copy.frozen_block().empty());

    m.thaw(); // an empty thawed map
    // Once thawed, even a map without pairs answers false; freezing it again gives true and still
    // no block.
    EXPECT_FALSE(m.is_frozen_or_empty());
    stringmap copy_of_thawed(m);
    EXPECT_TRUE(copy_of_thawed.frozen_block().empty());
    m.freeze();
    EXPECT_TRUE(m.is_frozen_or_empty());
    EXPECT_TRUE(m.frozen_block().empty());
}

TEST(stringmap, erase_and_overwrite) {
    stringmap m = make({"a", "b", "c"});
    m.freeze();
    EXPECT_EQ(m.erase("b"), 1u);
    // Erasing a key that is not there is no error and returns 0.
    EXPECT_EQ(m.erase("missing"), 0u);
    m.set("a", "new");
    std::map<std::string, std::string> got;
    for (auto const& kv : m) got.insert(kv);
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"a", "new"}, {"c", "vc"}}));
}

TEST(stringmap, built_from_ordered_map_and_moved) {
    // An empty value and an empty key are ordinary pairs and must not be taken for absent ones.
    std::map<std::string, std::string> source{{"k1", "v1"}, {"k2", ""}, {"", "empty key"}};
    stringmap m(source);
    EXPECT_TRUE(m.is_frozen_or_empty());
    stringmap moved(std::move(m));
    EXPECT_TRUE(m.empty());
    std::map<std::string, std::string> got;
    for (auto const& kv : moved) got.insert(kv);
    EXPECT_EQ(got, source);
}

TEST(stringmap, destroy_empties) {
    stringmap m = make({"a"});
    m.destroy();
    EXPECT_TRUE(m.empty());
    EXPECT_EQ(m.begin(), m.end());
}

} // namespace
