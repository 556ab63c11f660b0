#include <gtest/gtest.h>

#include <memory>

#include "callpack/callpack.hpp"
#include "kerrow/core/body.hpp"
#include "sequencer/item.hpp"
#include "trevo/document.hpp"
#include "trevo/memory_document.hpp"

namespace {

using tollary::plugin::callpack;
using tollary::schedule::item;

class counting_callpack : public callpack {
public:
    explicit counting_callpack(int& calls) : calls_(calls) {}
    void call() override { ++calls_; }

private:
    int& calls_;
};

// Other actor data that happens to have a call of its own.
class foreign_data : public kerrow::body {
public:
    void call() { ++calls; }
    int calls = 0;
};

// What the calling side does with an item when it runs.
bool call_if_callpack(item const& i) {
    std::shared_ptr<callpack> data = i.get_actor_data<callpack>();
    if (!data) return false;
    data->call();
    return true;
}

struct callpack_items : testing::Test {
    tollary::trevo::scoped_document scope;
    tollary::trevo::node element = scope.document()->create_element("callback");
    item i{kerrow::weak_task_serializer(), element};
};

TEST_F(callpack_items, attached_callpack_is_found_and_called) {
    int calls = 0;
    i.set_actor_data(std::make_shared<counting_callpack>(calls));
    EXPECT_TRUE(call_if_callpack(i));
    EXPECT_TRUE(call_if_callpack(i));
    EXPECT_EQ(calls, 2);
}

TEST_F(callpack_items, foreign_actor_data_is_left_alone) {
    auto foreign = std::make_shared<foreign_data>();
    i.set_actor_data(foreign);
    EXPECT_FALSE(call_if_callpack(i));
    EXPECT_EQ(foreign->calls, 0);
}

TEST_F(callpack_items, item_without_data_is_left_alone) { EXPECT_FALSE(call_if_callpack(i)); }

} // namespace
