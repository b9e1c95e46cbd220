#include "port_problem.h"

std::string describePortProblem(const std::string& port, const OpenResult& result) {
    switch (result.error) {
    case OpenError::None:
        break; // nothing to describe
    case OpenError::NotFound:
        return "no such port";
    case OpenError::Busy: {
        const std::string holder = portHolder(port);
        return holder.empty() ? "busy, in use by another program" : "busy, " + holder;
    }
    case OpenError::PermissionDenied:
        return "permission denied";
    case OpenError::NotATty:
        return "not a serial port";
    case OpenError::SettingsRefused:
        return "refuses the serial settings";
    case OpenError::System:
        return systemErrorText(result.systemCode);
    }
    return {};
}
