/*
 * Turns the result of an open into a few words for the error line. Network ports go to their own
 * describer; for the others the error kind picks fixed words, except that a busy port is looked up
 * with portHolder() and a system error with systemErrorText(). A result without an error gives an
 * empty string.
 */
#include "port_problem.h"

#include "core/serial/network_port_name.h"

std::string describePortProblem(const std::string& port, const OpenResult& result) {
    if (isNetworkPortName(port))
        return describeNetworkOpenProblem(port, result);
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
    case OpenError::TimedOut:
        return "no answer";
    case OpenError::NotSupported:
        return "not supported on this platform";
    case OpenError::System:
        return systemErrorText(result.systemCode);
    }
    return {};
}
