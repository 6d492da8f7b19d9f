#include "JobsTestSupport.h"

#include "core/settings/ProfileIni.h"
#include "ui/controls/ComboXP.h"
#include "ui/controls/TarnCommonDialog.h"
#include "ui/forms/JobList.h"
#include "ui/forms/frmDownload.h"
#include "ui/forms/frmOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>

namespace {

using NewDownload = JobsTest;

QStringList entries(const ComboXP *combo) {
    QStringList out;
    for (int i = 0; i < combo->ListCount(); ++i) {
        out << combo->List(i);
    }
    return out;
}

void touch(const QString &path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
}

} // namespace

TEST_F(NewDownload, HandInProposesNameFormatAndFolder) {
    struct Case {
        const char *url;
        const char *name; // a regular expression for the proposed name
        const char *tag;
        const char *format;
        int entries;
    };
    const Case cases[] = {
        {"http://media.quillo.com/a/song.mp3", "^song_quillo$", "mp3",
         "Original Format(No Conversion)(*.mp3)", 5},
        {"http://www.quillo.com/v/Clip.FLV", "^Clip_quillo$", "flv", "Original Format(No Conversion)(*.flv)",
         38},
        {"http://www.quillo.com/v/watch?id=7", "^\\d{6}_quillo$", "flv",
         "Original Format(No Conversion)(*.flv)", 38},
        {"http://www.quillo.com/v/averyveryLongName.mp4", "^ngName_quillo$", "mp4",
         "Original Format(No Conversion)(*.mp4)", 38},
        {"http://localhost/x.avi", "^x_$", "avi", "Original Format(No Conversion)(*.avi)", 38},
    };
    for (const auto &c : cases) {
        frmDownload *d = offer(QString::fromLatin1(c.url));
        EXPECT_TRUE(QRegularExpression(QString::fromLatin1(c.name)).match(d->SaveName()).hasMatch())
            << c.url << " -> " << d->SaveName().toStdString();
        EXPECT_EQ(d->SaveNameTag(), QString::fromLatin1(c.tag)) << c.url;
        EXPECT_EQ(d->ComboConvertType->Text(), QString::fromLatin1(c.format)) << c.url;
        EXPECT_EQ(d->ComboConvertType->List(0), QString::fromLatin1(c.format)) << c.url;
        EXPECT_EQ(d->ComboConvertType->ListCount(), c.entries) << c.url;
        EXPECT_EQ(d->ComboTargetPath->Text(), downloads) << c.url;
        EXPECT_EQ(d->lblFileSize->text(), QStringLiteral("File Size:1.00MB"));
        EXPECT_TRUE(d->lblDiskSpace->text().startsWith(QStringLiteral("Disk Space:")));
        EXPECT_TRUE(fx.detection->PopURLS.contains(d->PopKey()));
        EXPECT_EQ(d->windowTitle(), QStringLiteral("Creat New Download"));
        d->CmdCancelDownload_Click();
        EXPECT_FALSE(fx.detection->PopURLS.contains(d->PopKey()));
    }
    EXPECT_EQ(main->Jobs->Count(), 0);
}

