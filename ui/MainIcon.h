// SPDX-License-Identifier: MIT
#pragma once

#include <QIcon>

// The program icon with every size rendered for it (16 x 16 to 256 x 256 pixels), from the
// PNGs compiled into the program; a null icon if none is there.
QIcon LoadMainIcon();
