#pragma once

#include <optional>
#include <string>
#include <vector>

// A later start's request handed to the running instance over the session bus with nothing but
// the system's sockets: the process that does it loads no toolkit and no library beyond the C
// and C++ runtimes, so the desktop's shortcut reaches the running program in a few milliseconds
// instead of the tens it takes to load the whole program.
//
// It speaks just enough of the bus protocol for this: a unix socket address (path or abstract),
// EXTERNAL authentication, Hello, and method calls with no argument or one string on the
// instance's object (SingleInstance), answered by nothing or by a boolean. Anything else (another
// transport, a refusal to authenticate) is "unreachable", and the caller starts the whole program,
// whose own hand-over speaks the full protocol.
//
// Plain C++ and POSIX; any thread, blocking for at most the given time.
namespace BusHandOver {

/// One method call on the running instance: the method and its one string argument, if any.
struct Call {
    std::string method;
    std::optional<std::string> argument;
};

enum class Outcome {
    taken,       ///< every call was answered, none with false
    refused,     ///< every call was answered, one with false: the instance is busy with a capture
    notRunning,  ///< no process holds the instance's name
    unreachable, ///< no bus reached with this protocol: nothing was sent to the instance
    failed,      ///< the instance was called but did not answer (an error, or in time)
};

struct Answer {
    Outcome outcome = Outcome::unreachable;
    std::string error; ///< for failed and unreachable: why, in a few words
};

/// The connectable unix socket addresses of a bus address such as DBUS_SESSION_BUS_ADDRESS
/// ("unix:path=/run/user/1000/bus;unix:abstract=/tmp/x,guid=…"), in order, values unescaped; an
/// abstract name starts with '\0'. Other transports are left out.
std::vector<std::string> socketPaths(const std::string& address);

/// Makes the calls in order on `service`'s object `path` (interface `service`), without starting
/// the service. Answers notRunning only when the first call finds no owner of the name.
Answer send(const std::string& address, const std::string& service, const std::string& path,
            const std::vector<Call>& calls, int timeoutMs);

} // namespace BusHandOver
