#pragma once

// Qt's own texts (the standard buttons of its dialogs, its fallback file dialog) in the program's
// language.

namespace tavo {

// Installs Qt's translation for the current language (qtbase_<code>.qm from Qt's translations
// folder) and swaps it for the new language's whenever the language changes. Without that file
// Qt speaks English. Once per process, after the application object exists; later calls do
// nothing. Never throws.
void followLanguageInQtTexts();

} // namespace tavo
