// The fault suite, in-process part: whole jobs (new-download dialog, job list, transfer, encoder)
// meeting the faults of a real desktop. Each row says what the user sees on the job's row and what
// is on disk afterwards; none may leave a spool, a partial output or a process of ours behind.
#include "../download/JobsTestSupport.h"

#include "core/platform/ProcessList.h"
#include "core/transfer/UrlReader.h"
#include "support/TestFiles.h"
#include "ui/controls/ComboXP.h"
#include "ui/forms/JobList.h"
#include "ui/forms/frmDownload.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <functional>

#include <unistd.h>

namespace {

// The files under folder with their sizes, "name=size", sorted.
QStringList filesIn(const QString &folder) {
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files << QDir(folder).relativeFilePath(path) + QLatin1Char('=') +
                     QString::number(QFileInfo(path).size());
    }
    files.sort();
    return files;
}

// Processes whose command line names folder (an encoder or FFmpeg working on our files).
QStringList processesNaming(const QString &folder) {
    QStringList found;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    const QByteArray needle = folder.toUtf8();
    while (it.hasNext()) {
        const QString dir = it.next();
        bool isPid = false;
        const int pid = it.fileName().toInt(&isPid);
        if (!isPid || pid == ::getpid()) {
            continue;
        }
        QFile cmdline(dir + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly)) {
            QByteArray text = cmdline.readAll();
            if (text.contains(needle)) {
                found << QString::fromUtf8(text.replace('\0', ' '));
            }
        }
    }
    return found;
}

class ScopedEnv {
public:
    ScopedEnv(const char *name, const QByteArray &value) : m_name(name), m_old(qgetenv(name)) {
        m_had = qEnvironmentVariableIsSet(name);
        qputenv(name, value);
    }
    ~ScopedEnv() {
        if (m_had) {
            qputenv(m_name, m_old);
        } else {
            qunsetenv(m_name);
        }
    }

private:
    const char *m_name;
    QByteArray m_old;
    bool m_had = false;
};

class JobFaults;

// What is on disk afterwards, in the job's target folder.
enum class OnDisk {
    Nothing,      // no file with content and no spool (a new target stays empty at most)
    FolderGone,   // the removed folder was not made again
    DownloadKept, // the downloaded source only, byte for byte; no partial output
};

struct JobFaultCase {
    const char *label;
    const char *path;   // on the test server
    const char *format; // empty: the proposed original format
    // Prepares the fault before the job starts (may return what keeps it in place).
    std::function<std::shared_ptr<void>(JobFaults &)> setUp;
    const char *trigger; // a Status text part that fires the action, or empty
    std::function<void(JobFaults &)> action;
    const char *reason; // part of the row's tooltip
    OnDisk onDisk;
};

class JobFaults : public JobsTest, public ::testing::WithParamInterface<JobFaultCase> {
public:
    QString target;
    QString folder() const { return dir.path(); }
};

