/*
 * Loads VBPCAP.DLL from the program folder when it exists there and keeps the adapter count its
 * VBPcapInit export returns; destruction clears that count, calls vpEnd and unloads the library.
 */
#include "core/detect/SnifferV.h"

#include <QDir>
#include <QFile>

#include <dlfcn.h>

SnifferV::SnifferV(const QString &programFolder, QObject *parent) : QObject(parent) {
    if (TimeOut == 0) {
        TimeOut = 2000;
    }
    QDir::setCurrent(programFolder);
    // Plain concatenation, so programFolder must end with a path separator.
    const QByteArray path = QFile::encodeName(programFolder + QStringLiteral("VBPCAP.DLL"));
    if (QFile::exists(QFile::decodeName(path))) {
        m_library = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
    }
    if (m_library) {
        if (auto init = reinterpret_cast<short (*)()>(::dlsym(m_library, "VBPcapInit"))) {
            AdapterCount = init();
        }
    }
}

SnifferV::~SnifferV() {
    AdapterCount = 0;
    if (m_library) {
        if (auto end = reinterpret_cast<void (*)()>(::dlsym(m_library, "vpEnd"))) {
            end();
        }
        ::dlclose(m_library);
    }
}
