#include "tester/tester_common.h"

#include <charconv>

#include "core/number_text.h"

namespace caltrim::tester {

float firmwareFromReply(const std::string& reply) {
    if (reply.size() <= kShortVersionReply) return kDefaultFirmware;
    const float version = toSingle(leadingNumber(std::string_view(reply).substr(0, 4)));
    // A long reply that does not start with a version (line noise) tells no
    // more than no reply: taking it as version 0 would send resistances in
    // thousandths to a calibrator that reads millionths.
    return version > 0 ? version : kDefaultFirmware;
}

std::string firmwareText(float firmware, const Regional& regional) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, firmware);
    std::string text(buffer, result.ptr);
    for (char& c : text) {
        if (c == '.') c = regional.decimalSeparator;
    }
    return text;
}

double leadingRegionalNumber(std::string_view text, const Regional& regional) {
    std::string pointed(text);
    if (regional.decimalSeparator != '.') {
        if (const auto at = pointed.find(regional.decimalSeparator); at != std::string::npos)
            pointed[at] = '.';
    }
    return leadingNumber(pointed);
}

const char* resistanceFormat(double value) {
    return value < 55 ? "#0.0000" : "#0.000";
}

bool aboveFortyPercent(double value, const std::string& nominal) {
    return value > 0.4 * checkedFinite(leadingNumber(nominal));
}

void showOutOfRange(Operator& op) {
    op.messageBox("The value entered is < 40% of the nominal and will\r"
                  "not be sent to the calibrator.\r"
                  "Please check the entered value and try again.",
                  "Value Out of Range", BoxIcon::Information);
}

double scaledResistance(const std::string& valueText, float firmware, const Regional& regional) {
    const double scale = firmware < kMillionthsFirmware ? 1000.0 : 1000000.0;
    return checkedFinite(checkedFinite(leadingRegionalNumber(valueText, regional)) * scale);
}

std::optional<ResistanceEntry> acceptResistance(Operator& op, double plain, const char* format,
                                                const std::string& unit, const std::string& nominal,
                                                float firmware, const Regional& regional) {
    if (!aboveFortyPercent(plain, nominal)) {
        showOutOfRange(op);
        return std::nullopt;
    }
    ResistanceEntry entry;
    entry.valueText =
        normaliseNumberText(numberText(plain, regional.decimalSeparator), format, regional) + unit;
    entry.factor = numberText(scaledResistance(entry.valueText, firmware, regional));
    return entry;
}

} // namespace caltrim::tester
