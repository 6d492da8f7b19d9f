/*
 * Tests TarnCommonDialog's open-file and folder choosers by swapping in a chooser function through
 * setChooser. The Chooser helper installs a lambda that records the kind asked and the proposed
 * path and returns a fixed answer; its destructor removes the lambda again. ShowOpen cases cover a
 * choice and a cancel, each with and without CancelError, and the folder test checks both a chosen
 * folder and a closed chooser.
 */
#include "ui/controls/TarnCommonDialog.h"

#include <gtest/gtest.h>

namespace {

// Answers every chooser with the given path (a null text: closed without a choice) and records
// what it was asked.
class Chooser {
public:
    explicit Chooser(QString answer) {
        // The lambda captures this, so the Chooser must outlive every Show call made while it is
        // installed.
        TarnCommonDialog::setChooser([this, answer](TarnCommonDialog::Kind kind, const QString &proposed) {
            asked = kind;
            proposal = proposed;
            return answer;
        });
    }
    // Installing an empty function means no later call reaches this object after it is gone.
    ~Chooser() { TarnCommonDialog::setChooser({}); }
    TarnCommonDialog::Kind asked = TarnCommonDialog::Kind::Folder;
    QString proposal;
};

struct OpenCase {
    const char *name;
    QString answer;
    bool cancelError;
    QString filename; // afterwards
};

class ShowOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ShowOpen, ChosenPathOrWhatItHeld) {
    Chooser chooser(GetParam().answer);
    TarnCommonDialog dialog;
    dialog.Filter = QStringLiteral("Video|*.flv;*.mp4|All|*.*");
    dialog.Filename = QStringLiteral("/home/u/clip.flv");
    // On cancel, Filename is kept when CancelError is off and emptied when it is on, as the last
    // two cases show.
    dialog.CancelError = GetParam().cancelError;
    dialog.ShowOpen();
    EXPECT_EQ(chooser.asked, TarnCommonDialog::Kind::Open);
    EXPECT_EQ(chooser.proposal, QStringLiteral("/home/u/clip.flv"));
    EXPECT_EQ(dialog.Filename, GetParam().filename);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShowOpen,
    ::testing::Values(OpenCase{"Chosen", "/srv/a.mp4", false, "/srv/a.mp4"},
                      OpenCase{"ChosenWithCancelError", "/srv/a.mp4", true, "/srv/a.mp4"},
                      OpenCase{"CancelledKeepsTheName", QString(), false, "/home/u/clip.flv"},
                      OpenCase{"CancelledWithCancelErrorEmpties", QString(), true, ""}),
    [](const ::testing::TestParamInfo<OpenCase> &p) { return std::string(p.param.name); });

TEST(TarnCommonDialog, FolderBrowserGivesTheFolderOrAnEmptyText) {
    TarnCommonDialog dialog;
    {
        Chooser chooser(QStringLiteral("/srv/media"));
        dialog.ShowBrowseForFolder();
        EXPECT_EQ(chooser.asked, TarnCommonDialog::Kind::Folder);
        EXPECT_EQ(dialog.FolderPath, QStringLiteral("/srv/media"));
    }
    // The first chooser has already been removed at the end of the block; a null answer stands for
    // closing without a choice.
    Chooser closed{QString()};
    dialog.ShowBrowseForFolder();
    // A closed chooser leaves FolderPath empty but not null.
    EXPECT_TRUE(dialog.FolderPath.isEmpty());
    EXPECT_FALSE(dialog.FolderPath.isNull());
}

} // namespace
