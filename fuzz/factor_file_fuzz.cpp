// SPDX-License-Identifier: GPL-3.0-or-later
// The tester factor-file loader on arbitrary texts: a text reads as 140
// factors or raises FactorFileError 62, and factors without a double quote
// are written and read back unchanged.
#include <algorithm>

#include "fuzz/fuzz_input.h"
#include "tester/factor_file.h"

using namespace caltrim;
using namespace caltrim::tester;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    FactorList factors;
    try {
        factors = readFactorFileText(text);
    } catch (const FactorFileError& error) {
        fuzz::require(error.number == 62);
        return 0;
    }
    const bool quoted = std::any_of(factors.begin(), factors.end(), [](const std::string& f) {
        return f.find('"') != std::string::npos;
    });
    if (!quoted) fuzz::require(readFactorFileText(factorFileText(factors)) == factors);
    return 0;
}
