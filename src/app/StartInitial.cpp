#include "app/StartInitial.h"

#include "core/settings/SettingsStore.h"
#include "ui/forms/frmMain.h"
#include "ui/controls/MessageBox.h"
#include "core/platform/SingleInstance.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmOptions.h"

#include <QFile>
#include <QPlainTextEdit>

StartInitial::StartInitial() = default;

StartInitial::~StartInitial() {
    m_main.reset();
    m_options.reset();
}

int StartInitial::Main() {
    const QString appFolder = SettingsStore::programFolder();
    if (!QFile::exists(appFolder + QStringLiteral("Core.dll"))) {
        MsgBox::show(nullptr, QStringLiteral("Missed requisite file!"), QMessageBox::Ok,
                     QMessageBox::Critical);
        return 1;
    }
    QString strFileTypes = QLatin1String(kDefaultFileTypes);

    m_options = std::make_unique<OptionsHost>(appFolder);
    frmOptions *options = m_options->get();

    if (!SingleInstance::acquire()) {
        return 0; // another instance runs: end without a word
    }
    if (!options->txtFileTypes->toPlainText().isEmpty()) {
        strFileTypes = options->txtFileTypes->toPlainText();
    }

    m_main = std::make_unique<frmMain>(*m_options, strFileTypes);
    m_options->settingChanged = [main = m_main.get()] { main->SettingChanged(); };
    if (!m_main->Load()) {
        return 0;
    }
    return -1;
}
