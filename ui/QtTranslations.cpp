// SPDX-License-Identifier: MIT
#include "QtTranslations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

// Qt's own texts, Simplified Chinese, in Qt's translations folder.
constexpr QStringView kQtTranslationFile = u"qtbase_zh_CN";

}  // namespace

bool InstallQtTranslations() {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) {
        return false;
    }
    // installTranslator() takes no ownership, so the application as parent keeps the translator
    // alive after this returns.
    auto* translator = new QTranslator(app);
    if (!translator->load(kQtTranslationFile.toString(),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // Reached when either the load or the install fails; undeleted, the unused translator
        // would stay with the application until it ends.
        delete translator;
        return false;
    }
    return true;
}
