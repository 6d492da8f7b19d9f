#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class frmOptions;

// Keeps the options dialog loaded for the run. The dialog's close box unloads it; the next reader
// of a setting then loads it again from setting.ini, hidden.
class OptionsHost : public QObject {
    Q_OBJECT
public:
    // programFolder: the program folder, ending in "/" (setting.ini: SettingsStore::settingsFile).
    explicit OptionsHost(const QString &programFolder, QObject *parent = nullptr);
    ~OptionsHost() override;

    // The loaded dialog, loading it first when it is not.
    frmOptions *get();
    bool isLoaded() const { return !m_form.isNull(); }

    // Unloads the dialog (program exit).
    void unload();

    // Run at the end of every Apply (the main window's SettingChanged).
    std::function<void()> settingChanged;

private:
    QString m_programFolder;
    QPointer<frmOptions> m_form;
};
