#include "core/convert/AVCCTL.h"

#include "core/convert/AVC.h"
#include "core/settings/Naming.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The longest file name the file systems take, in bytes.
constexpr qsizetype kNameMax = 255;

// Creates the file the encoder writes until the conversion is done: hidden, beside the target, with
// the target's extension last (the encoder and FFmpeg choose the container by it), and made here,
// only if nobody has the name, so that no other job or program instance writes it. Created like
// any new file, so the finished output gets the user's usual permissions.
QString claimWorkingFile(const QString &target) {
    const QFileInfo info(target);
    const QString folder = info.path() + QLatin1Char('/');
    const QString name = info.fileName();
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    QString stem = dot > 0 ? name.left(dot) : name;
    const QString mark = QStringLiteral(".part-") + QString::number(QCoreApplication::applicationPid());
    for (int n = 1;; ++n) {
        const QString tail = mark + (n > 1 ? QLatin1Char('-') + QString::number(n) : QString()) + extension;
        // A target whose name nearly fills the limit still gets a working file: its stem is cut.
        while (!stem.isEmpty() && QFile::encodeName(QLatin1Char('.') + stem + tail).size() > kNameMax) {
            stem.chop(stem.size() > 1 && stem.back().isLowSurrogate() ? 2 : 1);
        }
        const QString path = folder + QLatin1Char('.') + stem + tail;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !QFileInfo::exists(path)) {
            // Made, or it cannot be made (no such folder): the encoder reports that.
            return path;
        }
    }
}

} // namespace

AVCCTL::AVCCTL(QObject *parent) : QObject(parent), m_driver(new AVC(this)) {
    connect(m_driver, &AVC::Converting, this, &AVCCTL::Driver_Converting);
    connect(m_driver, &AVC::Cancelled, this, &AVCCTL::Driver_Cancelled);
    connect(m_driver, &AVC::Complete, this, &AVCCTL::Driver_Complete);
    connect(m_driver, &AVC::ErrorEvent, this, &AVCCTL::Driver_ErrorEvent);
    connect(m_driver, &AVC::Failed, this, &AVCCTL::Driver_Failed);
}

AVCCTL::~AVCCTL() {
    if (!m_working.isEmpty()) {
        // Going away mid-run: the encoder ends first (FFmpeg dies with it), then its files go.
        delete m_driver;
        m_driver = nullptr;
        discardOutput();
    }
}

void AVCCTL::ConvertFLV(const QString &FormatType, const QString &SourceFileName,
                        const QString &OutputDirectory, bool IsGetOutPutFile) {
    if (!IsGetOutPutFile) {
        if (m_busy) {
            return;
        }
        m_busy = true;
    }
    m_sourceFile = SourceFileName;
    m_outputDirectory = OutputDirectory;
    QPointer<AVCCTL> self(this);
    if (!IsGetOutPutFile) {
        emit Progress(0, 1);
        if (!self) {
            return;
        }
    }
    const ConversionPresets::Preset *preset = ConversionPresets::find(FormatType);
    if (!preset) {
        return;
    }
    ConversionPresets::apply(*preset, *m_driver);
    const QString extension = QLatin1String(preset->extension);

    const QString sourceName = m_sourceFile.mid(m_sourceFile.lastIndexOf(QLatin1Char('/')) + 1);
    const QString base = Naming::GetMainFileName(sourceName);
    if (IsGetOutPutFile) {
        reserveOutput(base, extension);
        return;
    }
    if (TargetFileName.isEmpty()) {
        reserveOutput(base, extension);
    }
    m_failure.clear();
    m_target = m_outputDirectory + TargetFileName;
    m_working = claimWorkingFile(m_target);
    m_driver->SourceFile = m_sourceFile;
    m_driver->DestFile = m_working;
    m_driver->ConvertMedia(true);
}

void AVCCTL::reserveOutput(const QString &base, const QString &extension) {
    // Created at once, and only if no one else has the name, so no other conversion can pick it.
    for (;;) {
        const QString name = Naming::GetFreeFileName(m_outputDirectory, base, extension, true);
        TargetFileName = name;
        TargetFile = m_outputDirectory + name;
        QFile file(TargetFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || !QFileInfo::exists(TargetFile)) {
            // Reserved, or it cannot be made (no such folder): the conversion reports that.
            return;
        }
    }
}

void AVCCTL::ConvertFLVStop() {
    m_stopped = true;
    m_driver->CancelConvert();
    TargetFile.clear();
    TargetFileName.clear();
}

bool AVCCTL::keepOutput(QString *error) {
    // One step puts the whole output in place of its empty reservation: nobody ever sees half of it.
    const QByteArray from = QFile::encodeName(m_working);
    const QByteArray to = QFile::encodeName(m_target);
    if (std::rename(from.constData(), to.constData()) != 0) {
        *error = QStringLiteral("Cannot finish %1: %2")
                     .arg(m_target, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    m_working.clear();
    return true;
}

void AVCCTL::discardOutput() {
    // A stopped or failed run's output is worth nothing, and an empty reservation would pass for a
    // finished file; an output that holds something was not made by this run and stays.
    if (!m_working.isEmpty()) {
        const QFileInfo working(m_working);
        if (working.isFile() || working.isSymLink()) {
            QFile::remove(m_working);
        }
        m_working.clear();
    }
    const QFileInfo target(m_target);
    if (!m_target.isEmpty() && target.isFile() && !target.isSymLink() && target.size() == 0) {
        QFile::remove(m_target);
    }
}

void AVCCTL::Driver_Converting(std::int32_t lDuration, std::int32_t lProgress) {
    emit Progress(lDuration, lProgress);
}

void AVCCTL::Driver_Cancelled() {
    emit Status(QStringLiteral("Cancelled"));
}

void AVCCTL::Driver_Failed(const QString &ErrorMessage) {
    m_failure = ErrorMessage;
}

void AVCCTL::Driver_Complete() {
    QPointer<AVCCTL> self(this);
    QString failure = m_failure;
    if (!m_stopped && failure.isEmpty() && keepOutput(&failure)) {
        emit Status(QStringLiteral("Done"));
    } else {
        discardOutput();
        emit Status(m_stopped ? QStringLiteral("Cancelled") : failure);
    }
    if (self) {
        m_busy = false;
    }
}

void AVCCTL::Driver_ErrorEvent(const QString &ErrorMessage) {
    discardOutput();
    emit Status(ErrorMessage);
}
