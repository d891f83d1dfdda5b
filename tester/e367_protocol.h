// The wire protocol of the E367 tester calibrator: the queries, the prefixes
// that store a factor, the line layout of the factor download and the shape
// of a measured value. The generic reply machinery is core/reply_shape.h.
#pragma once

#include <cstddef>
#include <string_view>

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

// A line of the "U" download: a letter A to G, the slot number in three
// digits, a blank, then the factor text.
inline constexpr char kDownloadFirstLetter = 'A';
inline constexpr char kDownloadLastLetter = 'G';
inline constexpr std::size_t kDownloadSlotDigits = 3;
inline constexpr std::size_t kDownloadBlankAt = 1 + kDownloadSlotDigits;
inline constexpr std::size_t kDownloadHead = kDownloadBlankAt + 1;

// Line `slot` of a "U" reply (without its CR LF): the head above with that
// slot number and a factor text as the calibrator stores one (empty, or an
// optional sign, digits and at most one point, with at least one digit).
bool downloadLine(std::string_view line, int slot);

// A measured value in a "T" reply follows two blanks; the newer firmware's
// values are read from the reply's first 12 characters.
inline constexpr std::string_view kReadingLead = "  ";
inline constexpr std::size_t kReadingField = 12;

// A "T" reply as the calibrator gives a measured value: two blanks, a plain
// decimal number, CR LF and the terminator.
bool readbackShape(std::string_view reply);

} // namespace caltrim::tester
