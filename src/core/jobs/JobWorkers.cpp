/*
 * Builds the production worker set: a plain transfer, a stream transfer, an encoder, and a forget
 * step that clears what both kinds of transfer leave behind.
 */
#include "core/jobs/JobWorkers.h"

#include "core/jobs/ConversionEncoder.h"
#include "core/jobs/DownloaderTransfer.h"
#include "core/jobs/StreamTransfer.h"
#include "core/transfer/DownloaderIII.h"

JobWorkers JobWorkers::real() {
    return {[](QObject *parent) -> Transfer * { return new DownloaderTransfer(parent); },
            [](QObject *parent) -> Encoder * { return new ConversionEncoder(parent); },
            [](const QString &target) {
                // Both leftovers are removed, since a job's target may have been fetched either
                // way.
                DownloaderIII::removeSpool(target);
                StreamTransfer::removeParts(target);
            },
            [](QObject *parent) -> Transfer * { return new StreamTransfer(parent); }};
}
