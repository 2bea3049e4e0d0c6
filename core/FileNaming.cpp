/*
 * Builds dated file names with ICU and picks the first free path for one in a folder. baseName and
 * fileName both rest on dateText, which formats a time point with a fixed pattern, the en_US_POSIX
 * locale and a Gregorian calendar in the given zone. uniqueURL adds numbered suffixes to that base
 * until the caller's exists test reports a path as free.
 */
#include "core/FileNaming.h"

#include <memory>
#include <system_error>

#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

namespace FileNaming {

namespace {

icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string result;
    text.toUTF8String(result);
    return result;
}

std::string dateText(Clock::time_point date, std::string_view timeZone) {
    const icu::Locale posix("en_US_POSIX");
    UErrorCode status = U_ZERO_ERROR;
    // A fresh formatter per call: nothing is cached, so a change of the
    // machine's settings can never leak into a name.
    icu::SimpleDateFormat formatter(icu::UnicodeString(u"yyyy-MM-dd 'at' HH.mm.ss"), posix, status);
    auto* zone = icu::TimeZone::createTimeZone(fromUtf8(timeZone));
    // The calendar adopts zone, and adoptCalendar then hands the calendar to the formatter, so
    // neither pointer is deleted here.
    auto calendar = std::make_unique<icu::GregorianCalendar>(zone, posix, status);
    // On failure the date text is empty, and baseName yields the prefix followed by a lone space.
    if (U_FAILURE(status)) return {};
    formatter.adoptCalendar(calendar.release());

    // UDate counts milliseconds since the Unix epoch. duration_cast truncates any finer part.
    const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
    icu::UnicodeString text;
    formatter.format(static_cast<UDate>(millis.count()), text);
    return toUtf8(text);
}

} // namespace

std::string currentTimeZone() {
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    icu::UnicodeString id;
    zone->getID(id);
    return toUtf8(id);
}

std::string baseName(std::string_view prefix, Clock::time_point date, std::string_view timeZone) {
    std::string name(prefix);
    name += ' ';
    name += dateText(date, timeZone);
    return name;
}

std::string fileName(std::string_view prefix, Clock::time_point date, std::string_view fileExtension,
                     std::string_view timeZone) {
    std::string name = baseName(prefix, date, timeZone);
    name += '.';
    name += fileExtension;
    return name;
}

bool existsOnDisk(const std::filesystem::path& path) {
    std::error_code error;
    // symlink_status does not follow links, so a dangling link counts as present. An error leaves
    // a status that exists reports as absent.
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::filesystem::path uniqueURL(const std::filesystem::path& in, std::string_view prefix, Clock::time_point date,
                                std::string_view fileExtension, std::string_view timeZone, const ExistsTest& exists) {
    const std::string base = baseName(prefix, date, timeZone);
    std::string dotExtension(1, '.');
    dotExtension += fileExtension;

    std::filesystem::path candidate = in / (base + dotExtension);
    // With B.png and B (2).png taken, exists runs three times and B (3).png is returned.
    for (unsigned long long n = 2; exists(candidate); ++n)
        candidate = in / (base + " (" + std::to_string(n) + ")" + dotExtension);
    return candidate;
}

} // namespace FileNaming
