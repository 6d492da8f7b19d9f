#include "core/convert/AVCCTL.h"

#include "core/settings/Naming.h"
#include "core/convert/AVC.h"

#include <QFile>
#include <QFileInfo>

AVCCTL::AVCCTL(QObject *parent) : QObject(parent), m_driver(new AVC(this)) {
    connect(m_driver, &AVC::Converting, this, &AVCCTL::Driver_Converting);
    connect(m_driver, &AVC::Cancelled, this, &AVCCTL::Driver_Cancelled);
    connect(m_driver, &AVC::Complete, this, &AVCCTL::Driver_Complete);
    connect(m_driver, &AVC::ErrorEvent, this, &AVCCTL::Driver_ErrorEvent);
    connect(m_driver, &AVC::Failed, this, &AVCCTL::Driver_Failed);
}

AVCCTL::~AVCCTL() = default;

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
    m_driver->SourceFile = m_sourceFile;
    m_driver->DestFile = m_outputDirectory + TargetFileName;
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

void AVCCTL::removeFailedOutput() {
    // A failed run leaves an empty or partial output behind: it is worth nothing.
    const QString dest = m_driver->DestFile;
    if (!dest.isEmpty() && QFileInfo(dest).isFile()) {
        QFile::remove(dest);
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
    if (m_stopped) {
        emit Status(QStringLiteral("Cancelled"));
    } else if (!m_failure.isEmpty()) {
        removeFailedOutput();
        emit Status(m_failure);
    } else {
        emit Status(QStringLiteral("Done"));
    }
    if (self) {
        m_busy = false;
    }
}

void AVCCTL::Driver_ErrorEvent(const QString &ErrorMessage) {
    removeFailedOutput();
    emit Status(ErrorMessage);
}
