#pragma once

#include "core/convert/EncoderCommand.h"

#include <QObject>
#include <QString>

#include <cstdint>

class CDOSOutputs;

// Drives one run of the encoder avformat.dll: the caller sets the options (the EncoderOptions
// members) and the two files, then calls ConvertMedia; progress, the end of the run, a cancel and
// errors come back as events.
class AVC : public QObject, public EncoderOptions {
    Q_OBJECT
public:
    explicit AVC(QObject *parent = nullptr);
    ~AVC() override;

    QString SourceFile;
    QString DestFile;

    // The folder that holds avformat.dll, ending in "/"; empty means the program folder.
    void setProgramFolder(const QString &folder) { m_programFolder = folder; }

    // Checks, builds and runs the command; returns when the run has ended (or was refused).
    void ConvertMedia(bool OverWrite);
    // Ends this driver's encoder, and no other process.
    void CancelConvert();

    // The command of the last ConvertMedia (shown text and the arguments it ran with).
    const EncoderCommand::Command &command() const { return m_command; }
    // The runner, for a look at the running encoder.
    const CDOSOutputs &runner() const { return *m_runner; }

    // One piece of the encoder's status text, as the runner hands it on.
    void Runner_ReceiveOutputs(const QString &CommandOutputs);

    std::int32_t duration() const { return m_duration; }

signals:
    void Converting(std::int32_t lDuration, std::int32_t lProgress);
    void Complete();
    void Cancelled();
    void ErrorEvent(const QString &ErrorMessage);
    // The encoder ran but failed (an exit status other than 0, or nothing written); raised just
    // before Complete. Never raised for a run that CancelConvert ended.
    void Failed(const QString &ErrorMessage);

private:
    void Runner_CommandOver();
    QString failureText() const;

    CDOSOutputs *m_runner;
    QString m_programFolder;
    EncoderCommand::Command m_command;
    std::int32_t m_duration = 0;
    bool m_durationFound = false;
    bool m_cancel = false;
    bool m_runOver = false; // the runner reported the end of the current run
};
