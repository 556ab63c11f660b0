// ThreadSanitizer builds only: tells the sanitizer about every switch between
// coroutine stacks. Boost.Coroutine's context switch does not, so the
// sanitizer would mix the call stacks (and the happens-before state) of the
// coroutines and of the threads that resume them. Like the AddressSanitizer
// glue, these definitions of the library's context constructor and of its one
// switching function take the place of the library's own (the dynamic linker
// picks the first definition); each context with a stack of its own gets a
// sanitizer fiber, each context without one stands for whichever fiber left
// it last.
//
// The table's own lock is no synchronisation of the program's: taken on
// every switch, it would order any two threads that switch coroutines, and
// the races between them would go unseen. So its lock, reads and writes are
// hidden from the sanitizer; the switch itself hands over what a coroutine
// did to whoever resumes it, as a real switch does.

#include <boost/context/detail/fcontext.hpp>
#include <boost/coroutine/detail/coroutine_context.hpp>
#include <boost/coroutine/detail/data.hpp>

#include <sanitizer/tsan_interface.h>

#include <mutex>
#include <unordered_map>

namespace {

using boost::coroutines::detail::coroutine_context;

extern "C" {
void AnnotateIgnoreSyncBegin(char const* file, int line);
void AnnotateIgnoreSyncEnd(char const* file, int line);
void AnnotateIgnoreReadsBegin(char const* file, int line);
void AnnotateIgnoreReadsEnd(char const* file, int line);
void AnnotateIgnoreWritesBegin(char const* file, int line);
void AnnotateIgnoreWritesEnd(char const* file, int line);
}

// Hides what happens in its scope from the sanitizer: locks, reads, writes.
class unseen {
public:
    unseen() {
        AnnotateIgnoreSyncBegin(__FILE__, __LINE__);
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    }
    ~unseen() {
        AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        AnnotateIgnoreSyncEnd(__FILE__, __LINE__);
    }
    unseen(unseen const&) = delete;
    unseen& operator=(unseen const&) = delete;
};

struct fiber_table {
    std::mutex mutex;
    std::unordered_map<coroutine_context const*, void*> fibers;
};

// Never destroyed: coroutines may switch during static destruction.
fiber_table& table() {
    static fiber_table* t = new fiber_table;
    return *t;
}

} // namespace

namespace boost::coroutines::detail {

coroutine_context::coroutine_context(ctx_fn fn, preallocated const& palloc)
    : palloc_(palloc), ctx_(context::detail::make_fcontext(palloc_.sp, palloc_.size, fn)) {
    void* fiber = __tsan_create_fiber(0);
    unseen const hidden;
    auto& t = table();
    std::lock_guard lock(t.mutex);
    // A context at this address before was destroyed: so was its coroutine.
    auto [it, fresh] = t.fibers.try_emplace(this, fiber);
    if (!fresh) {
        __tsan_destroy_fiber(it->second);
        it->second = fiber;
    }
}

void* coroutine_context::jump(coroutine_context& other, void* param) {
    void* target = nullptr;
    {
        unseen const hidden;
        auto& t = table();
        std::lock_guard lock(t.mutex);
        t.fibers[this] = __tsan_get_current_fiber();
        auto& slot = t.fibers[&other];
        if (!slot) slot = __tsan_create_fiber(0);
        target = slot;
    }
    data_t data = {this, param};
    __tsan_switch_to_fiber(target, 0);
    context::detail::transfer_t t = context::detail::jump_fcontext(other.ctx_, &data);
    data_t* ret = static_cast<data_t*>(t.data);
    ret->from->ctx_ = t.fctx;
    return ret->data;
}

} // namespace boost::coroutines::detail
