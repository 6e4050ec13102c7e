// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

#include <string>

#include "CaptureReader.h"

namespace korvanel {

// The one line in Chinese that the page viewer shows in place of the capture at path: that
// there is no capture yet, that it could not be written (something not the user's own stands
// there), that it cannot be read, or, naming `folder`, that the capture's folder is not private
// to the user. Empty for kRead.
QString CaptureMessage(CaptureFileState state, const std::string& folder, const std::string& path);

}  // namespace korvanel
