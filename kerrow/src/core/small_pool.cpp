#include "kerrow/core/small_pool.hpp"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <pthread.h>
#include <vector>

#ifdef KERROW_SMALL_POOL_ASAN
#include <cstdio>
#include <cstdlib>

#include <sanitizer/asan_interface.h>
#endif

namespace kerrow::small_pool {

namespace {

constexpr std::size_t granule = 8;
constexpr std::size_t class_count = max_size / granule; // class c: slots of (c + 1) * 8 bytes
// Room is taken from malloc in chunks below its mmap threshold (128 KiB),
// so that it lands in the heap its statistics describe.
constexpr std::size_t chunk_bytes = 64 * 1024 - 64;
constexpr std::size_t chunk_header = 16; // the link to the previous chunk; keeps room 16-aligned
// What moves between a thread and the depot at once, in bytes.
constexpr std::size_t batch_bytes = 8 * 1024;

constexpr std::size_t class_of(std::size_t size) noexcept { return size == 0 ? 0 : (size - 1) / granule; }
constexpr std::size_t size_of_class(std::size_t c) noexcept { return (c + 1) * granule; }
constexpr std::uint32_t batch_slots(std::size_t c) noexcept {
    return static_cast<std::uint32_t>(batch_bytes / size_of_class(c));
}

inline void poison(void* p, std::size_t n) noexcept {
#ifdef KERROW_SMALL_POOL_ASAN
    ASAN_POISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}
inline void unpoison(void* p, std::size_t n) noexcept {
#ifdef KERROW_SMALL_POOL_ASAN
    ASAN_UNPOISON_MEMORY_REGION(p, n);
#else
    (void)p;
    (void)n;
#endif
}

struct slot {
    slot* next;
};

// A chain of free slots, from head to tail.
struct batch {
    slot* head = nullptr;
    slot* tail = nullptr;
    std::uint32_t count = 0;
};

// Free slots of one class that no thread holds.
struct depot {
    std::mutex mutex;
    std::vector<batch> full;
    batch loose; // single slots given back by threads without a cache
};

struct thread_cache;

struct shared_state {
    depot classes[class_count];
    // Threads with a cache, for the count of bytes in use.
    std::mutex threads_mutex;
    thread_cache* threads = nullptr;
    // Bytes in use counted by threads that have ended, and by frees and
    // allocations made without a cache.
    std::atomic<std::int64_t> held_elsewhere{0};
    std::mutex chunk_mutex;
    char* cursor = nullptr; // free room of the newest chunk
    char* end = nullptr;
    void* chunks = nullptr; // newest chunk; each links to the one before
    std::atomic<std::size_t> chunk_count{0};
};

shared_state* make_shared_state();

// Never destroyed: threads ending and static destructors give slots back
// until the process is gone. The chunks stay reachable from here.
shared_state& shared() {
    static shared_state* const state = make_shared_state();
    return *state;
}

// A fork happens while no other thread holds a lock of the pool, so the
// child (with the forking thread alone) finds them all free. No code path
// holds two of them at once, so the order does not matter.
void lock_all() noexcept {
    shared_state& s = shared();
    for (depot& d : s.classes) d.mutex.lock();
    s.threads_mutex.lock();
    s.chunk_mutex.lock();
}
void unlock_all() noexcept {
    shared_state& s = shared();
    s.chunk_mutex.unlock();
    s.threads_mutex.unlock();
    for (depot& d : s.classes) d.mutex.unlock();
}

shared_state* make_shared_state() {
    auto* state = new shared_state;
    ::pthread_atfork(lock_all, unlock_all, unlock_all);
    return state;
}

// Made when the library loads, while one thread runs: a fork in the middle
// of its making would leave the child waiting for it.
[[maybe_unused]] shared_state& made_at_load = shared();

// Fresh room of at least one slot of class c and at most one batch:
// [*first, *first + n * size).
std::uint32_t carve(std::size_t c, char** first) {
    std::size_t const size = size_of_class(c);
    shared_state& s = shared();
    std::lock_guard<std::mutex> lock(s.chunk_mutex);
    auto const align = [](char* p) {
        return reinterpret_cast<char*>((reinterpret_cast<std::uintptr_t>(p) + 15) & ~std::uintptr_t{15});
    };
    char* at = s.cursor ? align(s.cursor) : nullptr;
    if (!at || at >= s.end || static_cast<std::size_t>(s.end - at) < size) {
        char* chunk = static_cast<char*>(::operator new(chunk_bytes));
        *reinterpret_cast<void**>(chunk) = s.chunks;
        s.chunks = chunk;
        s.chunk_count.fetch_add(1, std::memory_order_relaxed);
        at = chunk + chunk_header;
        s.end = chunk + chunk_bytes;
    }
    std::size_t n = static_cast<std::size_t>(s.end - at) / size;
    if (n > batch_slots(c)) n = batch_slots(c);
    s.cursor = at + n * size;
    *first = at;
    poison(at, n * size);
    return static_cast<std::uint32_t>(n);
}

// A thread's slots of one class: a free list and fresh room.
struct class_cache {
    slot* head;
    slot* tail; // valid while head is not null
    std::uint32_t count;
    std::uint32_t limit;
    char* fresh;
    char* fresh_end;
};

struct thread_cache {
    // Slot bytes this thread handed out less those it took back; written
    // only by the thread (relaxed load and store), read by current_usage.
    std::atomic<std::int64_t> held;
    thread_cache* previous;
    thread_cache* next;
    class_cache classes[class_count];
};

inline void add_held(thread_cache* t, std::int64_t n) noexcept {
    t->held.store(t->held.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// The library is linked, never only opened at run time: initial-exec
// thread storage costs no call.
[[gnu::tls_model("initial-exec")]] thread_local thread_cache* this_thread = nullptr;
[[gnu::tls_model("initial-exec")]] thread_local bool this_thread_ended = false;

[[gnu::noinline]] void give_batch(std::size_t c, batch b) noexcept {
    if (b.count == 0) return;
    depot& d = shared().classes[c];
    std::lock_guard<std::mutex> lock(d.mutex);
    try {
        d.full.push_back(b);
    } catch (...) {
        // No room for the record: chain the slots onto the loose ones.
        unpoison(b.tail, sizeof(slot));
        b.tail->next = d.loose.head;
        poison(b.tail, sizeof(slot));
        d.loose.head = b.head;
        if (!d.loose.tail) d.loose.tail = b.tail;
        d.loose.count += b.count;
    }
}

// Slots of a thread that ends go to the depots; so does its fresh room.
void release_thread_cache() noexcept {
    thread_cache* t = this_thread;
    this_thread = nullptr;
    this_thread_ended = true;
    if (!t) return;
    {
        shared_state& s = shared();
        std::lock_guard<std::mutex> lock(s.threads_mutex);
        s.held_elsewhere.fetch_add(t->held.load(std::memory_order_relaxed), std::memory_order_relaxed);
        if (t->previous) t->previous->next = t->next;
        else s.threads = t->next;
        if (t->next) t->next->previous = t->previous;
    }
    for (std::size_t c = 0; c < class_count; ++c) {
        class_cache& k = t->classes[c];
        batch b;
        if (k.head) b = batch{k.head, k.tail, k.count};
        std::size_t const size = size_of_class(c);
        for (char* p = k.fresh; p != k.fresh_end; p += size) {
            auto* s = reinterpret_cast<slot*>(p);
            unpoison(s, sizeof(slot));
            s->next = b.head;
            poison(s, size);
            if (!b.head) b.tail = s;
            b.head = s;
            ++b.count;
        }
        give_batch(c, b);
    }
    t->~thread_cache();
    ::operator delete(t);
}

struct thread_end {
    ~thread_end() { release_thread_cache(); }
};

[[gnu::noinline]] thread_cache* make_thread_cache() {
    // Constructed on the first use of the pool by this thread, destroyed when
    // the thread ends (after thread-locals made later, before earlier ones,
    // whose frees then go to the depots directly).
    static thread_local thread_end at_end;
    (void)at_end;
    auto* t = new (::operator new(sizeof(thread_cache))) thread_cache;
    t->held.store(0, std::memory_order_relaxed);
    t->previous = nullptr;
    for (std::size_t c = 0; c < class_count; ++c)
        t->classes[c] = class_cache{nullptr, nullptr, 0, 2 * batch_slots(c), nullptr, nullptr};
    shared_state& s = shared();
    {
        std::lock_guard<std::mutex> lock(s.threads_mutex);
        t->next = s.threads;
        if (t->next) t->next->previous = t;
        s.threads = t;
    }
    this_thread = t;
    return t;
}

// Under the depot's mutex: one free slot onto its loose ones.
void push_loose(depot& d, slot* s, std::size_t size) noexcept {
    unpoison(s, sizeof(slot));
    s->next = d.loose.head;
    poison(s, size);
    if (!d.loose.head) d.loose.tail = s;
    d.loose.head = s;
    ++d.loose.count;
}

// One slot, straight from the depot (a thread that has ended).
[[gnu::noinline]] void* take_one(std::size_t c) {
    std::size_t const size = size_of_class(c);
    shared().held_elsewhere.fetch_add(static_cast<std::int64_t>(size), std::memory_order_relaxed);
    {
        depot& d = shared().classes[c];
        std::lock_guard<std::mutex> lock(d.mutex);
        batch* from = d.loose.head ? &d.loose : !d.full.empty() ? &d.full.back() : nullptr;
        if (from) {
            slot* s = from->head;
            unpoison(s, size);
            from->head = s->next;
            if (--from->count == 0) {
                from->tail = nullptr;
                if (from != &d.loose) d.full.pop_back();
            }
            return s;
        }
    }
    char* first = nullptr;
    std::uint32_t const n = carve(c, &first);
    unpoison(first, size);
    // The rest of the room goes to the depot.
    depot& d = shared().classes[c];
    std::lock_guard<std::mutex> lock(d.mutex);
    for (std::uint32_t i = 1; i < n; ++i) push_loose(d, reinterpret_cast<slot*>(first + i * size), size);
    return first;
}

[[gnu::noinline]] void* allocate_slow(std::size_t c) {
    thread_cache* t = this_thread;
    if (!t) {
        if (this_thread_ended) return take_one(c);
        t = make_thread_cache();
    }
    class_cache& k = t->classes[c];
    std::size_t const size = size_of_class(c);
    if (!k.head && k.fresh == k.fresh_end) {
        depot& d = shared().classes[c];
        bool got = false;
        {
            std::lock_guard<std::mutex> lock(d.mutex);
            batch b;
            if (!d.full.empty()) {
                b = d.full.back();
                d.full.pop_back();
            } else if (d.loose.head) {
                b = d.loose;
                d.loose = batch{};
            }
            if (b.head) {
                k.head = b.head;
                k.tail = b.tail;
                k.count = b.count;
                got = true;
            }
        }
        if (!got) {
            char* first = nullptr;
            std::uint32_t const n = carve(c, &first);
            k.fresh = first;
            k.fresh_end = first + n * size;
        }
    }
    add_held(t, static_cast<std::int64_t>(size));
    if (slot* s = k.head) {
        unpoison(s, size);
        k.head = s->next;
        --k.count;
        return s;
    }
    char* p = k.fresh;
    k.fresh += size;
    unpoison(p, size);
    return p;
}

// The whole free list of a class goes to the depot as one batch.
[[gnu::noinline]] void flush(class_cache& k, std::size_t c) noexcept {
    batch const b{k.head, k.tail, k.count};
    k.head = nullptr;
    k.tail = nullptr;
    k.count = 0;
    give_batch(c, b);
}

// A free on a thread without a cache: one is made, or (while the thread
// ends, or without memory for it) the slot goes to the depot.
[[gnu::noinline]] void deallocate_slow(slot* s, std::size_t c) noexcept {
    if (!this_thread_ended) {
        try {
            make_thread_cache();
        } catch (...) {
        }
        if (this_thread) {
            deallocate(s, size_of_class(c));
            return;
        }
    }
    shared().held_elsewhere.fetch_sub(static_cast<std::int64_t>(size_of_class(c)), std::memory_order_relaxed);
    depot& d = shared().classes[c];
    std::lock_guard<std::mutex> lock(d.mutex);
    push_loose(d, s, size_of_class(c));
}

} // namespace

void* allocate(std::size_t size) {
    if (size > max_size) return ::operator new(size);
    std::size_t const c = class_of(size);
    if (thread_cache* t = this_thread) [[likely]] {
        class_cache& k = t->classes[c];
        if (slot* s = k.head) {
            add_held(t, static_cast<std::int64_t>(size_of_class(c)));
            unpoison(s, size_of_class(c));
            slot* next = s->next;
            k.head = next;
            --k.count;
            // Freed slots are seldom cached by the time they are reused:
            // the slot the next allocation of this class returns (and
            // whose link it reads) is fetched from now on.
            if (next) __builtin_prefetch(next, 1);
            return s;
        }
        if (k.fresh != k.fresh_end) {
            add_held(t, static_cast<std::int64_t>(size_of_class(c)));
            char* p = k.fresh;
            k.fresh += size_of_class(c);
            unpoison(p, size_of_class(c));
            return p;
        }
    }
    return allocate_slow(c);
}

void deallocate(void* p, std::size_t size) noexcept {
    if (!p) return;
    if (size > max_size) {
        ::operator delete(p);
        return;
    }
    std::size_t const c = class_of(size);
    auto* s = static_cast<slot*>(p);
#ifdef KERROW_SMALL_POOL_ASAN
    if (__asan_address_is_poisoned(p)) {
        std::fputs("kerrow::small_pool: a slot given back twice, or never handed out\n", stderr);
        std::abort();
    }
#endif
    thread_cache* t = this_thread;
    if (!t) [[unlikely]] {
        deallocate_slow(s, c);
        return;
    }
    add_held(t, -static_cast<std::int64_t>(size_of_class(c)));
    class_cache& k = t->classes[c];
    s->next = k.head;
    poison(s, size_of_class(c));
    if (!k.head) k.tail = s;
    k.head = s;
    if (++k.count >= k.limit) [[unlikely]] flush(k, c);
}

usage current_usage() noexcept {
    shared_state& s = shared();
    std::int64_t held = 0;
    {
        std::lock_guard<std::mutex> lock(s.threads_mutex);
        held = s.held_elsewhere.load(std::memory_order_relaxed);
        for (thread_cache* t = s.threads; t; t = t->next) held += t->held.load(std::memory_order_relaxed);
    }
    std::size_t const n = s.chunk_count.load(std::memory_order_relaxed);
    return usage{n * chunk_bytes, n, held > 0 ? static_cast<std::size_t>(held) : 0};
}

} // namespace kerrow::small_pool
