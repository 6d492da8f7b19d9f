/*
 * Runs the encoder once through a CDOSOutputs runner and turns its merged text output into events.
 * ConvertMedia checks the file names, builds the command and blocks inside the runner's
 * ExecuteCommand until the run ends. Meanwhile Runner_ReceiveOutputs reads the duration and
 * "time=" positions into Converting or Cancelled. Runner_CommandOver then picks Failed before
 * Complete from the exit status, the output text and the destination's size. m_cancel and
 * m_runOver carry state between these steps.
 */
#include "core/convert/AVC.h"

#include "core/settings/SettingsStore.h"
#include "core/convert/CDOSOutputs.h"
#include "core/convert/EncoderStatus.h"

#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

AVC::AVC(QObject *parent) : QObject(parent), m_runner(new CDOSOutputs(this)) {
    connect(m_runner, &CDOSOutputs::ReceiveOutputs, this, &AVC::Runner_ReceiveOutputs);
    connect(m_runner, &CDOSOutputs::CommandOver, this, &AVC::Runner_CommandOver);
}

AVC::~AVC() = default;

void AVC::ConvertMedia(bool OverWrite) {
    QString folder = m_programFolder.isEmpty() ? SettingsStore::programFolder() : m_programFolder;
    if (!folder.endsWith(QLatin1Char('/'))) {
        folder += QLatin1Char('/');
    }
    if (SourceFile.isEmpty()) {
        emit ErrorEvent(QStringLiteral("No source filename defined"));
        return;
    }
    if (DestFile.isEmpty()) {
        emit ErrorEvent(QStringLiteral("No destination filename defined"));
        return;
    }
    // The destination exists from here on (empty when new), so that it has a form to hand over.
    {
        QFile dest(DestFile);
        if (dest.open(QIODevice::ReadWrite)) {
            dest.close();
        }
    }
    m_command = EncoderCommand::build(folder, *this, OverWrite, EncoderCommand::shortForm(SourceFile),
                                      EncoderCommand::shortForm(DestFile));
    if (!QFileInfo(m_command.program).isFile()) {
        emit ErrorEvent(QStringLiteral("Unable to locate ") + QLatin1String(EncoderCommand::kEncoderName));
        return;
    }
    m_runner->setCommand(m_command.text, m_command.program, m_command.arguments);
    QPointer<AVC> self(this);
    // Runner_CommandOver sets this back to true from inside ExecuteCommand, so a false value
    // afterwards means the process never got started.
    m_runOver = false;
    m_runner->ExecuteCommand();
    // A run that never started (the runner has shown why) ends as an error, so no job waits on
    // it for good.
    if (self && !m_runOver) {
        emit ErrorEvent(QLatin1String(EncoderCommand::kEncoderName) +
                        QStringLiteral(" could not be started"));
    }
}

void AVC::CancelConvert() {
    // The flag is set before the kill, so later status text raises Cancelled and the end of the
    // run skips the failure check.
    m_cancel = true;
    m_runner->Kill();
}

void AVC::Runner_ReceiveOutputs(const QString &CommandOutputs) {
    QString chunk = CommandOutputs;
    chunk.remove(QChar(0));
    // The duration is looked for only until it is first found; for "Duration: 00:01:30.05" the
    // eight characters "00:01:30" after the ten-character label are read.
    if (!m_durationFound && m_duration == 0) {
        const qsizetype at = chunk.indexOf(QLatin1String("Duration: "));
        m_durationFound = at >= 0;
        if (m_durationFound) {
            m_duration = EncoderStatus::durationSeconds(QStringView(chunk).mid(at + 10, 8));
        }
    }
    const qsizetype at = chunk.indexOf(QLatin1String("time="));
    if (at < 0) {
        return;
    }
    // The eight characters after the five-character "time=" label are read as the position; a
    // chunk without that label raises nothing.
    const double position = EncoderStatus::readNumber(QStringView(chunk).mid(at + 5, 8));
    // A position that reads as zero raises no event.
    if (position == 0) {
        return;
    }
    if (m_cancel) {
        emit Cancelled();
    } else {
        emit Converting(m_duration, EncoderStatus::roundHalfEven(position));
    }
}

QString AVC::failureText() const {
    if (m_runner->crashed()) {
        return QLatin1String(EncoderCommand::kEncoderName) + QStringLiteral(" was ended by signal ") +
               QString::number(m_runner->exitCode());
    }
    if (m_runner->exitCode() != 0) {
        // The encoder's last words say why.
        const QStringList lines =
            m_runner->Outputs().split(QRegularExpression(QStringLiteral("[\r\n]")), Qt::SkipEmptyParts);
        // Walks the lines from last to first, so the encoder's final meaningful line is taken as
        // the reason.
        for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
            const QString line = it->trimmed();
            // A status line says nothing about the failure; "Done" and "Cancelled" are the control's
            // words for other outcomes.
            const bool status =
                line.contains(QLatin1String("time=")) && line.contains(QLatin1String("bitrate="));
            if (!line.isEmpty() && !status && line != QLatin1String("Done") &&
                line != QLatin1String("Cancelled")) {
                return line;
            }
        }
        return QLatin1String(EncoderCommand::kEncoderName) + QStringLiteral(" failed with exit status ") +
               QString::number(m_runner->exitCode());
    }
    // A clean exit still fails when the destination is empty, since ConvertMedia created it empty
    // before the run.
    if (QFileInfo(DestFile).size() <= 0) {
        return QLatin1String(EncoderCommand::kEncoderName) + QStringLiteral(" wrote no output");
    }
    // An empty string means the run succeeded.
    return {};
}

void AVC::Runner_CommandOver() {
    m_runOver = true;
    QPointer<AVC> self(this);
    // A cancelled run goes straight to Complete without a failure check.
    if (!m_cancel) {
        const QString failure = failureText();
        if (!failure.isEmpty()) {
            emit Failed(failure);
            // A Failed listener may delete this object; returning here keeps Complete from being
            // raised on it.
            if (!self) {
                return;
            }
        }
    }
    emit Complete();
}
