#include "core/platform/SingleInstance.h"

#include "core/platform/RuntimeFolder.h"

#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace SingleInstance {

QString runtimeFolder() {
    return QFile::decodeName(QByteArray::fromStdString(RuntimeFolder::path()));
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
