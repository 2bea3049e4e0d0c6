#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Dated, unique file names: "Screenshot 2025-03-07 at 14.05.09.png",
// then "… (2).png", "… (3).png" when the name is taken.
//
// Names never depend on the user's locale, calendar or 12/24-hour preference:
// Gregorian calendar, Western digits, 24-hour clock, always. The time zone is
// an IANA id ("Europe/Berlin"); callers pass currentTimeZone().
namespace FileNaming {

using Clock = std::chrono::system_clock;
using ExistsTest = std::function<bool(const std::filesystem::path&)>;

inline constexpr std::string_view screenshotPrefix = "Screenshot";
inline constexpr std::string_view recordingPrefix = "Screen Recording";

// The machine's current time zone id, read afresh on every call.
std::string currentTimeZone();

// prefix + " " + "yyyy-MM-dd 'at' HH.mm.ss" of date in timeZone.
std::string baseName(std::string_view prefix, Clock::time_point date, std::string_view timeZone);

// baseName + "." + fileExtension (extension given without a dot, used unchanged).
std::string fileName(std::string_view prefix, Clock::time_point date, std::string_view fileExtension,
                     std::string_view timeZone);

// Asks the file system whether anything (file, folder, dangling link) is at path.
bool existsOnDisk(const std::filesystem::path& path);

// The first candidate of B.ext, B (2).ext, B (3).ext, … for which exists()
// answers false. exists() is called once per candidate, in that order. Neither
// the folder nor the file is created.
std::filesystem::path uniqueURL(const std::filesystem::path& in, std::string_view prefix, Clock::time_point date,
                                std::string_view fileExtension, std::string_view timeZone,
                                const ExistsTest& exists = existsOnDisk);

} // namespace FileNaming
