#pragma once

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>

class cInifile;

// The settings file's names, its delivered defaults and the pieces of loading and applying that
// need no window.
namespace SettingsStore {

inline constexpr char kFileName[] = "setting.ini";

inline constexpr char kGeneral[] = "General";
inline constexpr char kMonitor[] = "Monitor";
inline constexpr char kDownload[] = "Download";

inline constexpr char kEnableEngine[] = "Enable video monitor engine";
inline constexpr char kStartStartUp[] = "Start on system statup";
inline constexpr char kMinimizeToTray[] = "Minimise to system tray";
inline constexpr char kCloseToTray[] = "Close to system tray";
inline constexpr char kUpdate[] = "Check for update automatically";
inline constexpr char kRunDay[] = "RunDay";
inline constexpr char kRunDays[] = "RunDays";
inline constexpr char kAdFilter[] = "Enable Advertising Filter";
inline constexpr char kFileSize[] = "FileSize";
inline constexpr char kFileTypes[] = "Monitor file types";
inline constexpr char kSites[] = "Monitored sites";
inline constexpr char kDefaultLocation[] = "Default location";
inline constexpr char kFileExisted[] = "If the file already exists";
inline constexpr char kDeleteOriginal[] = "Delete the original file after conversion";
inline constexpr char kMaxJobs[] = "Max simultaneous jobs";
inline constexpr char kConnections[] = "Connections per download";
inline constexpr char kDownloadImmediately[] = "Download immediately";

// Built-in type list (the program's own default and the options' initial value).
inline constexpr char kInitialFileTypes[] =
    ".flv;.f4v;.iflv;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;.rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;";
// The "Restore default settings" type list: adds .h264 and .on2.
inline constexpr char kDefaultFileTypes[] = ".flv;.f4v;.iflv;.h264;.on2;.wmv;.asf;.3gp;.3g2;.mp4;.m4v;.rm;."
                                            "rmvb;.mov;.avi;.mpg;.mpeg;.mp3;.wma;.mp3;.wav;";
inline constexpr char kInitialFileSize[] = "10";
// The delivered "Monitored sites": the keywords a captured message must hold ("*": every site).
inline constexpr char kDefaultSites[] = "quillo";
inline constexpr int kDefaultMaxJobs = 3; // the delivered "Max simultaneous jobs"
inline constexpr int kDefaultConnections = 8; // the delivered "Connections per download"
inline constexpr int kMostConnections = 16;
inline constexpr char kDefaultDownloadPath[] = "<HomeDrive>/Downloads/";
inline constexpr char kAppPlaceholder[] = "<app>/";
inline constexpr char kHomePlaceholder[] = "<HomeDrive>/";

// The program folder: the folder of the running executable, ending in "/".
QString programFolder();

// Where a user keeps settings of their own: $XDG_CONFIG_HOME/vidtrawl/ ("~/.config/vidtrawl/" when
// the variable is unset or not an absolute path), ending in "/".
QString userSettingsFolder();

// The setting.ini to read and write. Beside the program while its folder can be written (a build,
// a portable copy). A system install's folder is not the user's: the file is then the user's own
// in userSettingsFolder(), made on first use from the one delivered beside the program (folder
// 0700, file 0600; with no delivered file only the folder is made, and the first Apply makes the
// file). When that copy cannot be set up, problem (if given) says why, and the path returned is
// still the user's, where nothing is written: the program runs on its defaults.
QString settingsFile(const QString &programFolder, QString *problem = nullptr);

// The home prefix that "<HomeDrive>/" stands for: the user's home folder followed by "/"
// ("/" alone when no home is known).
QString homeDrivePrefix();

// The download folder the options hold when setting.ini is missing: the home folder's "Downloads".
QString initialDownloadPath();

// A stored date: two-digit month, "-", two-digit day, "-", four-digit year.
QString dateText(const QDate &date);

// Both placeholders expanded (compared with regard to case).
QString expandFolder(const QString &text, const QString &appFolder, const QString &homePrefix);

// Every occurrence of the program folder replaced by "<app>/", as Apply stores it.
QString collapseAppFolder(const QString &text, const QString &appFolder);

// The number a text starts with (blanks skipped, optional sign, digits); 0 when it starts with none.
double leadingNumber(const QString &text);

// A stored integer that fits a 16-bit (or 32-bit) field; nothing when missing, not a number or
// out of range, so the field keeps its initial value.
std::optional<int> toInt16(const QString &text);
std::optional<std::int32_t> toInt32(const QString &text);

// The day counter, run by the load: counts the distinct days on which the program started and
// writes "RunDay" and "RunDays" through ini (its Path set; Section is set here).
struct DayCount {
    QString RunDay;
    std::int32_t RunDays = 0;
};
DayCount countDay(cInifile &ini, const QDate &today);

} // namespace SettingsStore
