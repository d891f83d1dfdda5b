// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/regional.h"

#include <QLocale>

namespace caltrim {

Regional systemRegional() {
    Regional regional;
    const QString point = QLocale::system().decimalPoint();
    // Only a comma replaces the separator; with any other decimal point the default of Regional
    // stays.
    if (point == QStringLiteral(",")) regional.decimalSeparator = ',';
    return regional;
}

} // namespace caltrim
