// SPDX-License-Identifier: GPL-3.0-or-later
// The wire protocol of the E367 tester calibrator: the queries, the prefixes
// that store a factor, the line layout of the factor download and the shape
// of a measured value. The generic reply machinery is core/reply_shape.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/reply_shape.h"

namespace caltrim::tester {

// Queries.
inline constexpr const char* kVersionQuery = "V";  // identity and firmware
inline constexpr const char* kDownloadQuery = "U"; // every stored factor
inline constexpr const char* kReadingQuery = "T";  // the measured value

// The prefixes a factor text follows: the factor of the function in use, and
// the continuity current's zero and full-scale factors.
inline constexpr const char* kFactorPrefix = "Z";
inline constexpr const char* kContinuityZeroPrefix = "F80/R16/Z";
inline constexpr const char* kContinuityFullScalePrefix = "F80/R15/Z";

// The "U" download: per slot a field that starts with a separator letter A
// to G (a field runs up to the next separator or "*"), the slot number in
// three digits, then the factor text.
inline constexpr char kDownloadFirstLetter = 'A';
inline constexpr char kDownloadLastLetter = 'G';
inline constexpr std::size_t kDownloadSlotDigits = 3;
inline constexpr std::size_t kDownloadHead = 1 + kDownloadSlotDigits;

// Whether `c` ends a download field (a separator letter or "*").
bool downloadSeparator(char c);

// Field `slot` of a "U" reply: a separator letter, `slot` in three digits,
// then a factor text as the calibrator stores one (empty, or an optional
// sign, digits and at most one point, with at least one digit) with blanks
// and line ends around it free.
bool downloadField(std::string_view field, int slot);

// A measured value in a "T" reply; the newer firmware's values are read from
// the reply's first 12 characters, and the voltage measurement's reply after
// its first two characters.
inline constexpr std::size_t kReadingField = 12;
inline constexpr std::size_t kVoltageLead = 2;

// The measured value of a "T" reply: the reply complete and clean, and after
// its first `skip` characters (which hold no part of a number) the number
// that leadingNumber finds in the next `within` characters of its body
// (foundLeadingNumber); what follows them is not read. nullopt for any other
// reply.
std::optional<double> readingNumber(std::string_view reply, ReplyEnd end, std::size_t skip = 0,
                                    std::size_t within = std::string_view::npos);

} // namespace caltrim::tester