TEST_P(JobFaults, RowSaysFailedAndDiskIsClean) {
    const JobFaultCase &c = GetParam();
    target = downloads;
    if (QByteArray(c.path).contains("long")) {
        ASSERT_FALSE(longClip().isEmpty());
    }
    std::shared_ptr<void> fault;
    if (c.setUp) {
        fault = c.setUp(*this);
        if (!fault) {
            GTEST_SKIP() << "this fault cannot be made here";
        }
    }
    frmDownload *dialog = offer(url(c.path));
    dialog->ComboTargetPath->setText(target);
    if (*c.format != '\0') {
        dialog->ComboConvertType->setText(QString::fromLatin1(c.format));
    }
    dialog->CmdStartDownload_Click();
    const QString key = dialog->FileKey;
    bool acted = false;
    if (*c.trigger != '\0') {
        onStatus(key, QString::fromLatin1(c.trigger), [&] {
            c.action(*this);
            acted = true;
        });
    }
    ASSERT_TRUE(waitFor(
        [&] {
            const QString s = status(key);
            return s == QLatin1String("Failed!") || s == QLatin1String("Finished! ");
        },
        60000))
        << history(key).join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(*c.trigger == '\0', !acted) << "the fault was never made";
    // What the user sees: the row failed, says why, and gave its slot back.
    EXPECT_EQ(status(key), QStringLiteral("Failed!")) << history(key).join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(main->Jobs->ToolTip(key).isEmpty());
    EXPECT_TRUE(main->Jobs->ToolTip(key).contains(QString::fromLatin1(c.reason)))
        << main->Jobs->ToolTip(key).toStdString();
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Speed), QStringLiteral(" - "));
    EXPECT_TRUE(waitFor([&] { return engine->running() == 0 && (engine->running() == 0); }));

    // What is on disk.
    const QStringList files = filesIn(target);
    switch (c.onDisk) {
    case OnDisk::Nothing:
        for (const QString &f : files) {
            EXPECT_TRUE(f.endsWith(QLatin1String("=0")) && !f.contains(QLatin1String(".part=")))
                << files.join(QLatin1Char(' ')).toStdString();
        }
        break;
    case OnDisk::FolderGone:
        EXPECT_FALSE(QFileInfo::exists(target)) << files.join(QLatin1Char(' ')).toStdString();
        break;
    case OnDisk::DownloadKept: {
        ASSERT_EQ(files.size(), 1) << files.join(QLatin1Char(' ')).toStdString();
        const QString kept = target + files.first().section(QLatin1Char('='), 0, 0);
        EXPECT_EQ(sha256Of(kept), sha256Of(clipFolder() + QStringLiteral("/long.flv")));
        break;
    }
    }
    // No encoder or FFmpeg of ours is left working.
    EXPECT_TRUE(waitFor([&] { return processesNaming(dir.path()).isEmpty(); }, 10000))
        << processesNaming(dir.path()).join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(ProcessList::IsProcessRunning(QStringLiteral("avformat.dll"), false, ::getpid()));
}

// Removes the target folder while the transfer writes into it.
void removeTarget(JobFaults &t) {
    QDir(t.target).removeRecursively();
}

void killEncoder(JobFaults &) {
    ProcessList::KillProcess(QStringLiteral("avformat.dll"), ::getpid());
}

std::shared_ptr<void> shortStallTime(JobFaults &) {
    UrlReader::shared().setStallSeconds(2);
    return std::shared_ptr<void>(new int(0), [](void *p) {
        delete static_cast<int *>(p);
        UrlReader::shared().setStallSeconds(120);
    });
}

std::shared_ptr<void> noFFmpeg(JobFaults &t) {
    return std::make_shared<ScopedEnv>("VIDTRAWL_FFMPEG",
                                       (t.folder() + QStringLiteral("/no-ffmpeg")).toUtf8());
}

std::shared_ptr<void> fullDisk(JobFaults &t) {
    const QString smallFs = qEnvironmentVariable("VIDTRAWL_SMALL_FS");
    if (smallFs.isEmpty()) {
        return nullptr;
    }
    t.target = smallFs + QLatin1Char('/');
    return std::make_shared<int>(0);
}

const char kAvi[] = "AVI - DivX Video Standard (*.avi)";

const JobFaultCase kJobFaults[] = {
    {"ServerCutMidTransfer", "/cut/3000000/1000000", "", nullptr, "", nullptr, "bytes remaining",
     OnDisk::Nothing},
    {"NotFound", "/status/404", "", nullptr, "", nullptr, "404", OnDisk::Nothing},
    {"Stall", "/stall/3000000/100000", "", shortStallTime, "", nullptr, "too slow", OnDisk::Nothing},
    {"TargetFolderRemoved", "/drip/300/10", "", nullptr, "Downloading (", removeTarget,
     "No such file or directory", OnDisk::FolderGone},
    {"DiskFull", "/bytes/8000000", "", fullDisk, "", nullptr, "No space left on device", OnDisk::Nothing},
    {"EncoderKilled", "/file/long.flv", kAvi, nullptr, "Converting (", killEncoder,
     "avformat.dll was ended by signal 9", OnDisk::DownloadKept},
    {"FFmpegMissing", "/file/long.flv", kAvi, noFFmpeg, "", nullptr, "FFmpeg not found",
     OnDisk::DownloadKept},
};

INSTANTIATE_TEST_SUITE_P(Faults, JobFaults, ::testing::ValuesIn(kJobFaults),
                         [](const ::testing::TestParamInfo<JobFaultCase> &p) { return p.param.label; });

} // namespace
