/*
 * Forwards Path, Section and Key to ProfileIni, removing NUL characters before each write and
 * keeping its result.
 */
#include "core/settings/cInifile.h"

#include "core/settings/ProfileIni.h"

QString cInifile::Value() const {
    return ProfileIni::read(Path, Section, Key, Default);
}

void cInifile::setValue(QString &value) {
    value.remove(QChar(0));
    m_lastResult = ProfileIni::write(Path, Section, Key, value);
}

void cInifile::setValue(const QString &value) {
    QString copy = value;
    setValue(copy);
}
