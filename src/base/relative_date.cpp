/*
 * Picks a unit by the size of the distance, cuts the count to a whole number and lets ICU word it.
 * The formatter takes the default locale at its first use and keeps it for the life of the
 * process. Failures on the way end in an empty string.
 */
#include "base/relative_date.h"

#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/unistr.h>

#include <cmath>
#include <memory>
#include <mutex>

namespace orvane {

namespace {

// `seconds` is both the smallest distance at which the unit is used and the divisor that gives its
// count.
struct UnitStep {
    double seconds;
    URelativeDateTimeUnit unit;
};

// Largest first; calendar units are counted by their average length.
constexpr UnitStep kUnitSteps[] = {
    {365.0 * 86400, UDAT_REL_UNIT_YEAR},  {30.0 * 86400, UDAT_REL_UNIT_MONTH}, {7.0 * 86400, UDAT_REL_UNIT_WEEK},
    {86400, UDAT_REL_UNIT_DAY},           {3600, UDAT_REL_UNIT_HOUR},          {60, UDAT_REL_UNIT_MINUTE},
};

struct SharedFormatter {
    std::mutex mutex;  // ICU formatters are not promised to be safe for concurrent use
    std::unique_ptr<icu::RelativeDateTimeFormatter> formatter;
};

SharedFormatter& sharedFormatter() {
    static SharedFormatter* shared = [] {
        auto* made = new SharedFormatter;
        UErrorCode status = U_ZERO_ERROR;
        auto formatter = std::make_unique<icu::RelativeDateTimeFormatter>(
            icu::Locale::getDefault(), nullptr, UDAT_STYLE_LONG, UDISPCTX_CAPITALIZATION_NONE, status);
        // After a failure the pointer stays null and creation is not tried again, so later calls
        // return "" too.
        if (U_SUCCESS(status)) made->formatter = std::move(formatter);
        return made;
    }();
    return *shared;
}

}  // namespace

std::string relativeDateText(double when, double now) {
    const double offset = when - now;
    // Also catches a NaN or infinite `when` or `now`, since either makes the difference
    // non-finite.
    if (!std::isfinite(offset)) return {};
    double count = std::trunc(offset);
    URelativeDateTimeUnit unit = UDAT_REL_UNIT_SECOND;
    for (const auto& step : kUnitSteps) {
        // An offset of -10000 is below a day but at least an hour: -10000 / 3600 is about -2.78,
        // cut to -2, "2 hours ago" in English. Below 60 seconds no step matches and the count
        // stays in seconds.
        if (std::fabs(offset) >= step.seconds) {
            count = std::trunc(offset / step.seconds);
            unit = step.unit;
            break;
        }
    }
    auto& shared = sharedFormatter();
    std::lock_guard lock(shared.mutex);
    if (!shared.formatter) return {};
    icu::UnicodeString text;
    UErrorCode status = U_ZERO_ERROR;
    shared.formatter->formatNumeric(count, unit, text, status);
    if (U_FAILURE(status)) return {};
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace orvane
