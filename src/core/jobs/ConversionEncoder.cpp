/*
 * Adapts the conversion control to the Encoder interface. reserve runs ConvertFLV with its last
 * argument true and reads back the name it leaves in TargetFileName. convert runs the conversion,
 * and the control's Status texts become the done, cancelled or failed signals.
 */
#include "core/jobs/ConversionEncoder.h"

#include "core/convert/AVC.h"
#include "core/convert/AVCCTL.h"

#include <QFileInfo>

ConversionEncoder::ConversionEncoder(QObject *parent) : Encoder(parent), m_control(new AVCCTL(this)) {
    connect(m_control, &AVCCTL::Progress, this, &Encoder::progress);
    // Any status text other than Done or Cancelled is passed on as the failure reason.
    connect(m_control, &AVCCTL::Status, this, [this](const QString &status) {
        if (status == QLatin1String("Done")) {
            emit done(m_control->TargetFile);
        } else if (status == QLatin1String("Cancelled")) {
            emit cancelled();
        } else {
            emit failed(status);
        }
    });
}

QString ConversionEncoder::reserve(const QString &format, const QString &source, const QString &folder) {
    // Both are cleared first, so a name left by an earlier call is never returned; an empty result
    // means no name was chosen.
    m_control->TargetFileName.clear();
    m_control->TargetFile.clear();
    m_control->ConvertFLV(format, source, folder, true);
    return m_control->TargetFileName;
}

void ConversionEncoder::convert(const QString &format, const QString &source, const QString &folder,
                                const QString &outputName) {
    m_control->TargetFileName = outputName;
    m_control->TargetFile = outputName.isEmpty() ? QString() : folder + outputName;
    // Returns when the conversion has ended; this object may be gone by then.
    m_control->ConvertFLV(format, source, folder);
}

void ConversionEncoder::stop() {
    if (m_control->isBusy()) {
        // Asked to stop only while a conversion is under way.
        m_control->ConvertFLVStop();
    }
}

QString ConversionEncoder::outputName() const {
    return m_control->TargetFileName;
}

std::int64_t ConversionEncoder::writtenBytes() const {
    // The encoder writes to its working file until the conversion is done.
    return QFileInfo(m_control->driver().DestFile).size();
}
