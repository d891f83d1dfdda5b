// SPDX-License-Identifier: GPL-3.0-or-later
// The E367 "U" reply parser on arbitrary replies: of a reply it accepts,
// every slot keeps only blanks, digits and capitals with no blank at either
// end, and the factor file written from them reads back the same.
#include <algorithm>
#include <optional>

#include "fuzz/fuzz_input.h"
#include "tester/factor_file.h"

using namespace caltrim;
using namespace caltrim::tester;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view reply(reinterpret_cast<const char*>(data), size);
    const std::optional<DownloadedFactors> parsed = parseDownloadReply(reply);
    if (!parsed) return 0;
    const DownloadedFactors& got = *parsed;
    fuzz::require(got.factors[0].empty());
    for (const std::string& factor : got.factors) {
        fuzz::require(std::all_of(factor.begin(), factor.end(), [](char c) {
            return c == ' ' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
        }));
        fuzz::require(factor.empty() || (factor.front() != ' ' && factor.back() != ' '));
    }
    if (!got.complete) fuzz::require(got.factors[kFactorSlots].empty());
    try {
        fuzz::require(readFactorFileText(factorFileText(got.factors)) == got.factors);
    } catch (const FactorFileError&) {
        fuzz::violated();
    }
    return 0;
}
