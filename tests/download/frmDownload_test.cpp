/*
 * Tests the new-download dialog on the JobsTest fixture. It covers what the dialog proposes for a
 * URL (name, extension tag, format list, folder and size), how an existing file is handled, the
 * download-now choice and the folder list. For streams it covers the quality list, its layout and
 * its effect on the job. File offers go through offer(). Stream offers go through the detection's
 * JudgeStream, and the dialog this opens is found among the window's children. Starting from a
 * dialog adds a row whose name, URL and kept stream the tests read back.
 */
#include "JobsTestSupport.h"

#include "core/detect/HlsPlaylist.h"
#include "core/detect/StreamOffer.h"
#include "core/settings/ProfileIni.h"
#include "ui/controls/ComboXP.h"
#include "ui/controls/PictureButton.h"
#include "ui/controls/TarnCommonDialog.h"
#include "ui/controls/TextEX.h"
#include "ui/forms/JobList.h"
#include "ui/forms/frmDownload.h"
#include "ui/forms/frmOptions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>

namespace {

using NewDownload = JobsTest;

// Every list entry of a ComboXP in order, so a whole list can be compared at once.
QStringList entries(const ComboXP *combo) {
    QStringList out;
    for (int i = 0; i < combo->ListCount(); ++i) {
        out << combo->List(i);
    }
    return out;
}

// A master playlist of two video variants and sound alone, 120 s long as its variants say.
StreamSpec masterStream(const QString &url) {
    const QByteArray master = "#EXTM3U\n"
                              "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\nv360.m3u8\n"
                              "#EXT-X-STREAM-INF:BANDWIDTH=2400000,RESOLUTION=1280x720\nv720.m3u8\n"
                              "#EXT-X-STREAM-INF:BANDWIDTH=128000,CODECS=\"mp4a.40.2\"\na.m3u8\n";
    // The duration is set by hand to 120 s. The size texts expected for this stream are worked
    // from it.
    ManifestResult read = HlsPlaylist::parse(master, QUrl(url));
    read.manifest.durationSeconds = 120;
    return StreamOffer::offerOf(read.manifest);
}

// A manifest of one variant, as a live DASH channel or a radio's playlist has.
StreamSpec singleStream(const QString &url, StreamKind kind, MediaKind media, bool live) {
    StreamManifest manifest;
    manifest.kind = kind;
    manifest.url = QUrl(url);
    manifest.live = live;
    // A live manifest gets no duration, which the dialog shows as "File Size:Live". A fixed one
    // lasts 600 s.
    manifest.durationSeconds = live ? 0 : 600;
    StreamVariant variant;
    variant.id = QStringLiteral("only");
    variant.kind = media;
    variant.url = manifest.url;
    // Audio at 96000 bit/s over 600 s is 7200000 bytes, which is the "~6.87MB" expected for the
    // radio case.
    variant.bandwidth = media == MediaKind::Audio ? 96000 : 3000000;
    manifest.variants.append(variant);
    return StreamOffer::offerOf(manifest);
}

void touch(const QString &path) {
    QFile f(path);
    // An ASSERT in a void helper only returns from the helper, and the test goes on.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("old");
}

} // namespace

// The expected names keep only the last six characters of a long stem ("averyveryLongName" gives
// "ngName"), use six digits when the path has no file name, and leave nothing after the underscore
// for localhost. The audio URL gets 5 formats and the others get 38.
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
        // offer() always passes "File Size:1.00MB", so every case shows that size.
        EXPECT_EQ(d->lblFileSize->text(), QStringLiteral("File Size:1.00MB"));
        EXPECT_TRUE(d->lblDiskSpace->text().startsWith(QStringLiteral("Disk Space:")));
        // While the dialog is open its key is in the detection's PopURLS, and cancelling removes
        // it without adding a row.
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
    // Setting a header row's text does not choose it; the combo goes back to the original format.
    v->ComboConvertType->setText(QStringLiteral("---------------------Audio-------------------------"));
    EXPECT_EQ(v->ComboConvertType->Text(), QStringLiteral("Original Format(No Conversion)(*.flv)"));
}

