#pragma once

#include <QDialog>
#include <memory>

namespace Ui {
class AboutBox;
}

// The about box: picture, product name, version, maker and contact; a click
// on the version shows the release notes over them.
class TAboutBox : public QDialog
{
    Q_OBJECT
public:
    explicit TAboutBox(QWidget *parent = nullptr);
    ~TAboutBox() override;

    // The maker's web site that a click on the copyright opens.
    static QString makerSite();

public slots:
    void VersionClick();
    void CopyrightClick();
    void FormClose();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    std::unique_ptr<Ui::AboutBox> m_ui;
};
