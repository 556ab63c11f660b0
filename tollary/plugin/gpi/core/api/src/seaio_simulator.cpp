// The card simulator behind the SeaIO calls: cards by number, their input
// bytes, calls made to fail, writes recorded. One process-wide table under
// a mutex (the listener thread reads while the engine thread writes).

#include <map>
#include <mutex>

#include "gpi/seaio_api.hpp"

namespace tollary::plugin {

namespace {

// One scripted failure of a call: `code` is answered while `times` is above 0. A spent entry stays
// in the map with `times` at 0 and no longer has any effect.
struct failure {
    int code = 0;
    int times = 0;
};

struct card {
    seaio::adapter_info info;
    seaio::adapter_state state;
    std::vector<std::uint8_t> inputs;
    std::map<seaio_simulator::call, failure> failures;
    std::uint32_t short_read = 0;
    // Set by short_read() and cleared by the next read that gets past its failure and parameter
    // checks, so one short_read() shortens one read.
    bool short_pending = false;
    std::vector<seaio_simulator::written_bit> writes;
    // Counts reads on a valid handle, including those that then fail.
    int reads = 0;
    // A count rather than a flag: a card opened twice stays open until both handles are closed.
    int open = 0;
};

struct table {
    std::mutex mutex;
    std::map<std::uint16_t, card> cards;
    std::map<seaio::handle, std::uint16_t> handles;
    // Keeps rising, also across reset(), so a handle kept from before a reset is refused instead
    // of reaching a card added later.
    seaio::handle next = 1;
};

table& the_table() {
    static table t;
    return t;
}

// The card's failure for that call, counted down; 0 for none.
int failing(card& c, seaio_simulator::call what) {
    // With {code 5, times 2} the first two calls answer 5 and the third finds `times` at 0 and
    // goes through.
    auto const f = c.failures.find(what);
    if (f == c.failures.end() || f->second.times <= 0) return 0;
    --f->second.times;
    return f->second.code;
}

// The pointer leads into the table's map, so it may be used only while the caller still holds the
// table's mutex; reset() destroys the cards.
card* card_of(table& t, seaio::handle h) {
    auto const n = t.handles.find(h);
    if (n == t.handles.end()) return nullptr;
    auto const c = t.cards.find(n->second);
    return c == t.cards.end() ? nullptr : &c->second;
}

} // namespace

namespace seaio {

int SeaIo_OpenDevice(std::uint16_t number, handle* h) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    if (!h) return SEAIO_ERROR_PARAM;
    auto const c = t.cards.find(number);
    if (c == t.cards.end()) return SEAIO_ERROR_INVALID_NAME;
    // Checked before a handle is made: a scripted failure leaves `*h` untouched and the open count
    // unchanged.
    if (int const code = failing(c->second, seaio_simulator::call::open)) return code;
    *h = t.next++;
    t.handles[*h] = number;
    ++c->second.open;
    return SEAIO_ERROR_NONE;
}

int SeaIo_CloseDevice(handle h) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    card* c = card_of(t, h);
    if (!c) return SEAIO_ERROR_INVALID_HANDLE;
    // Must come before the handle is erased only in the count's sense: each handle adds one at
    // open and takes one away here, and a second close of the same handle stops at the check
    // above.
    --c->open;
    t.handles.erase(h);
    return SEAIO_ERROR_NONE;
}

int SeaIo_GetAdapterInfo(handle h, adapter_info* info) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    card* c = card_of(t, h);
    if (!c) return SEAIO_ERROR_INVALID_HANDLE;
    // The scripted failure comes before the null check, so a call with a null `info` still uses up
    // one of its `times`.
    if (int const code = failing(*c, seaio_simulator::call::get_info)) return code;
    if (!info) return SEAIO_ERROR_PARAM;
    *info = c->info;
    return SEAIO_ERROR_NONE;
}

int SeaIo_GetAdapterState(handle h, adapter_state* state) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    card* c = card_of(t, h);
    if (!c) return SEAIO_ERROR_INVALID_HANDLE;
    if (int const code = failing(*c, seaio_simulator::call::get_state)) return code;
    if (!state) return SEAIO_ERROR_PARAM;
    *state = c->state;
    return SEAIO_ERROR_NONE;
}