TEST_F(NewDownload, ExistingFileIsRenamedOrOverwrittenAsSet) {
    // clip_0 and clip_0(1) both exist, so with the default action the new job is named clip_0(2).
    touch(downloads + QStringLiteral("clip_0.flv"));
    touch(downloads + QStringLiteral("clip_0(1).flv"));
    frmDownload *d = offer(url("/file/clip.flv"));
    ASSERT_EQ(d->SaveName(), QStringLiteral("clip_0"));
    d->Check_downloadnow->setChecked(false);
    d->CmdStartDownload_Click();
    const QString renamed = d->FileKey;
    EXPECT_EQ(main->Jobs->Text(renamed, JobRow::Name), QStringLiteral("clip_0(2).flv"));
    EXPECT_EQ(status(renamed), QStringLiteral("Cancelled!"));

    // With index 1 of the existing-file action, the job keeps the taken name clip_0.flv.
    options->get()->cboFileExistedAction->setCurrentIndex(1);
    frmDownload *o = offer(url("/file/clip.flv"));
    o->Check_downloadnow->setChecked(false);
    o->CmdStartDownload_Click();
    EXPECT_EQ(main->Jobs->Text(o->FileKey, JobRow::Name), QStringLiteral("clip_0.flv"));
    EXPECT_NE(o->FileKey, renamed); // keys never collide, even within one second
    EXPECT_TRUE(o->FileKey.startsWith(QStringLiteral("Key")));
}

// An unchecked download-now box adds a stopped row with the offered 1.00MB in both size columns.
// It also stores "0" under "Download immediately" and leaves the next dialog unchecked.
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
    // Choosing "Clear" resets both the dialog's list and the main window's list to the program's
    // own Download folder plus "Clear", and the next dialog shows the same list.
    d->ComboTargetPath->setText(QStringLiteral("Clear"));
    const QString own = main->appPath + QStringLiteral("Download/");
    EXPECT_EQ(entries(d->ComboTargetPath), (QStringList{own, QStringLiteral("Clear")}));
    EXPECT_EQ(d->ComboTargetPath->Text(), own);
    EXPECT_EQ(main->ComboTargetPath->count(), 2);
    EXPECT_EQ(main->ComboTargetPath->itemText(0), own);
    frmDownload *next = offer(url("/file/clip.flv"));
    EXPECT_EQ(entries(next->ComboTargetPath), (QStringList{own, QStringLiteral("Clear")}));

    // The chooser's answer has spaces around it. The expected text is trimmed, ends in a slash and
    // goes to the top of both lists.
    TarnCommonDialog::setChooser(
        [](TarnCommonDialog::Kind, const QString &) { return QStringLiteral(" /srv/media "); });
    next->BtnBrowse_Click();
    EXPECT_EQ(next->ComboTargetPath->Text(), QStringLiteral("/srv/media/"));
    EXPECT_EQ(next->ComboTargetPath->List(0), QStringLiteral("/srv/media/"));
    EXPECT_EQ(main->ComboTargetPath->itemText(0), QStringLiteral("/srv/media/"));
    // An empty answer, as from a cancelled chooser, leaves the download folder shown.
    TarnCommonDialog::setChooser([](TarnCommonDialog::Kind, const QString &) { return QString(); });
    next->BtnBrowse_Click();
    EXPECT_EQ(next->ComboTargetPath->Text(), downloads);
    // An empty function is put back, so this stub does not reach later tests.
    TarnCommonDialog::setChooser({});
}

