#pragma once

#include <cstddef>
#include <string>

namespace korvanel {

// Where the raw reply of the latest client request is kept: $KORVANEL_CAPTURE_FILE when set,
// otherwise my.html in the user's home directory. Empty when neither can be found.
std::string CaptureFilePath();

// Appends `length` bytes to the capture file, creating it with mode 0600 when it does not
// exist. A file without its owner's write permission counts as read-only and is left as it
// is, also for root. Failures are silent; always reports success.
bool AppendCaptureFile(const std::string& path, const void* data, std::size_t length);

// Removes the capture file unless it is read-only (see above); failures are silent.
void DeleteCaptureFile(const std::string& path);

}  // namespace korvanel
