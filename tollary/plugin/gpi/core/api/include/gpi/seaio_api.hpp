#pragma once

// The I/O card layer the SeaLevel driver calls: the seven card calls and
// their error codes. Every call answers 0 on success or an error code.
//
// The maker's library is not available on Linux, so behind these calls
// stands a simulator (seaio_simulator below): without cards added to it no
// card is present. Tests add cards, set their input bytes, make calls fail
// and read back what was written.

#include <cstdint>
#include <vector>

namespace tollary::plugin::seaio {

enum error_code : int {
    SEAIO_ERROR_NONE = 0,
    SEAIO_ERROR_PARAM = 1,
    SEAIO_ERROR_NOT_SUPPORTED = 2,
    SEAIO_ERROR_PORT_NOT_OPEN = 3,
    SEAIO_ERROR_INVALID_NAME = 4,
    SEAIO_ERROR_SHARING_VIOLATION = 5,
    SEAIO_ERROR_DRIVER_TYPE = 6,
    SEAIO_ERROR_BUFFER = 7,
    SEAIO_ERROR_INCOMPLETE = 8,
    SEAIO_ERROR_GENERAL = 9,
    SEAIO_ERROR_IO_PENDING = 10,
    SEAIO_ERROR_NO_TXBUFFER = 11,
    SEAIO_ERROR_INVALID_DEVICE_REQUEST = 12,
    SEAIO_ERROR_INVALID_HANDLE = 13,
    SEAIO_ERROR_CANCELED = 14,
    SEAIO_ERROR_LAST = 15,
    SEAIO_ERROR_NO_MEMORY = 16,
    SEAIO_ERROR_BUSY = 17,
    // A bit of its own: the card's interrupt buffer overflowed.
    SEAIO_ERROR_INTERRUPT_BUFFER_OVERFLOW = 0x80,
};

// An open card; 0 is no card.
using handle = std::uint32_t;

struct adapter_info {
    int model = 0;
    std::uint8_t input_ports = 0;   // 8 lines each
    std::uint8_t output_ports = 0;  // 8 lines each
};

struct adapter_state {
    std::uint32_t sampling_interval = 0;  // microseconds
    std::uint32_t flags = 0;              // left as read
};

int SeaIo_OpenDevice(std::uint16_t card, handle* h);
int SeaIo_CloseDevice(handle h);
int SeaIo_GetAdapterInfo(handle h, adapter_info* info);
int SeaIo_GetAdapterState(handle h, adapter_state* state);
int SeaIo_SetAdapterState(handle h, adapter_state const* state);
// Fills one byte per input port (bit 0 the port's first line); `length`
// holds the buffer's size on entry and the bytes delivered on return.
int SeaIo_ReadAllInputs(handle h, std::uint8_t* buffer, std::uint32_t* length);
int SeaIo_WriteBit(handle h, std::uint32_t line, int level, int reserved);

} // namespace tollary::plugin::seaio

namespace tollary::plugin::seaio_simulator {

enum class call { open, get_info, get_state, set_state, read, write };

// Forgets every card.
void reset();
void add_card(std::uint16_t number, int model, std::uint8_t input_ports, std::uint8_t output_ports);
// The card's input bytes, one per port; later reads deliver them.
void set_inputs(std::uint16_t card, std::vector<std::uint8_t> const& bytes);
// The next `times` calls of that kind on the card answer `code`.
void fail(std::uint16_t card, call what, int code, int times = 1);
// The next read delivers only `bytes` bytes (with success).
void short_read(std::uint16_t card, std::uint32_t bytes);
struct written_bit {
    std::uint32_t line;
    int level;
};
std::vector<written_bit> writes(std::uint16_t card);
std::uint32_t sampling_interval(std::uint16_t card);
// Reads of all inputs made so far, and whether the card is open now.
int reads(std::uint16_t card);
bool is_open(std::uint16_t card);

} // namespace tollary::plugin::seaio_simulator
