#pragma once

#include "core/convert/ConversionPresets.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <type_traits>

class AVC;

// The conversion control each conversion-capable dialog carries, hidden: fills the dialogs'
// format lists, chooses and reserves the output name, converts one file into one named format
// through its encoder driver, and reports with Progress and Status. It has no window of its own.
class AVCCTL : public QObject {
    Q_OBJECT
public:
    explicit AVCCTL(QObject *parent = nullptr);
    ~AVCCTL() override;

    // Full path and file name of the current conversion's output.
    QString TargetFile;
    QString TargetFileName;

    // OutputDirectory ends in "/". With IsGetOutPutFile only chooses and reserves the output file;
    // otherwise converts too, and returns when the conversion has ended (or was refused). The
    // encoder writes a hidden working file beside the output, which takes the output's name only
    // when the conversion is done; a stopped or failed one leaves neither behind (nor the reserved
    // output while it is still empty).
    void ConvertFLV(const QString &FormatType, const QString &SourceFileName, const QString &OutputDirectory,
                    bool IsGetOutPutFile = false);
    // Stops the running conversion: its encoder, no other.
    void ConvertFLVStop();

    // Fills a list that offers Clear() and AddItem(text) with the four audio formats, or with the
    // whole format list (header rows included), letting pending events run before each entry.
    template <typename List> static void InitialParam(List &AllConvertType, bool IsAudio);

    bool isBusy() const { return m_busy; }
    AVC &driver() { return *m_driver; }

signals:
    // Seconds: the input's length (0 while unknown) and the position reached.
    void Progress(std::int32_t GrossTime, std::int32_t CurrentTime);
    // "Done", "Cancelled", or why the conversion failed.
    void Status(const QString &StatusText);

private:
    void reserveOutput(const QString &base, const QString &extension);
    bool keepOutput(QString *error);
    void discardOutput();
    void Driver_Converting(std::int32_t lDuration, std::int32_t lProgress);
    void Driver_Cancelled();
    void Driver_Complete();
    void Driver_ErrorEvent(const QString &ErrorMessage);
    void Driver_Failed(const QString &ErrorMessage);

    AVC *m_driver;
    bool m_busy = false;
    bool m_stopped = false;
    QString m_sourceFile;
    QString m_outputDirectory;
    QString m_failure; // why the running conversion failed, once the driver has said so
    QString m_target;  // the output the running conversion ends in
    QString m_working; // what its encoder writes meanwhile; empty when no conversion is under way
};

template <typename List> void AVCCTL::InitialParam(List &AllConvertType, bool IsAudio) {
    AllConvertType.Clear();
    if (IsAudio) {
        for (const QString &entry : ConversionPresets::audioList()) {
            AllConvertType.AddItem(entry);
        }
        return;
    }
    if constexpr (std::is_base_of_v<QObject, List>) {
        // Events run between entries; the list's window may close meanwhile.
        QPointer<List> list(&AllConvertType);
        for (const QString &entry : ConversionPresets::formatList()) {
            QCoreApplication::processEvents();
            if (!list) {
                return;
            }
            list->AddItem(entry);
        }
    } else {
        for (const QString &entry : ConversionPresets::formatList()) {
            QCoreApplication::processEvents();
            AllConvertType.AddItem(entry);
        }
    }
}
