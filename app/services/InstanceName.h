#pragma once

// Where the running instance serves later starts on the session bus (SingleInstance), for the
// command that hands a request over without the toolkit too. The desktop's D-Bus service file
// names the same service: never change them.
namespace InstanceName {
inline constexpr const char* service = "com.quorvex.Glimmerframe";
inline constexpr const char* path = "/com/quorvex/Glimmerframe";
// The methods a later start calls, as SingleInstance's slots are named.
inline constexpr const char* captureMethod = "Capture";
inline constexpr const char* showToolbarMethod = "ShowToolbar";
inline constexpr const char* reopenMethod = "Reopen";
// How long a later start waits for the running instance to answer each call.
inline constexpr int answerTimeoutMs = 5000;
} // namespace InstanceName
