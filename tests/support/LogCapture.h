#pragma once

#include <string>
#include <vector>

#include "platform/SystemLog.h"

// Collects the lines written to the system log while it lives.
class LogCapture {
public:
    LogCapture() : previous_(SystemLog::setSink([this](const std::string& line) { lines.push_back(line); })) {}
    ~LogCapture() { SystemLog::setSink(std::move(previous_)); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines;

private:
    SystemLog::Sink previous_;
};
