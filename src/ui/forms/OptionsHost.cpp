/*
 * Creates the options dialog on first request and reuses it until the dialog signals unloaded. Its
 * SettingChanged callback is forwarded to settingChanged. The QPointer also turns null if the
 * dialog is deleted elsewhere.
 */
#include "ui/forms/OptionsHost.h"

#include "ui/forms/frmOptions.h"

OptionsHost::OptionsHost(const QString &programFolder, QObject *parent)
    : QObject(parent), m_programFolder(programFolder) {}

OptionsHost::~OptionsHost() {
    unload();
}

frmOptions *OptionsHost::get() {
    if (m_form) {
        return m_form;
    }
    auto *form = new frmOptions(m_programFolder);
    form->setAttribute(Qt::WA_QuitOnClose, false);
    m_form = form;
    // settingChanged is checked when the callback runs, so a handler assigned after loading still
    // runs.
    form->SettingChanged = [this] {
        if (settingChanged) {
            settingChanged();
        }
    };
    // Forget the dialog at once; its deletion follows later.
    connect(form, &frmOptions::unloaded, this, [this, form] {
        if (m_form == form) {
            m_form = nullptr;
        }
    });
    form->Load();
    return form;
}

void OptionsHost::unload() {
    delete m_form.data();
    m_form = nullptr;
}
