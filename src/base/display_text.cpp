#include "base/display_text.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/numberformatter.h>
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

struct SharedDateFormat {
    std::mutex mutex;  // an ICU date format is not promised to be safe for concurrent use
    std::unique_ptr<icu::DateFormat> format;
};

SharedDateFormat& sharedDateFormat(bool withTime) {
    static SharedDateFormat* dates = [] {
        auto* made = new SharedDateFormat;
        made->format.reset(icu::DateFormat::createDateInstance(icu::DateFormat::kMedium, icu::Locale::getDefault()));
        return made;
    }();
    static SharedDateFormat* datesAndTimes = [] {
        auto* made = new SharedDateFormat;
        made->format.reset(icu::DateFormat::createDateTimeInstance(icu::DateFormat::kMedium, icu::DateFormat::kShort,
                                                                   icu::Locale::getDefault()));
        return made;
    }();
    return withTime ? *datesAndTimes : *dates;
}

std::string formattedDate(double when, bool withTime) {
    if (!std::isfinite(when)) return {};
    auto& shared = sharedDateFormat(withTime);
    std::lock_guard lock(shared.mutex);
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
