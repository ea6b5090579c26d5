#include "base/display_text.h"

#include <unicode/datefmt.h>
#include <unicode/dtptngen.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

namespace orvane {

namespace {

// Powers of 1000, as file managers count sizes.
constexpr double kUnitStep = 1000.0;

struct Unit {
    const char* name;
    int fractionDigits;
};
constexpr std::array<Unit, 6> kUnits{{{"KB", 0}, {"MB", 1}, {"GB", 2}, {"TB", 2}, {"PB", 2}, {"EB", 2}}};

std::string decimalText(double value, int fractionDigits) {
    // A localized number formatter is immutable and safe to share across threads.
    static const icu::number::LocalizedNumberFormatter* formatter = [] {
        return new icu::number::LocalizedNumberFormatter(
            icu::number::NumberFormatter::withLocale(icu::Locale::getDefault()));
    }();
    UErrorCode status = U_ZERO_ERROR;
    const auto formatted =
        formatter->precision(icu::number::Precision::maxFraction(fractionDigits)).formatDouble(value, status);
    std::string out;
    if (U_SUCCESS(status)) formatted.toString(status).toUTF8String(out);
    if (U_FAILURE(status) || out.empty()) out = std::to_string(static_cast<long long>(std::llround(value)));
    return out;
}

// The one date form of every list, pane and window: the abbreviated month, the
// day and year, and for a moment the hour and minute, ordered and punctuated by
// the locale ("Mar 5, 2024, 10:15 AM"; "5. März 2024, 10:15").
constexpr const char* kDateSkeleton = "yMMMd";
constexpr const char* kDateTimeSkeleton = "yMMMdjmm";

struct SharedDateFormat {
    const char* skeleton;
    std::mutex mutex;  // an ICU date format is not promised to be safe for concurrent use
    std::unique_ptr<icu::DateFormat> format;
    std::string locale;  // the locale the format was made for
};

std::unique_ptr<icu::DateFormat> dateFormat(const char* skeleton, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    if (U_FAILURE(status)) return {};
    const icu::UnicodeString pattern = generator->getBestPattern(icu::UnicodeString(skeleton), status);
    if (U_FAILURE(status)) return {};
    auto made = std::make_unique<icu::SimpleDateFormat>(pattern, locale, status);
    if (U_FAILURE(status)) return {};
    return made;
}

std::string formattedDate(double when, bool withTime) {
    if (!std::isfinite(when)) return {};
    static auto* dates = new SharedDateFormat{kDateSkeleton};
    static auto* datesAndTimes = new SharedDateFormat{kDateTimeSkeleton};
    SharedDateFormat& shared = withTime ? *datesAndTimes : *dates;
    std::lock_guard lock(shared.mutex);
    // Made again only when the process's locale changes, which the application never does.
    const icu::Locale& locale = icu::Locale::getDefault();
    if (shared.locale != locale.getName()) {
        shared.format = dateFormat(shared.skeleton, locale);
        shared.locale = locale.getName();
    }
    if (!shared.format) return {};
    icu::UnicodeString text;
    shared.format->format(when * 1000.0, text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace

std::string byteCountText(std::int64_t bytes) {
    if (bytes < 0) bytes = 0;
    if (bytes < static_cast<std::int64_t>(kUnitStep))
        return decimalText(static_cast<double>(bytes), 0) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / kUnitStep;
    std::size_t unit = 0;
    // Move up a unit when the value would round to 1000 of the current one.
    while (unit + 1 < kUnits.size() &&
           std::round(value * std::pow(10, kUnits[unit].fractionDigits)) >=
               kUnitStep * std::pow(10, kUnits[unit].fractionDigits)) {
        value /= kUnitStep;
        ++unit;
    }
    return decimalText(value, kUnits[unit].fractionDigits) + " " + kUnits[unit].name;
}

bool isKnownDate(double when) { return std::isfinite(when) && when > 0; }

std::string mediumDateText(double when) {
    return std::isfinite(when) && !isKnownDate(when) ? std::string(kUnknownDateText) : formattedDate(when, false);
}

std::string mediumDateTimeText(double when) {
    return std::isfinite(when) && !isKnownDate(when) ? std::string(kUnknownDateText) : formattedDate(when, true);
}

}  // namespace orvane
