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

namespace {
int held = -1;
QByteArray heldPath;
} // namespace

bool acquire() {
    if (held >= 0) {
        return true;
    }
    const QString folder = runtimeFolder();
    if (folder.isEmpty()) {
        return true; // the start has said why there is no runtime folder
    }
    const QByteArray path = QFile::encodeName(folder + QStringLiteral("/vidtrawl.lock"));
    // Never through a link: the folder is the user's own, but a link there could still point out.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        return true; // without a lock file nothing can tell another instance apart: go on
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    held = fd; // released by the system when the process ends
    heldPath = path;
    return true;
}

void release() {
    if (held < 0) {
        return;
    }
    ::unlink(heldPath.constData());
    ::close(held);
    held = -1;
}

} // namespace SingleInstance
