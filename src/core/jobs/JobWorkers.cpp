#include "core/jobs/JobWorkers.h"

#include "core/jobs/ConversionEncoder.h"
#include "core/jobs/DownloaderTransfer.h"
#include "core/transfer/DownloaderIII.h"

JobWorkers JobWorkers::real() {
    return {[](QObject *parent) -> Transfer * { return new DownloaderTransfer(parent); },
            [](QObject *parent) -> Encoder * { return new ConversionEncoder(parent); },
            [](const QString &target) { DownloaderIII::removeSpool(target); },
            {}};
}
