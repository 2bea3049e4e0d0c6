/*
 * Checks how capture files are named: a prefix, then a date and time in a named zone with fixed
 * zero-padded fields, then an extension. It also checks how a free name is chosen by appending
 * (2), (3) and so on. The existence check is injected so its calls can be counted, and the default
 * check runs against a real temporary folder.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unicode/locid.h>
#include <unicode/timezone.h>

#include "core/FileNaming.h"

using namespace std::chrono;
namespace fs = std::filesystem;

namespace {

// sys_days counts days in UTC, so adding the hours, minutes and seconds gives an instant whose UTC
// fields are exactly the ones passed.
FileNaming::Clock::time_point utc(year_month_day day, hours h, minutes m, seconds s) {
    return sys_days(day) + h + m + s;
}

// 7 March 2025, 13:05:09 UTC.
const auto march7 = utc(2025y / March / 7, 13h, 5min, 9s);

// A fresh folder under the temporary directory, named with the test run's random seed and a
// steady-clock tick. It is created on construction and removed with its contents on destruction.
struct TempFolder {
    fs::path path = fs::temp_directory_path() /
                    ("glimmerframe-naming-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                     std::to_string(steady_clock::now().time_since_epoch().count()));
    TempFolder() { fs::create_directories(path); }
    ~TempFolder() { fs::remove_all(path); }
    // Creates or overwrites a one-byte file so that the name exists.
    void touch(const std::string& name) const { std::ofstream(path / name) << "x"; }
};

} // namespace

// 13:05:09 UTC becomes 14.05.09 in Berlin (+1), 22.05.09 in Tokyo (+9) and 05.05.09 in Los Angeles
// (-8, before its summer time begins).
TEST(FileNaming, BaseNameFollowsTheGivenZoneWithFixedFieldShapes) {
    struct Row {
        FileNaming::Clock::time_point date;
        const char* zone;
        const char* expected;
    };
    const Row rows[] = {
        {march7, "Europe/Berlin", "Screenshot 2025-03-07 at 14.05.09"},
        {march7, "Asia/Tokyo", "Screenshot 2025-03-07 at 22.05.09"},
        {march7, "America/Los_Angeles", "Screenshot 2025-03-07 at 05.05.09"},
        {march7, "UTC", "Screenshot 2025-03-07 at 13.05.09"},
        // Midnight and single-digit fields are zero-padded; the day changes with the zone.
        {utc(2025y / December / 31, 23h, 0min, 5s), "Europe/Berlin", "Screenshot 2026-01-01 at 00.00.05"},
        // Summer time is applied by the zone's rules (UTC+2 in July).
        {utc(2025y / July / 1, 12h, 0min, 0s), "Europe/Berlin", "Screenshot 2025-07-01 at 14.00.00"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(FileNaming::baseName(FileNaming::screenshotPrefix, row.date, row.zone), row.expected) << row.zone;

    EXPECT_EQ(FileNaming::fileName(FileNaming::recordingPrefix, march7, "mp4", "Europe/Berlin"),
              "Screen Recording 2025-03-07 at 14.05.09.mp4");
    // The extension is appended as given, upper case included.
    EXPECT_EQ(FileNaming::fileName("Screenshot", march7, "PNG", "UTC"), "Screenshot 2025-03-07 at 13.05.09.PNG");
}

// The process-wide ICU default locale and zone are switched, including to non-Gregorian calendars.
// The name must still show the Gregorian date in the zone passed in.
TEST(FileNaming, NamesIgnoreTheUserLocaleCalendarAndZone) {
    const icu::Locale savedLocale = icu::Locale::getDefault();
    // createDefault returns a zone the caller owns, held here so it can be restored later.
    std::unique_ptr<icu::TimeZone> savedZone(icu::TimeZone::createDefault());
    UErrorCode status = U_ZERO_ERROR;
    // adoptDefault takes ownership of the new zone.
    icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Pacific/Auckland"));
    for (const char* locale : {"th_TH@calendar=buddhist", "ja_JP@calendar=japanese", "ar_EG", "fa_IR", "en_US"}) {
        icu::Locale::setDefault(icu::Locale(locale), status);
        EXPECT_EQ(FileNaming::baseName("Screenshot", march7, "Europe/Berlin"), "Screenshot 2025-03-07 at 14.05.09")
            << locale;
    }
    // Restoring the saved defaults keeps later tests from running under Auckland time and the last
    // locale set.
    icu::Locale::setDefault(savedLocale, status);
    icu::TimeZone::adoptDefault(savedZone.release());
}

// Each candidate is checked once: the plain name first, then (2), (3) and so on, stopping at the
// first free one. So the call count equals the suffix reached, or 1 for the plain name.
TEST(FileNaming, UniqueURLCountsUpwardsFromTwoAskingOncePerCandidate) {
    const fs::path folder = "/shots";
    const std::string base = "/shots/Screenshot 2025-03-07 at 14.05.09";
    struct Row {
        std::vector<std::string> taken;
        std::string expected;
        std::size_t expectedCalls;
    };
    const Row rows[] = {
        {{}, base + ".png", 1},
        {{base + ".png"}, base + " (2).png", 2},
        {{base + ".png", base + " (2).png"}, base + " (3).png", 3},
        // Strictly upwards: a free (2) is used even though (3) is taken.
        {{base + ".png", base + " (3).png"}, base + " (2).png", 2},
    };
    for (const Row& row : rows) {
        std::vector<fs::path> asked;
        // Records every path asked about, and reports it as taken when its full path is in the
        // row's list.
        const auto exists = [&](const fs::path& candidate) {
            asked.push_back(candidate);
            return std::find(row.taken.begin(), row.taken.end(), candidate.string()) != row.taken.end();
        };
        EXPECT_EQ(FileNaming::uniqueURL(folder, "Screenshot", march7, "png", "Europe/Berlin", exists), row.expected);
        EXPECT_EQ(asked.size(), row.expectedCalls);
    }

    // The first candidate's last component is exactly fileName().
    const auto first =
        FileNaming::uniqueURL(folder, "Screenshot", march7, "png", "Asia/Tokyo", [](const fs::path&) { return false; });
    // Only the last path component is compared, since the folder part is the one passed in.
    EXPECT_EQ(first.filename().string(), FileNaming::fileName("Screenshot", march7, "png", "Asia/Tokyo"));
}

// The default check treats a file, a folder and a symbolic link with a missing target all as
// taking the name.
TEST(FileNaming, UniqueURLAsksTheFileSystemByDefault) {
    TempFolder folder;
    const std::string base = "Screenshot 2025-03-07 at 14.05.09";
    const auto next = [&] { return FileNaming::uniqueURL(folder.path, "Screenshot", march7, "png", "Europe/Berlin"); };

    EXPECT_EQ(next(), folder.path / (base + ".png"));
    folder.touch(base + ".png");
    EXPECT_EQ(next(), folder.path / (base + " (2).png"));
    fs::create_directory(folder.path / (base + " (2).png")); // a folder takes the name too
    EXPECT_EQ(next(), folder.path / (base + " (3).png"));
    fs::create_symlink(folder.path / "nowhere", folder.path / (base + " (3).png")); // and a dangling link
    EXPECT_EQ(next(), folder.path / (base + " (4).png"));

    // A folder that does not exist yet gives the plain name and is not created.
    const fs::path missing = folder.path / "not yet";
    // A missing folder has no entries, so the plain name is free, and asking does not create the
    // folder.
    EXPECT_EQ(FileNaming::uniqueURL(missing, "Screenshot", march7, "png", "Europe/Berlin"), missing / (base + ".png"));
    EXPECT_FALSE(fs::exists(missing));
}