int SeaIo_SetAdapterState(handle h, adapter_state const* state) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    card* c = card_of(t, h);
    if (!c) return SEAIO_ERROR_INVALID_HANDLE;
    if (int const code = failing(*c, seaio_simulator::call::set_state)) return code;
    if (!state) return SEAIO_ERROR_PARAM;
    // Kept whole, so SeaIo_GetAdapterState and sampling_interval() answer what was last set here.
    c->state = *state;
    return SEAIO_ERROR_NONE;
}

int SeaIo_ReadAllInputs(handle h, std::uint8_t* buffer, std::uint32_t* length) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    card* c = card_of(t, h);
    if (!c) return SEAIO_ERROR_INVALID_HANDLE;
    // Counted ahead of the scripted failure, so reads() also shows the attempts that failed.
    ++c->reads;
    if (int const code = failing(*c, seaio_simulator::call::read)) {
        if (length) *length = 0;
        return code;
    }
    if (!buffer || !length) return SEAIO_ERROR_PARAM;
    // `*length` is the buffer's size on entry and the bytes delivered on return. With 4 input
    // ports, a buffer of 8 gives n = 4 and a buffer of 2 gives n = 2.
    std::uint32_t n = std::min<std::uint32_t>(*length, c->info.input_ports);
    // A read that failed above does not reach this point, so a pending short read waits for the
    // next one. With 4 ports and short_read 1, this read delivers 1 byte and the following one 4
    // again.
    if (c->short_pending) {
        n = std::min(n, c->short_read);
        c->short_pending = false;
    }
    // Ports without a stored byte read as 0: inputs {1, 128} on a card of 4 ports give 1, 128, 0,
    // 0.
    for (std::uint32_t i = 0; i < n; ++i) buffer[i] = i < c->inputs.size() ? c->inputs[i] : 0;
    *length = n;
    return SEAIO_ERROR_NONE;
}

int SeaIo_WriteBit(handle h, std::uint32_t line, int level, int) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    card* c = card_of(t, h);
    if (!c) return SEAIO_ERROR_INVALID_HANDLE;
    if (int const code = failing(*c, seaio_simulator::call::write)) return code;
    if (line >= 8u * c->info.output_ports) return SEAIO_ERROR_PARAM;
    c->writes.push_back({line, level});
    return SEAIO_ERROR_NONE;
}

} // namespace seaio

namespace seaio_simulator {

// Also forgets the open handles, so a driver still holding one gets SEAIO_ERROR_INVALID_HANDLE
// from its next call.
void reset() {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    t.cards.clear();
    t.handles.clear();
}

void add_card(std::uint16_t number, int model, std::uint8_t input_ports, std::uint8_t output_ports) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    // Adding a number that exists replaces its ports and zeroes its inputs but keeps its state,
    // scripted failures, recorded writes and counts; reset() first gives a fresh card.
    card& c = t.cards[number];
    c.info = {model, input_ports, output_ports};
    c.inputs.assign(input_ports, 0);
}

void set_inputs(std::uint16_t number, std::vector<std::uint8_t> const& bytes) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    // Bytes beyond the card's input ports are stored but not delivered by a read.
    t.cards[number].inputs = bytes;
}

void fail(std::uint16_t number, call what, int code, int times) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    // Replaces what was scripted for the same call, so `times` does not add up over several calls.
    t.cards[number].failures[what] = {code, times};
}

void short_read(std::uint16_t number, std::uint32_t bytes) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    t.cards[number].short_read = bytes;
    t.cards[number].short_pending = true;
}

std::vector<written_bit> writes(std::uint16_t number) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    // Returns a copy made under the lock, so the caller can look through it while a driver goes on
    // writing.
    return t.cards[number].writes;
}

std::uint32_t sampling_interval(std::uint16_t number) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    return t.cards[number].state.sampling_interval;
}

int reads(std::uint16_t number) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    return t.cards[number].reads;
}

bool is_open(std::uint16_t number) {
    auto& t = the_table();
    std::lock_guard lock(t.mutex);
    return t.cards[number].open > 0;
}

} // namespace seaio_simulator

} // namespace tollary::plugin
