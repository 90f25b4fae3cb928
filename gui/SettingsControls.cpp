/*
 * Copies StoredSettings into the main window's controls and back. apply and collect handle the
 * same fields in matching pairs, so each value put into a control is read back from that control.
 * The mail sender, the CA file, the plain-login flag and the streak rule have no control; they are
 * kept in members between the two calls and written back as read. A new setting needs a line in
 * both methods, or it is lost at the next save.
 */
#include "gui/SettingsControls.h"

#include "app/Settings.h"
#include "ui_Unit1.h"

// Only a reference to the form's widgets is kept, so the form must outlive this object.
SettingsControls::SettingsControls(Ui::TForm1 &ui)
    : m_ui(ui)
{
}

void SettingsControls::apply(const StoredSettings &settings)
{
    m_ui.Edit1->setText(settings.login);
    m_ui.Edit2->setText(settings.password);
    m_ui.CheckBox1->setChecked(settings.passive);
    m_ui.Edit3->setText(settings.timeoutText);
    // A spin box clamps setValue to its range, so a session count from the file beyond the maximum
    // comes back from collect clamped.
    m_ui.SpinEdit1->setValue(settings.sessions);
    m_ui.CheckBox20->setChecked(settings.verify);
    m_ui.CheckBox21->setChecked(settings.skipIdentical);

    m_ui.Edit5->setText(settings.level);
    m_ui.Edit9->setText(settings.vmin);
    m_ui.CheckBox4->setChecked(settings.doDev);
    m_ui.CheckBox5->setChecked(settings.doLmc);
    m_ui.CheckBox6->setChecked(settings.repDate);
    m_ui.CheckBox3->setChecked(settings.sendEmail);
    m_ui.Edit4->setText(settings.email);
    m_ui.CheckBox7->setChecked(settings.checkDate);
    m_ui.CheckBox8->setChecked(settings.bdel);
    m_ui.CheckBox9->setChecked(settings.runB);
    m_ui.CheckBox10->setChecked(settings.runI);
    m_ui.CheckBox11->setChecked(settings.runA);
    m_ui.Edit6->setText(settings.runBS);
    m_ui.Edit7->setText(settings.runIS);
    m_ui.Edit8->setText(settings.runAS);
    m_ui.EditMailHost->setText(settings.mailHost);
    m_ui.SpinMailPort->setValue(settings.mailPort);
    // The security mode is stored as the combo box's index, so reordering its items changes what
    // saved values mean.
    m_ui.ComboMailSecurity->setCurrentIndex(settings.mailSecurity);
    m_ui.EditMailLogin->setText(settings.mailLogin);
    m_ui.EditMailPassword->setText(settings.mailPassword);
    // These members are the only copy of values that no control shows; collect writes them back
    // unchanged.
    m_mailFrom = settings.mailFrom;
    m_mailCaFile = settings.mailCaFile;
    m_mailPlainLogin = settings.mailPlainLogin;
    // streakRule() returns this copy, so a new rule reaches the results only through apply.
    m_streaks = StreakRule{settings.hardAfter, settings.recoverAfter, settings.changesOver};
    m_ui.Edit11->setText(settings.stages);
    m_ui.Edit12->setText(settings.maxFailed);
    m_ui.CheckBox14->setChecked(settings.askStage);
    m_ui.EditHistoryDays->setText(settings.historyDays);
}

// Called before apply, this writes the members' defaults: empty strings, false and a default
// StreakRule.
void SettingsControls::collect(StoredSettings &settings) const
{
    settings.login = m_ui.Edit1->text();
    settings.password = m_ui.Edit2->text();
    settings.passive = m_ui.CheckBox1->isChecked();
    settings.timeoutText = m_ui.Edit3->text();
    settings.sessions = m_ui.SpinEdit1->value();
    settings.verify = m_ui.CheckBox20->isChecked();
    settings.skipIdentical = m_ui.CheckBox21->isChecked();
    settings.level = m_ui.Edit5->text();
    settings.vmin = m_ui.Edit9->text();
    settings.doDev = m_ui.CheckBox4->isChecked();
    settings.doLmc = m_ui.CheckBox5->isChecked();
    settings.repDate = m_ui.CheckBox6->isChecked();
    settings.sendEmail = m_ui.CheckBox3->isChecked();
    settings.email = m_ui.Edit4->text();
    settings.checkDate = m_ui.CheckBox7->isChecked();
    settings.bdel = m_ui.CheckBox8->isChecked();
    settings.runB = m_ui.CheckBox9->isChecked();
    settings.runI = m_ui.CheckBox10->isChecked();
    settings.runA = m_ui.CheckBox11->isChecked();
    settings.runBS = m_ui.Edit6->text();
    settings.runIS = m_ui.Edit7->text();
    settings.runAS = m_ui.Edit8->text();
    settings.mailHost = m_ui.EditMailHost->text();
    settings.mailPort = m_ui.SpinMailPort->value();
    settings.mailSecurity = m_ui.ComboMailSecurity->currentIndex();
    settings.mailLogin = m_ui.EditMailLogin->text();
    settings.mailPassword = m_ui.EditMailPassword->text();
    settings.mailFrom = m_mailFrom;
    settings.mailCaFile = m_mailCaFile;
    settings.mailPlainLogin = m_mailPlainLogin;
    settings.hardAfter = m_streaks.hardAfter;
    settings.recoverAfter = m_streaks.recoverAfter;
    settings.changesOver = m_streaks.changesOver;
    settings.stages = m_ui.Edit11->text();
    settings.maxFailed = m_ui.Edit12->text();
    settings.askStage = m_ui.CheckBox14->isChecked();
    settings.historyDays = m_ui.EditHistoryDays->text();
}
