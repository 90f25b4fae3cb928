#pragma once

class QTranslator;

// Qt's own texts (standard buttons, file dialogs, the input box) in Russian,
// like the rest of the window, from the translations the distribution ships
// with Qt. Returns the installed translator, owned by the application, or
// nullptr when those translations are not installed.
QTranslator *installQtTranslations();