class StreamDownload : public JobsTest {
protected:
    // Offers stream as the detection does, and answers the dialog it opened.
    frmDownload *offerStream(const StreamSpec &stream) {
        // Dialogs already open are noted first, so the one JudgeStream opened is the one missing
        // from this list. nullptr means no dialog opened.
        const QList<frmDownload *> before = main->findChildren<frmDownload *>();
        fx.detection->JudgeStream(stream);
        for (frmDownload *d : main->findChildren<frmDownload *>()) {
            if (!before.contains(d)) {
                return d;
            }
        }
        return nullptr;
    }
    static void clickEntry(ComboXP *combo, int row) {
        // Clicks the centre of a row in the drop-down list, as a mouse choice would.
        QListWidget *list = combo->listBox();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          list->visualItemRect(list->item(row)).center());
    }
};

TEST_F(StreamDownload, ProposesNameSizeFormatsAndQualitiesAsForFiles) {
    struct Case {
        StreamSpec stream;
        const char *name;
        const char *tag;
        const char *size;
        int formats;
        QStringList qualities; // shown when more than one
    };
    // Each size is bandwidth times duration over 8, in MiB: 2400000 × 120 / 8 = 36000000 bytes,
    // shown as "~34.33MB". Qualities are listed from the highest bandwidth down, and the first one
    // is chosen.
    const Case cases[] = {
        {masterStream(QStringLiteral("http://cdn.quillo.com/v/master.m3u8?token=9")),
         "master_quillo",
         "mp4",
         "File Size:~34.33MB",
         38,
         {QStringLiteral("1280x720, 2.40 Mbit/s"), QStringLiteral("640x360, 800 kbit/s"),
          QStringLiteral("Audio only, 128 kbit/s")}},
        {singleStream(QStringLiteral("http://live.quillo.com/ch/news.mpd"), StreamKind::Dash,
                      MediaKind::Video, true),
         "news_quillo",
         "mp4",
         "File Size:Live",
         38,
         {}},
        {singleStream(QStringLiteral("http://radio.quillo.com/averyveryLongName.m3u8"), StreamKind::Hls,
                      MediaKind::Audio, false),
         "ngName_quillo",
         "m4a",
         "File Size:~6.87MB",
         5,
         {}},
    };
    for (const Case &c : cases) {
        // The fully encoded URL, query included, is what lblURL must show.
        const QString url = c.stream.manifest.toString(QUrl::FullyEncoded);
        frmDownload *d = offerStream(c.stream);
        ASSERT_NE(d, nullptr) << url.toStdString();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
        EXPECT_EQ(d->lblURL->text(), url);
        EXPECT_EQ(d->SaveName(), QString::fromLatin1(c.name)) << url.toStdString();
        EXPECT_EQ(d->SaveNameTag(), QString::fromLatin1(c.tag)) << url.toStdString();
        EXPECT_EQ(d->lblFileSize->text(), QString::fromLatin1(c.size)) << url.toStdString();
        const QString original =
            QStringLiteral("Original Format(No Conversion)(*.%1)").arg(QLatin1String(c.tag));
        EXPECT_EQ(d->ComboConvertType->Text(), original);
        EXPECT_EQ(d->ComboConvertType->List(0), original);
        EXPECT_EQ(d->ComboConvertType->ListCount(), c.formats) << url.toStdString();
        // The quality caption and list show only for a manifest with more than one variant.
        EXPECT_EQ(d->ComboQuality->isVisible(), !c.qualities.isEmpty());
        EXPECT_EQ(d->Quality->isVisible(), !c.qualities.isEmpty());
        if (!c.qualities.isEmpty()) {
            EXPECT_EQ(entries(d->ComboQuality), c.qualities);
            EXPECT_EQ(d->ComboQuality->Text(), c.qualities.front());
        }
        d->CmdCancelDownload_Click();
    }
}

