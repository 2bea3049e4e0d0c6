/*
 * Prefixes each line and sends it either to a replaceable sink or to syslog and stderr, all under
 * one mutex. Function-local statics keep the mutex and sink usable whenever the first write comes.
 */
#include "platform/SystemLog.h"

#include <cstdio>
#include <mutex>

#include <syslog.h>

namespace SystemLog {

namespace {

std::mutex& sinkMutex() {
    static std::mutex mutex;
    return mutex;
}

Sink& currentSink() {
    static Sink sink;
    return sink;
}

void writeToSystem(const std::string& line) {
    static std::once_flag opened;
    // Opens the syslog connection once, with the program's ident and its PID on each line.
    std::call_once(opened, [] { openlog("glimmerframe", LOG_PID, LOG_USER); });
    syslog(LOG_NOTICE, "%s", line.c_str());
    std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace

void write(std::string_view message) {
    std::string line = "Glimmerframe: ";
    line += message;
    std::lock_guard lock(sinkMutex());
    if (currentSink())
        currentSink()(line);
    else
        writeToSystem(line);
}

Sink setSink(Sink sink) {
    std::lock_guard lock(sinkMutex());
    // The old sink is moved out, so it is returned intact.
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace SystemLog
