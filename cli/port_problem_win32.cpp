// Windows opens a COM port for one program at a time and says that it is in use, not by whom.
#include "port_problem.h"

std::string portHolder(const std::string&) {
    return {};
}

std::string systemErrorText(int code) {
    return "cannot be opened (system error " + std::to_string(code) + ")";
}