// A stream dialog has the same size as a file dialog. Every shared control keeps the file dialog's
// geometry, and the two quality widgets lie inside the dialog without covering any of them.
TEST_F(StreamDownload, TheQualityListKeepsTheRestOfTheDialogInPlace) {
    frmDownload *file = offer(url("/file/clip.flv"));
    frmDownload *stream = offerStream(masterStream(QStringLiteral("http://cdn.quillo.com/v/master.m3u8")));
    ASSERT_NE(stream, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(stream));
    EXPECT_FALSE(file->ComboQuality->isVisible());
    EXPECT_EQ(stream->size(), file->size());
    const auto controls = [](frmDownload *d) {
        return QList<QWidget *>{
            d->Format,       d->ComboConvertType, d->Saveto,           d->ComboTargetPath,   d->BtnBrowse,
            d->Filename,     d->txtSaveName,      d->Lbl_downloadnow,  d->Check_downloadnow, d->lblFileSize,
            d->lblDiskSpace, d->CmdStartDownload, d->CmdCancelDownload};
    };
    const QList<QWidget *> own = controls(stream);
    const QList<QWidget *> files = controls(file);
    for (qsizetype i = 0; i < own.size(); ++i) {
        EXPECT_EQ(own[i]->geometry(), files[i]->geometry()) << i;
        EXPECT_TRUE(own[i]->isVisible()) << i;
        for (QWidget *added :
             {static_cast<QWidget *>(stream->Quality), static_cast<QWidget *>(stream->ComboQuality)}) {
            EXPECT_FALSE(added->geometry().intersects(own[i]->geometry())) << i;
        }
    }
    for (QWidget *added :
         {static_cast<QWidget *>(stream->Quality), static_cast<QWidget *>(stream->ComboQuality)}) {
        EXPECT_TRUE(stream->rect().contains(added->geometry()));
    }
    // The caption's text is not cut.
    EXPECT_EQ(stream->Quality->text(), QStringLiteral("Quality:"));
}

