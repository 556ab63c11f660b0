/*
 * Exercises a store that holds values by a registered type index and falls back to the type's
 * default for what it does not hold. Reading leaves the store unchanged, acquiring creates an
 * entry, and setting creates one just when the value differs from the default. The two indices are
 * shared by the tests and come from registrations made before any test runs.
 */
#include "kerrow/core/component.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::size_t const text_type =
    kerrow::component_registry::register_type(std::make_unique<kerrow::component_type<std::string>>("dflt"));
// Initialisation within a translation unit follows definition order, so this index comes right
// after text_type; swapping the two definitions breaks the registration order test.
std::size_t const list_type =
    kerrow::component_registry::register_type(std::make_unique<kerrow::component_type<std::vector<int>>>());

TEST(component_store, get_returns_default_without_creating) {
    kerrow::component_store store;
    EXPECT_EQ(store.get_as<std::string>(text_type), "dflt");
    EXPECT_FALSE(store.has(text_type));
    EXPECT_TRUE(store.empty());
}

TEST(component_store, set_of_default_creates_nothing) {
    kerrow::component_store store;
    store.set_as(text_type, std::string("dflt"));
    EXPECT_FALSE(store.has(text_type));
    store.set_as(text_type, std::string("x"));
    EXPECT_TRUE(store.has(text_type));
    EXPECT_EQ(store.get_as<std::string>(text_type), "x");
    store.set_as(text_type, std::string("dflt")); // held already: replaced
    EXPECT_TRUE(store.has(text_type));
    EXPECT_EQ(store.get_as<std::string>(text_type), "dflt");
}

TEST(component_store, acquire_creates_copy_of_default_and_destroy_all_frees) {
    kerrow::component_store store;
    // The 7 goes into the store's own copy; the read after destroy_all, which finds an empty
    // vector, shows the shared default was not changed.
    store.acquire_as<std::vector<int>>(list_type).push_back(7);
    EXPECT_EQ(store.get_as<std::vector<int>>(list_type).size(), 1u);
    EXPECT_FALSE(store.has(text_type));
    store.destroy_all();
    EXPECT_FALSE(store.has(list_type));
    EXPECT_TRUE(store.get_as<std::vector<int>>(list_type).empty());
}

TEST(component_registry, index_is_registration_order) {
    EXPECT_EQ(list_type, text_type + 1);
    EXPECT_EQ(kerrow::component_registry::type(text_type).alignment(), 1u);
    EXPECT_THROW(kerrow::component_registry::type(100000), std::out_of_range);
}

} // namespace
