#pragma once

// The job list's row format: one row per job, eleven columns, the Status column holding the job's
// state as text. Commands recognise states by substrings of these texts, so they are exact,
// misspellings included.
namespace JobRow {

enum Column {
    Name = 0,
    Size = 1,
    Completed = 2,
    Status = 3,
    Speed = 4,
    Path = 5,
    URL = 6,
    OrignalName = 7,
    ConvertType = 8,
    ActionType = 9,
    SizeSave = 10,
    ColumnCount = 11,
};

inline constexpr const char *kHeaders[ColumnCount] = {
    "Name               ",
    "Size",
    "Completed",
    "Status                                        ",
    "Speed",
    "Path",
    "URL",
    "OrignalName",
    "ConvertType",
    "ActionType",
    "SizeSave",
};

inline constexpr char kConnecting[] = "Connectting...";
inline constexpr char kDownloading[] = "Downloading "; // + "(" + percent + ")"
inline constexpr char kPreparing[] = "Preparing...";
inline constexpr char kConverting[] = "Converting "; // + "(" + percent + ")"
inline constexpr char kPending[] = "Pending...";
inline constexpr char kFinished[] = "Finished! ";
inline constexpr char kCancelled[] = "Cancelled!";
// A transfer or conversion that failed; the reason is the row's tooltip.
inline constexpr char kFailed[] = "Failed!";

inline constexpr char kNoSpeed[] = " - ";
inline constexpr char kNoURL[] = " - ";
inline constexpr char kActionDownload[] = "Download";
inline constexpr char kActionConvert[] = "Convert";

} // namespace JobRow
