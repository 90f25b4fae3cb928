#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class Form2;
}

// The upload entry editor. Created once and never reset: each opening shows
// what the fields held when it was last closed.
class TForm2 : public QDialog
{
    Q_OBJECT
public:
    explicit TForm2(QWidget *parent = nullptr);
    ~TForm2() override;

    // The dialog's values; the server path always ends with "/".
    void GetEntry(QString &LocalName, QString &ServerPath, QString &ServerName, bool &DoChmod) const;

public slots:
    void Button1Click();
    void Edit1Exit();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    std::unique_ptr<Ui::Form2> m_ui;
};

// The file-name part of a local path as the editor proposes it: the text after
// the last backslash or colon (or "/" where the platform separates paths with
// it), or the whole text when it holds none of them.
QString fileNamePart(const QString &path);
// The server directory as handed out: "/" appended unless it ends in one.
QString serverDirectory(const QString &path);
