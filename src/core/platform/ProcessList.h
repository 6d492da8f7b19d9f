#pragma once

#include <QString>

#include <sys/types.h>

// The running processes, found by the file name of their executable through /proc.
namespace ProcessList {

// True when a process whose executable file name equals name, compared without regard to case, is
// running. With appendExe set, a name that ends in none of ".exe", ".com", ".dll" and ".wxe" is
// looked for with ".exe" appended. With parent set, only children of that process count.
bool IsProcessRunning(const QString &name, bool appendExe, pid_t parent = 0);

// Ends (SIGKILL) the first process whose executable file name equals name exactly, case included.
// With parent set, only children of that process count. False when there is none or it cannot be ended.
bool KillProcess(const QString &name, pid_t parent = 0);

// The executable file name of a process ("" when it is gone or a zombie).
QString executableName(pid_t pid);

} // namespace ProcessList
