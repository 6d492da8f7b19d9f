/*
 * Core.dll is opened lazily by resolve(), which caches the StartHook and EndHook exports;
 * setSniffing, captureProblem and the destructor all go through it, so the library is loaded on
 * first use and closed only on destruction. Texts from the frmMessage window are passed on as
 * OnPacket.
 */
#include "core/detect/SnifferVC.h"

#include "core/detect/frmMessage.h"

#include <QFile>

#include <dlfcn.h>
#include <unistd.h>

SnifferVC::SnifferVC(const QString &coreLibrary, QObject *parent)
    : QObject(parent), m_libraryPath(coreLibrary), m_message(new frmMessage(this)) {
    connect(m_message, &frmMessage::mOnPacket, this, &SnifferVC::OnPacket);
}

SnifferVC::~SnifferVC() {
    if (m_sniffing && resolve()) {
        m_endHook();
    }
    if (!m_message->Caption().isEmpty()) {
        m_message->Unload();
    }
    if (m_library) {
        ::dlclose(m_library);
    }
}

QString SnifferVC::captureProblem() {
    if (!m_sniffing || !resolve()) {
        return {};
    }
    using Problem = const char *(*)();
    const auto problem = reinterpret_cast<Problem>(::dlsym(m_library, "CaptureProblem"));
    return problem ? QString::fromUtf8(problem()) : QString();
}

bool SnifferVC::resolve() {
    // Once both hooks are found this returns at once; a library that opens without both exports
    // stays open and is searched again on every call.
    if (m_startHook && m_endHook) {
        return true;
    }
    if (!m_library) {
        m_library = ::dlopen(QFile::encodeName(m_libraryPath).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!m_library) {
            return false;
        }
    }
    m_startHook = reinterpret_cast<void (*)(unsigned int)>(::dlsym(m_library, "StartHook"));
    m_endHook = reinterpret_cast<void (*)()>(::dlsym(m_library, "EndHook"));
    return m_startHook && m_endHook;
}

bool SnifferVC::setSniffing(bool on) {
    // Stored before resolve, so the flag records the request even when the library cannot be
    // reached.
    m_sniffing = on;
    if (!resolve()) {
        return false;
    }
    if (on) {
        m_startHook(static_cast<unsigned int>(::getpid()));
    } else {
        m_endHook();
    }
    return true;
}
