/*
 * Checks that Qt's own widget texts turn Japanese once a translator for a Japanese locale is
 * installed, and stay English when the locale has no translation. The fixture keeps the translator
 * that a test installs and takes it out of the application afterwards, since an installed
 * translator acts on the whole process. The tests build their message boxes and file dialogs after
 * installing, then compare captions with the mnemonic stripped.
 */
#include "app/QtTranslations.h"
#include "app/FolderChooser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QTranslator>
#include <gtest/gtest.h>

#include <algorithm>

namespace {

// A button's caption without its mnemonic: "はい(&Y)" reads "はい".
QString caption(const QAbstractButton *button)
{
    // Japanese captions carry the mnemonic in brackets at the end, English ones inside the word.
    // "はい(&Y)" is cut at index 2; "&Yes" has no "(&" and just loses its ampersand.
    QString text = button->text();
    const qsizetype mnemonic = text.indexOf(QLatin1String("(&"));
    if (mnemonic >= 0)
        text.truncate(mnemonic);
    return text.remove(QLatin1Char('&'));
}

bool isJapanese(const QString &text)
{
    // One character from U+3000 up is enough, so a mixed label such as a Latin word followed by
    // kana passes. An empty text gives false.
    return std::any_of(text.begin(), text.end(), [](QChar c) { return c.unicode() >= 0x3000; });
}

class QtTranslations : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs after a failed ASSERT too, so the next test starts with English texts. The parent
        // passed at installation is null, which leaves the deletion to the fixture.
        if (translator)
            QCoreApplication::removeTranslator(translator);
        delete translator;
    }
    void install(const QLocale &locale) { translator = installQtTranslations(locale, nullptr); }

    QTranslator *translator = nullptr;
};

} // namespace

TEST_F(QtTranslations, JapaneseLocaleGivesJapaneseButtonsAndDialogs)
{
    {
        // Proves the English starting point; without it a Japanese caption further down could have
        // come from somewhere other than install().
        QMessageBox before(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
        ASSERT_EQ(caption(before.button(QMessageBox::Yes)), QStringLiteral("Yes")) << "Qt's own texts before";
    }
    install(QLocale(QLocale::Japanese, QLocale::Japan));
    ASSERT_NE(translator, nullptr) << "qtbase_ja.qm is missing (Debian package qt6-translations-l10n)";

    QMessageBox question(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(caption(question.button(QMessageBox::Yes)), QStringLiteral("はい"));
    EXPECT_EQ(caption(question.button(QMessageBox::No)), QStringLiteral("いいえ"));

    QFileDialog files;
    // A native dialog would have no Qt child widgets for findChild to return.
    files.setOption(QFileDialog::DontUseNativeDialog);
    auto *buttons = files.findChild<QDialogButtonBox *>();
    ASSERT_NE(buttons, nullptr);
    for (QAbstractButton *button : buttons->buttons())
        EXPECT_TRUE(isJapanese(caption(button))) << button->text().toStdString();
    // These are the object names inside Qt's own file dialog.
    for (const char *name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto *label = files.findChild<QLabel *>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(isJapanese(label->text())) << name << ": " << label->text().toStdString();
    }

    FolderChooser chooser{QString()};
    const auto chooserButtons = chooser.findChild<QDialogButtonBox *>()->buttons();
    ASSERT_EQ(chooserButtons.size(), 2);
    EXPECT_TRUE(std::any_of(chooserButtons.begin(), chooserButtons.end(),
        [](const QAbstractButton *b) { return caption(b) == QStringLiteral("キャンセル"); }));
}

TEST_F(QtTranslations, LocaleWithoutTranslationInstallsNothing)
{
    // A null result means that nothing was installed, and the caption below confirms it.
    install(QLocale(QLocale::C));
    EXPECT_EQ(translator, nullptr);
    QMessageBox question(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(caption(question.button(QMessageBox::Yes)), QStringLiteral("Yes"));
}

// The program passes the session's locale; CTest runs this once more under ja_JP.UTF-8
// (test app_qt_translations_ja).
TEST_F(QtTranslations, SessionLocaleJapanese)
{
    if (QLocale::system().language() != QLocale::Japanese)
        GTEST_SKIP() << "needs LANG=ja_JP.UTF-8";
    install(QLocale::system());
    ASSERT_NE(translator, nullptr);
    QMessageBox question(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(caption(question.button(QMessageBox::Yes)), QStringLiteral("はい"));
    EXPECT_EQ(caption(question.button(QMessageBox::No)), QStringLiteral("いいえ"));
    QFileDialog files;
    files.setOption(QFileDialog::DontUseNativeDialog);
    for (QAbstractButton *button : files.findChild<QDialogButtonBox *>()->buttons())
        EXPECT_TRUE(isJapanese(caption(button))) << button->text().toStdString();
}
