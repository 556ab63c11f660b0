#include "kerrow/os/debugger.hpp"

#include <fstream>
#include <string>

namespace kerrow {

bool is_debugger_present() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("TracerPid:", 0) != 0) continue;
        std::size_t digit = line.find_first_not_of(" \t", 10);
        return digit != std::string::npos && line.compare(digit, std::string::npos, "0") != 0;
    }
    return false;
}

} // namespace kerrow
