// SPDX-License-Identifier: MIT
#pragma once

// Loads Qt's own Simplified Chinese texts (standard buttons, the text fields' context menus)
// into the running application, whatever the locale, so that they read as the rest of the
// window. Call once the application object exists. Returns false when Qt's translations are
// not installed (Debian's qt6-translations-l10n); Qt's texts then stay English.
bool InstallQtTranslations();
