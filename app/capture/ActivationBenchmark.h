#pragma once

#include <optional>
#include <string>
#include <vector>

class ScreenCaptureService;

// A measuring mode (--measure-activation): repeats the first steps of opening
// the capture toolbar — list the screen content, snapshot every display, list
// the pickable windows — writes the timings to a report file and quits.
namespace ActivationBenchmark {

inline constexpr const char* reportPath = "/tmp/tavelin-activation.txt";

struct Run {
    // Absent when the run failed.
    std::optional<std::string> failure;
    double contentMilliseconds = 0;
    int snapshotCount = 0;
    double snapshotMilliseconds = 0;
    double totalMilliseconds = 0;
};

// The report's text: one line per run, then median/min/max of the successful
// runs (the upper middle for an even count), a line break at the end.
std::string report(const std::vector<Run>& runs);

// Replaces path atomically: a file or link planted there is replaced, never
// followed. Failures are ignored.
void writeReport(const std::string& path, const std::string& text);

// Runs iterations (at least 1) measurements on the main thread through the
// platform's capture service, writes the report and asks the application to quit.
void run(ScreenCaptureService& service, int iterations);

} // namespace ActivationBenchmark
