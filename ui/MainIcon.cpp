// SPDX-License-Identifier: MIT
#include "MainIcon.h"

#include <QDir>
#include <QStringList>

#include "Resource.h"

// Gathers the PNGs directly inside the icon folder into one icon.
QIcon LoadMainIcon() {
    QIcon icon;
    const QDir folder(kMainIconFolder.toString());
    const QStringList names = folder.entryList({QStringLiteral("*.png")}, QDir::Files);
    for (const QString& name : names) {
        // The listing gives bare file names, so each needs the folder's path.
        icon.addFile(folder.filePath(name));
    }
    return icon;
}
