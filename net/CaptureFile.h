#pragma once

#include <cstddef>
#include <string>

namespace korvanel {

// Where the raw reply of the latest client request is kept: $KORVANEL_CAPTURE_FILE when set,
// otherwise my.html in the user's home directory. Empty when neither can be found.
std::string CaptureFilePath();

// Appends to the capture file for the length of one client request. The file is opened at
// the first append (created with mode 0600 when it does not exist) and kept open until the
// request ends, so that a long reply costs one write per receive. A file without its owner's
// write permission counts as read-only and is left as it is, also for root, and so is anything
// at the path that is not a regular file. When the file cannot be opened, the next append
// tries again. Failures are silent.
class CaptureWriter {
public:
    explicit CaptureWriter(std::string path);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    void Append(const void* data, std::size_t length);

private:
    std::string m_path;
    int m_fd = -1;
    bool m_bReadOnly = false;
};

// Appends `length` bytes to the capture file once, as CaptureWriter does. Always reports
// success.
bool AppendCaptureFile(const std::string& path, const void* data, std::size_t length);

// Removes the capture file when it is a regular file that is not read-only (see above);
// anything else standing at the path is left alone. Failures are silent.
void DeleteCaptureFile(const std::string& path);

}  // namespace korvanel