TEST_F(StreamDownload, ChoosingAQualityChangesSizeExtensionAndFormatsAndGoesWithTheJob) {
    const QString manifest = QStringLiteral("http://cdn.quillo.com/v/master.m3u8");
    frmDownload *d = offerStream(masterStream(manifest));
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(d));
    // A conversion (the first format that is no header row) is kept for later.
    QString conversion;
    // Entry 0 is the original format and header rows contain "----", so this loop takes the first
    // real conversion.
    for (int i = 1; i < d->ComboConvertType->ListCount() && conversion.isEmpty(); ++i) {
        if (!d->ComboConvertType->List(i).contains(QLatin1String("----"))) {
            conversion = d->ComboConvertType->List(i);
        }
    }
    ASSERT_FALSE(conversion.isEmpty());

    // Sound alone, with the mouse: its size, ".m4a" and the audio formats.
    QTest::mousePress(d->ComboQuality->dropButton(), Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(d->ComboQuality->IsDropped());
    clickEntry(d->ComboQuality, 2);
    EXPECT_EQ(d->ComboQuality->Text(), QStringLiteral("Audio only, 128 kbit/s"));
    // 128000 × 120 / 8 = 1920000 bytes, shown as ~1.83MB. The tag becomes m4a and the format list
    // shrinks to the five audio entries.
    EXPECT_EQ(d->lblFileSize->text(), QStringLiteral("File Size:~1.83MB"));
    EXPECT_EQ(d->SaveName(), QStringLiteral("master_quillo"));
    EXPECT_EQ(d->SaveNameTag(), QStringLiteral("m4a"));
    EXPECT_EQ(entries(d->ComboConvertType),
              (QStringList{QStringLiteral("Original Format(No Conversion)(*.m4a)"),
                           QStringLiteral("MP3 - MPEG Layer-3 Audio (*.mp3)"),
                           QStringLiteral("WAV - Waveform Audio (*.wav)"),
                           QStringLiteral("AAC - Advanced Audio Coding (*.aac)"),
                           QStringLiteral("AC3 - Dolby Digital AC-3 (*.ac3)")}));
    EXPECT_EQ(d->ComboConvertType->Text(), QStringLiteral("Original Format(No Conversion)(*.m4a)"));

    // Back to pictures with the keyboard: the list opens on the chosen entry, one up is 640x360.
    d->ComboConvertType->setListIndex(0);
    // F4 opens the list on the chosen entry, row 2, so Up and Return choose row 1.
    QTest::keyClick(d->ComboQuality->textBox(), Qt::Key_F4);
    ASSERT_TRUE(d->ComboQuality->IsDropped());
    QTest::keyClick(d->ComboQuality->listBox(), Qt::Key_Up);
    QTest::keyClick(d->ComboQuality->listBox(), Qt::Key_Return);
    EXPECT_EQ(d->ComboQuality->Text(), QStringLiteral("640x360, 800 kbit/s"));
    // 800000 × 120 / 8 = 12000000 bytes, shown as ~11.44MB. Back on video, mp4 and the 38 formats
    // return.
    EXPECT_EQ(d->lblFileSize->text(), QStringLiteral("File Size:~11.44MB"));
    EXPECT_EQ(d->SaveNameTag(), QStringLiteral("mp4"));
    EXPECT_EQ(d->ComboConvertType->ListCount(), 38);
    EXPECT_EQ(d->ComboConvertType->Text(), QStringLiteral("Original Format(No Conversion)(*.mp4)"));

    // Between two video qualities a chosen conversion stays.
    d->ComboConvertType->setText(conversion);
    QTest::keyClick(d->ComboQuality->textBox(), Qt::Key_F4);
    QTest::keyClick(d->ComboQuality->listBox(), Qt::Key_Up);
    QTest::keyClick(d->ComboQuality->listBox(), Qt::Key_Return);
    // The chosen conversion survives the move from 640x360 up to 1280x720, while entry 0 still
    // names mp4.
    EXPECT_EQ(d->ComboQuality->Text(), QStringLiteral("1280x720, 2.40 Mbit/s"));
    EXPECT_EQ(d->ComboConvertType->Text(), conversion);
    EXPECT_EQ(d->ComboConvertType->List(0), QStringLiteral("Original Format(No Conversion)(*.mp4)"));
    EXPECT_EQ(d->ComboConvertType->ListCount(), 38);
    // Down from 1280x720 returns to 640x360, and the original format is chosen again, so the job
    // below is that quality with no conversion.
    QTest::keyClick(d->ComboQuality->textBox(), Qt::Key_F4);
    QTest::keyClick(d->ComboQuality->listBox(), Qt::Key_Down);
    QTest::keyClick(d->ComboQuality->listBox(), Qt::Key_Return);
    d->ComboConvertType->setListIndex(0);

    d->Check_downloadnow->setChecked(false);
    QTest::mouseClick(d->CmdStartDownload, Qt::LeftButton);
    const QString key = d->FileKey;
    ASSERT_FALSE(key.isEmpty());
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Name), QStringLiteral("master_quillo.mp4"));
    EXPECT_EQ(main->Jobs->Text(key, JobRow::URL), manifest);
    EXPECT_EQ(main->Jobs->Text(key, JobRow::Size), QStringLiteral("~11.44MB"));
    // The engine's job keeps the choice as text. Read back, it names the manifest, the 640x360
    // variant's URL resolved against the manifest, no separate audio and the 120 s duration.
    const Job *job = engine->find(key);
    ASSERT_NE(job, nullptr);
    const std::optional<StreamSpec> kept = StreamSpec::fromText(job->stream);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->manifest, QUrl(manifest));
    EXPECT_EQ(kept->video, QStringLiteral("http://cdn.quillo.com/v/v360.m3u8"));
    EXPECT_TRUE(kept->audio.isEmpty());
    EXPECT_FALSE(kept->audioOnly);
    EXPECT_DOUBLE_EQ(kept->durationSeconds, 120);
}
