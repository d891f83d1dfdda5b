// SPDX-License-Identifier: GPL-3.0-or-later
// The pictures of the program windows, drawn in code: a calibrator's front
// panel and a current shunt with its lead set.
#pragma once

#include <QRectF>

#include "core/window_layout.h"

class QPainter;

namespace caltrim {

// Draws `picture` as large as fits into `area`, centred, keeping its shape.
void paintPicture(QPainter& painter, const QRectF& area, Picture picture);

} // namespace caltrim
