#pragma once

class QLocale;
class QObject;
class QTranslator;

// Installs Qt's own translations (qtbase_<locale>, from Qt's translations folder) for the texts
// that Qt draws itself: the standard buttons and the file and message dialogs. Returns the
// installed translator, owned by owner, or nullptr when Qt has no translation for the locale.
QTranslator *installQtTranslations(const QLocale &locale, QObject *owner);
