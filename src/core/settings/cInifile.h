#pragma once

#include <QString>

// Addresses one value of an INI file at a time: set Path, Section and Key, then read or write Value.
class cInifile {
public:
    QString Path;
    QString Section;
    QString Key;
    // Returned by a read when the key is missing; empty unless set.
    QString Default;

    // The value of Key in Section of the file at Path (at most 254 characters).
    QString Value() const;

    // Stores value there. NUL characters are removed first, from the caller's text as well. A write
    // that is refused (a value with a line break, or the file system says no) is not reported
    // beyond LastResult().
    void setValue(QString &value);
    void setValue(const QString &value);

    // Whether the last write reached the file.
    bool LastResult() const { return m_lastResult; }

private:
    bool m_lastResult = false;
};
