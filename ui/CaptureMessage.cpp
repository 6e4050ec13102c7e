// SPDX-License-Identifier: MIT
#include "CaptureMessage.h"

#include <QFile>

namespace korvanel {

namespace {

// What the page viewer says in place of a page.
constexpr char kNoCaptureText[] = "还没有捕获文件:%1";
constexpr char kUnreadableText[] = "无法读取捕获文件:%1";
constexpr char kFolderNotPrivateText[] = "捕获文件夹不是当前用户私有的,不在其中写入或显示捕获:%1";
constexpr char kNotWrittenText[] = "无法写入捕获文件,它不是当前用户的普通文件:%1";

}  // namespace

QString CaptureMessage(CaptureFileState state, const std::string& folder, const std::string& path) {
    // Builds a message from one of the texts above: fromUtf8 because the literals hold Chinese as
    // UTF-8, decodeName because the path is raw file-system bytes. The decoded name replaces %1,
    // so path /a/b with kNoCaptureText gives 还没有捕获文件:/a/b.
    const auto text = [](const char* format, const std::string& named) {
        return QString::fromUtf8(format).arg(QFile::decodeName(named.c_str()));
    };
    switch (state) {
        case CaptureFileState::kRead:
            return {};
        case CaptureFileState::kMissing:
            return text(kNoCaptureText, path);
        case CaptureFileState::kFolderNotPrivate:
            return text(kFolderNotPrivateText, folder);
        case CaptureFileState::kNotWritten:
            return text(kNotWrittenText, path);
        // Leaves the switch for the return below it, which also answers a value that matches no
        // enumerator.
        case CaptureFileState::kUnreadable:
            break;
    }
    return text(kUnreadableText, path);
}

}  // namespace korvanel
