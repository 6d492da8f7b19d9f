#pragma once

// What the job list's commands ask of the dialog that works a job (a download or a conversion).
class JobWorker {
public:
    virtual ~JobWorker() = default;
    // Stops the job's transfer or conversion.
    virtual void StopJob() = 0;
    // Gives the job's slot back, once; true when a slot was given back.
    virtual bool ReleaseSlot() = 0;
};
