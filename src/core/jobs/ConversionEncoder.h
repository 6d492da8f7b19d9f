#pragma once

#include "core/jobs/JobWorkers.h"

class AVCCTL;

// A job's conversion through the conversion control (the named formats, the encoder front).
class ConversionEncoder : public Encoder {
    Q_OBJECT
public:
    explicit ConversionEncoder(QObject *parent = nullptr);
    QString reserve(const QString &format, const QString &source, const QString &folder) override;
    void convert(const QString &format, const QString &source, const QString &folder,
                 const QString &outputName) override;
    void stop() override;
    QString outputName() const override;
    std::int64_t writtenBytes() const override;

private:
    AVCCTL *m_control;
};