TEST_F(NewDownload, AudioUrlOffersTheFourAudioFormats) {
    frmDownload *d = offer(QStringLiteral("http://www.quillo.com/a/track.WMA"));
    EXPECT_EQ(entries(d->ComboConvertType),
              (QStringList{QStringLiteral("Original Format(No Conversion)(*.wma)"),
                           QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"),
                           QStringLiteral("WAV - Waveform Audio (*.wav)"),
                           QStringLiteral("AAC - Advanced Audio Coding (*.aac)"),
                           QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)")}));
    // A header row chosen in the whole list goes back to the original format.
    frmDownload *v = offer(QStringLiteral("http://www.quillo.com/v/a.flv"));
    v->ComboConvertType->setText(QStringLiteral("---------------------Audio-------------------------"));
    EXPECT_EQ(v->ComboConvertType->Text(), QStringLiteral("Original Format(No Conversion)(*.flv)"));
}

TEST_F(NewDownload, ExistingFileIsRenamedOrOverwrittenAsSet) {
    touch(downloads + QStringLiteral("clip_0.flv"));
    touch(downloads + QStringLiteral("clip_0(1).flv"));
    frmDownload *d = offer(url("/file/clip.flv"));
    ASSERT_EQ(d->SaveName(), QStringLiteral("clip_0"));
    d->Check_downloadnow->setChecked(false);
    d->CmdStartDownload_Click();
    const QString renamed = d->FileKey;
    EXPECT_EQ(main->Jobs->Text(renamed, JobRow::Name), QStringLiteral("clip_0(2).flv"));
    EXPECT_EQ(status(renamed), QStringLiteral("Cancelled!"));

    options->get()->cboFileExistedAction->setCurrentIndex(1);
    frmDownload *o = offer(url("/file/clip.flv"));
    o->Check_downloadnow->setChecked(false);
    o->CmdStartDownload_Click();
    EXPECT_EQ(main->Jobs->Text(o->FileKey, JobRow::Name), QStringLiteral("clip_0.flv"));
    EXPECT_NE(o->FileKey, renamed); // keys never collide, even within one second
    EXPECT_TRUE(o->FileKey.startsWith(QStringLiteral("Key")));
}

TEST_F(NewDownload, AddedStoppedWhenNotImmediateAndTheChoiceIsKept) {
    frmDownload *d = offer(url("/file/clip.flv"));
    d->Check_downloadnow->setChecked(false);
    d->CmdStartDownload_Click();
    const QString key = d->FileKey;
    EXPECT_EQ(status(key), QStringLiteral("Cancelled!"));
    EXPECT_EQ(engine->running(), 0);
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Size), QStringLiteral("1.00MB"));
    EXPECT_EQ(main->Jobs->Text(key, JobRow::SizeSave), QStringLiteral("1.00MB"));
    EXPECT_EQ(main->Jobs->Text(key, JobRow::ActionType), QStringLiteral("Download"));
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Path), downloads);
    EXPECT_EQ(main->Jobs->Text(key, JobRow::URL), url("/file/clip.flv"));
    EXPECT_EQ(ProfileIni::read(programFolder + QStringLiteral("setting.ini"), QStringLiteral("Download"),
                               QStringLiteral("Download immediately")),
              QStringLiteral("0"));
    frmDownload *next = offer(url("/file/clip.flv"));
    EXPECT_FALSE(next->Check_downloadnow->isChecked());
    next->CmdCancelDownload_Click();
}

TEST_F(NewDownload, FolderListClearAndBrowse) {
    frmDownload *d = offer(url("/file/clip.flv"));
    d->ComboTargetPath->setText(QStringLiteral("Clear"));
    const QString own = main->appPath + QStringLiteral("Download/");
    EXPECT_EQ(entries(d->ComboTargetPath), (QStringList{own, QStringLiteral("Clear")}));
    EXPECT_EQ(d->ComboTargetPath->Text(), own);
    EXPECT_EQ(main->ComboTargetPath->count(), 2);
    EXPECT_EQ(main->ComboTargetPath->itemText(0), own);
    frmDownload *next = offer(url("/file/clip.flv"));
    EXPECT_EQ(entries(next->ComboTargetPath), (QStringList{own, QStringLiteral("Clear")}));

    TarnCommonDialog::setChooser(
        [](TarnCommonDialog::Kind, const QString &) { return QStringLiteral(" /srv/media "); });
    next->BtnBrowse_Click();
    EXPECT_EQ(next->ComboTargetPath->Text(), QStringLiteral("/srv/media/"));
    EXPECT_EQ(next->ComboTargetPath->List(0), QStringLiteral("/srv/media/"));
    EXPECT_EQ(main->ComboTargetPath->itemText(0), QStringLiteral("/srv/media/"));
    TarnCommonDialog::setChooser([](TarnCommonDialog::Kind, const QString &) { return QString(); });
    next->BtnBrowse_Click();
    EXPECT_EQ(next->ComboTargetPath->Text(), downloads);
    TarnCommonDialog::setChooser({});
}
