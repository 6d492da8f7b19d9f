#include "platform/SingleInstance.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SingleInstance {

QString runtimeFolder() {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg) && QDir(xdg).exists()) {
        return QDir::cleanPath(xdg);
    }
    const QString folder = QStringLiteral("/tmp/vidtrawl-%1").arg(::getuid());
    const QByteArray native = QFile::encodeName(folder);
    ::mkdir(native.constData(), 0700);
    struct stat st {};
    // Someone else's folder of that name is not ours to use.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
        return QDir::tempPath();
    }
    return folder;
}

bool acquire() {
    static int held = -1;
    if (held >= 0) {
        return true;
    }
    const QByteArray path = QFile::encodeName(runtimeFolder() + QStringLiteral("/vidtrawl.lock"));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return true; // without a lock file nothing can tell another instance apart: go on
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    held = fd; // released by the system when the process ends
    return true;
}

} // namespace SingleInstance
