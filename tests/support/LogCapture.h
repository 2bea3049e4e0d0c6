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

    // How many lines contain part.
    long count(const std::string& part) const {
        long n = 0;
        for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
        return n;
    }

private:
    SystemLog::Sink previous_;
};
