// SPDX-License-Identifier: GPL-3.0-or-later
// Value texts, leading and regional numbers, number writing and pattern
// normalisation on arbitrary texts: nothing but RuntimeError may come out,
// and whatever is written reads back.
#include <cmath>

#include "core/errors.h"
#include "core/number_text.h"
#include "core/value_text.h"
#include "fuzz/fuzz_input.h"

using namespace caltrim;

namespace {

// Writing may be refused only for an infinity or NaN; a RuntimeError for a finite value fails the
// check.
void writtenNumberReadsBack(double value, char separator) {
    std::string text;
    try {
        text = numberText(value, separator);
    } catch (const RuntimeError&) {
        fuzz::require(!std::isfinite(value));
        return;
    }
    // Equality covers zero, where the relative tolerance is zero too. For 100, 15 digits leave
    // steps of 1e-12, so rounding is off by at most 5e-13, within the 1e-12 allowed.
    const double back = regionalNumber(text, Regional{separator});
    // 15 significant digits.
    fuzz::require(back == value || std::fabs(back - value) <= std::fabs(value) * 1e-14);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input in(data, size);
    const char separator = in.flag() ? ',' : '.';
    const Regional regional{separator};
    const std::string pattern = in.text();
    const std::string text(in.remaining());

    // Called outside passOver, so even a RuntimeError fails here. The result may be infinite but
    // not NaN.
    const double leading = leadingNumber(text);
    fuzz::require(!std::isnan(leading));
    for (const bool r4 : {false, true}) {
        // With the second rule false, parsing has to accept any text without throwing; with it
        // true, a RuntimeError is allowed.
        const ValueText plain = parseValueText(text, {r4, false, regional});
        fuzz::require(!std::isnan(plain.value));
        passOver([&] { parseValueText(text, {r4, true, regional}); });
    }
    passOver([&] {
        const double value = regionalNumber(text, regional);
        fuzz::require(std::isfinite(value));
        writtenNumberReadsBack(value, separator);
    });
    // An infinite leading number reaches the refusal branch, which regionalNumber's finite results
    // above cannot.
    passOver([&] { writtenNumberReadsBack(leading, separator); });
    passOver([&] {
        const std::string whole = wholeNumberText(leading);
        fuzz::require(!whole.empty());
    });
    for (const bool repair : {false, true})
        passOver([&] { normaliseNumberText(text, pattern, regional, repair); });
    return 0;
}
