// The main window's face and window handling: the skin, the two pages, dragging, the fixed size,
// minimise and close with their tray settings, the tray icon and its menu, and the hint panel.
#include "ui/forms/frmMain.h"

#include "core/detect/Detection.h"

#include "ui/controls/ControlTags.h"
#include "ui/controls/FitText.h"
#include "ui/controls/PictureButton.h"
#include "ui/controls/Twips.h"
#include "ui/forms/JobList.h"
#include "ui/forms/OptionsHost.h"
#include "ui/forms/frmOptions.h"
#include "ui/shell/Artwork.h"
#include "ui/shell/TaskBarIcon.h"

#include <QAction>
#include <QCheckBox>
#include <QCursor>
#include <QDesktopServices>
#include <QFontMetricsF>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTreeWidget>
#include <QUrl>
#include <QWindow>

namespace {

// Picks which Artwork painter draws a button in applySkin, and in buildShell whether it starts
// hidden under the "speed" tag (Job) or enabled (Caption, Navigation).
enum class Kind { Caption, Navigation, Job };

// The picture buttons: where they sit (twips), how they look.
struct ButtonPlace {
    // Pointer to the frmMain field that holds the button: buildShell stores the new button through
    // it and applySkin reads it back, so each row must name a distinct PictureButton member.
    PictureButton *frmMain::*member;
    const char *name;
    // Twips, turned into pixels by twipsRect; the caption buttons fill the strip from 0 to 315,
    // and the navigation row starts at 315 just below it.
    int left, top, width, height;
    Kind kind;
    Artwork::Glyph glyph;
    const char *caption;
};

using G = Artwork::Glyph;
// One table drives both creation and skinning, so a row added here is placed, named and repainted
// on each skin change with no further code; only its click connection is made by hand in
// buildShell.
const ButtonPlace kButtons[] = {
    {&frmMain::btnMinimize, "btnMinimize", 11340, 0, 330, 315, Kind::Caption, G::Minimize, "Minimise"},
    {&frmMain::btnExit, "btnExit", 11670, 0, 330, 315, Kind::Caption, G::Close, "Close"},
    {&frmMain::BtnGUIDE, "BtnGUIDE", 15, 315, 1170, 1035, Kind::Navigation, G::Guide, "Guide"},
    {&frmMain::btnDownload, "btnDownload", 1185, 315, 1200, 1035, Kind::Navigation, G::Download, "Download"},
    {&frmMain::BtnConvert, "BtnConvert", 2385, 315, 1200, 1035, Kind::Navigation, G::Convert, "Convert"},
    {&frmMain::BtnOptions, "BtnOptions", 3585, 315, 1200, 1035, Kind::Navigation, G::Options, "Options"},
    {&frmMain::BtnAbout, "BtnAbout", 4785, 315, 1200, 1035, Kind::Navigation, G::Help, "Help"},
    {&frmMain::BtnSites, "BtnSites", 5985, 315, 1200, 1035, Kind::Navigation, G::About, "About"},
    {&frmMain::SpeedBtnStart, "SpeedBtnStart", 8805, 1380, 765, 840, Kind::Job, G::Start, "Start"},
    {&frmMain::SpeedBtnStop, "SpeedBtnStop", 9570, 1380, 780, 840, Kind::Job, G::Stop, "Stop"},
    {&frmMain::SpeedBtnDelete, "SpeedBtnDelete", 10350, 1380, 705, 840, Kind::Job, G::Delete, "Delete"},
    {&frmMain::SpeedBtnLocation, "SpeedBtnLocation", 11055, 1380, 765, 840, Kind::Job, G::Location, "Folder"},
};

// The corner of the window's surface where a passing pointer disables the job commands (pixels).
constexpr int kCornerRight = 360;
// cornerRule compares these with the pointer's position relative to the window, so the area is the
// rectangle x < 360, y < 145 from the top left.
constexpr int kCornerBottom = 145;

// Starting point size for the hint buttons' captions; fitCaption may shrink them down to the
// smallest size below, never under it.
constexpr double kHintButtonPoints = 9.75;
constexpr double kSmallestHintButtonPoints = 7;

// The translucent background lets the skinned window background show through the label.
QLabel *transparentLabel(QWidget *parent, const char *name) {
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setAttribute(Qt::WA_TranslucentBackground);
    return label;
}

// The hint panel's buttons keep their places: a caption that the substitute font makes too wide
// gets a smaller size instead of being cut.
bool fitCaption(QPushButton *button, const QString &family) {
    QFont f(family);
    f.setPointSizeF(kHintButtonPoints);
    button->setFont(f);
    // Twelve pixels of the button's width are held back for its frame; a false result is what
    // applySkin counts as a clipped caption.
    return fitTextToWidth(button, button->text(), button->width() - 12, kSmallestHintButtonPoints);
}

void openLocalPage(const QString &path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(path)); // a page that cannot be opened is not reported
}

} // namespace

void frmMain::buildShell() {
    // Tracking delivers moves with no button held, which mouseMoveEvent needs in order to run
    // cornerRule; without it only dragging moves would arrive.
    setMouseTracking(true);

    lblTitle->setObjectName(QStringLiteral("lblTitle"));
    lblTitle->setAlignment(Qt::AlignLeft | Qt::AlignTop); // a label's text starts at its top left
    // Both title labels pass their mouse events to eventFilter, so the window can be dragged by
    // its title as well as by its bare surface.
    lblTitle->installEventFilter(this);
    lblTitle2 = transparentLabel(this, "lblTitle2");
    lblTitle2->setGeometry(twipsRect(240, 0, 1815, 255));
    lblTitle2->installEventFilter(this);

    ImgGUIDE = new QLabel(this);
    ImgGUIDE->setObjectName(QStringLiteral("ImgGUIDE"));
    // The guide picture covers the page area below the button rows and stays hidden until
    // BtnGUIDE_Click shows it.
    ImgGUIDE->setGeometry(twipsRect(0, 1950, 12000, 4290));
    ImgGUIDE->hide();

    frameDownload = new QFrame(this);
    frameDownload->setObjectName(QStringLiteral("frameDownload"));
    frameDownload->setFrameShape(QFrame::NoFrame);
    frameDownload->setGeometry(twipsRect(315, 2250, 11400, 6000));
    // Autofill with a white Window brush paints the frame white over the skinned window
    // background.
    frameDownload->setAutoFillBackground(true);
    QPalette white = frameDownload->palette();
    white.setColor(QPalette::Window, Qt::white);
    frameDownload->setPalette(white);
    frameDownload->hide();

    // The job list inside a 1-pixel frame of four lines.
    const QRect list = twipsRect(0, 100, 11380, 5900);
    listviewDownload->setParent(frameDownload);
    listviewDownload->setFrameShape(QFrame::NoFrame);
    // The list is inset one pixel on every side so the four lines drawn next sit around it, not
    // under it.
    listviewDownload->setGeometry(list.adjusted(1, 1, -1, -1));
    // QRect::bottom() and right() are the last row and column inside the rectangle (top + height -
    // 1), so the bottom and right lines fall on the edge pixels the inset left free.
    const QRect edges[] = {
        {list.left(), list.top(), list.width(), 1},
        {list.left(), list.bottom(), list.width(), 1},
        {list.left(), list.top(), 1, list.height()},
        {list.right(), list.top(), 1, list.height()},
    };
    for (int i = 0; i < 4; ++i) {
        auto *line = new QWidget(frameDownload);
        line->setGeometry(edges[i]);
        line->setAutoFillBackground(true);
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, QColor(125, 161, 218));
        line->setPalette(pal);
        // Kept in frameLines so the lines stay reachable after construction.
        frameLines[i] = line;
    }

    const QCursor hand(Qt::PointingHandCursor);
    // Every row of kButtons becomes one PictureButton; its pictures come later from the applySkin
    // call at the end of this method.
    for (const ButtonPlace &b : kButtons) {
        auto *button = new PictureButton(this);
        button->setObjectName(QLatin1String(b.name));
        button->setAccessibleName(QLatin1String(b.caption));
        button->setGeometry(twipsRect(b.left, b.top, b.width, b.height));
        this->*b.member = button;
        // The "speed" tag lets the page handlers show and hide the job buttons as one set; they
        // stay hidden until btnDownload_Click shows the tagged controls.
        if (b.kind == Kind::Job) {
            ControlTags::setTag(button, QStringLiteral("speed"));
            button->hide();
        } else {
            button->setEnabled(true);
        }
    }
    // The navigation buttons that switch pages or open something show the hand.
    for (PictureButton *b : {BtnGUIDE, btnDownload, BtnOptions, BtnAbout}) {
        b->setMouseIcon(hand);
        b->setMousePointer(PictureButton::kCustomPointer);
    }
    // cornerRule skips this button when it disables the job commands, so it stays usable once
    // enabled here.
    SpeedBtnLocation->setEnabled(true);

    // The hint panel starts hidden; its two buttons are its children and show and hide with it.
    picUACHint = new QLabel(this);
    picUACHint->setObjectName(QStringLiteral("picUACHint"));
    picUACHint->setGeometry(twipsRect(2250, 1800, 7185, 3525));
    picUACHint->setFrameShape(QFrame::NoFrame);
    picUACHint->hide();
    btnUACHint2 = new QPushButton(QStringLiteral("If you use Firefox/Opera/Chrome, you can skip this hint"),
                                  picUACHint);
    btnUACHint2->setGeometry(twipsRect(900, 1500, 5000, 500));
    btnUACHint =
        new QPushButton(QStringLiteral("If you use IE, Please run ZIZUrur to disable UAC"), picUACHint);
    btnUACHint->setGeometry(twipsRect(900, 2200, 5000, 500));

    connect(BtnGUIDE, &PictureButton::Click, this, &frmMain::BtnGUIDE_Click);
    connect(btnDownload, &PictureButton::Click, this, &frmMain::btnDownload_Click);
    connect(BtnOptions, &PictureButton::Click, this, &frmMain::BtnOptions_Click);
    connect(BtnAbout, &PictureButton::Click, this, &frmMain::BtnAbout_Click);
    connect(BtnSites, &PictureButton::Click, this, &frmMain::BtnSites_Click);
    connect(btnMinimize, &PictureButton::Click, this, &frmMain::btnMinimize_Click);
    connect(btnExit, &PictureButton::Click, this, &frmMain::btnExit_Click);
    connect(btnUACHint, &QPushButton::clicked, this, &frmMain::btnUACHint_Click);
    connect(btnUACHint2, &QPushButton::clicked, this, &frmMain::btnUACHint2_Click);

    connect(mnuShowHideMainWindow, &QAction::triggered, this, &frmMain::mnuShowHideMainWindow_Click);
    // The menu has already turned the check mark over when it reports the choice.
    connect(mnuEnableSniffer, &QAction::triggered, this, &frmMain::applyMonitorSwitch);
    // The tray menu's Options entry and the Options button share one handler.
    connect(mnuOptions, &QAction::triggered, this, &frmMain::BtnOptions_Click);
    connect(mnuExit, &QAction::triggered, this, &frmMain::mnuExit_Click);

    // Both tray pictures are made once; applyMonitorSwitch swaps the icon's base picture between
    // them.
    imgTrayIconActive = Picture::fromIcon(Artwork::trayIcon(true));
    imgTrayIconDeActive = Picture::fromIcon(Artwork::trayIcon(false));
    TaskBarIcon1 = new TaskBarIcon(this);
    connect(TaskBarIcon1, &TaskBarIcon::LeftClick, this, &frmMain::TaskBarIcon1_LeftClick);
    connect(TaskBarIcon1, &TaskBarIcon::RightClick, this, &frmMain::TaskBarIcon1_RightClick);
    connect(TaskBarIcon1, &TaskBarIcon::NoticeClicked, this, &frmMain::TaskBarIcon1_NoticeClicked);

    // The list of clipped captions that applySkin returns is not used here.
    applySkin(QLatin1String(Artwork::kFontFamily));
}

// Repaints all artwork for the current size and pixel ratio in the given family and returns the
// texts that did not fit: the Artwork painters append to clipped themselves, and this method adds
// hint captions and the title when they overflow. A second run replaces every picture, which the
// screen-change handler relies on.
QStringList frmMain::applySkin(const QString &family) {
    const qreal dpr = devicePixelRatioF();
    QStringList clipped;

    QPalette pal = palette();
    // The background is drawn for the window's current size, so a later size change would need
    // another applySkin.
    pal.setBrush(QPalette::Window, QBrush(Artwork::background(size(), dpr)));
    setPalette(pal);

    for (const ButtonPlace &b : kButtons) {
        // Sizes come from the table, not from the button, so the pictures match the geometry
        // buildShell gave each button.
        const QSize size = twipsRect(b.left, b.top, b.width, b.height).size();
        const QString caption = QLatin1String(b.caption);
        Artwork::ButtonPictures pictures;
        switch (b.kind) {
        case Kind::Caption:
            pictures = Artwork::captionButton(b.glyph, size, dpr);
            break;
        case Kind::Navigation:
            pictures = Artwork::navigationButton(b.glyph, caption, size, dpr, family, &clipped);
            break;
        case Kind::Job:
            pictures = Artwork::jobButton(b.glyph, caption, size, dpr, family, &clipped);
            break;
        }
        PictureButton *button = this->*b.member;
        button->setPictureNormal(pictures.normal);
        button->setPictureHover(pictures.hover);
        button->setPictureDown(pictures.down);
        button->setPictureDisabled(pictures.disabled);
    }

    ImgGUIDE->setPixmap(Artwork::guidePage(ImgGUIDE->size(), dpr, family, &clipped));
    picUACHint->setPixmap(Artwork::hintPanel(picUACHint->size(), dpr, family, &clipped));
    for (QPushButton *b : {btnUACHint2, btnUACHint}) {
        // Only the hint buttons get a new font here; false from fitCaption means even the smallest
        // size cuts the caption.
        if (!fitCaption(b, family)) {
            clipped.append(b->text());
        }
    }

    QFont title = lblTitle->font();
    title.setFamily(family);
    // The title is only measured in the family, never given it: lblTitle keeps its own font, and
    // an overflow just goes into the list.
    if (QFontMetricsF(title).horizontalAdvance(lblTitle->text()) > lblTitle->width()) {
        clipped.append(lblTitle->text());
    }
    return clipped;
}

void frmMain::showEvent(QShowEvent *event) {
    // A move to a screen of another pixel density draws the artwork anew for it.
    if (!m_screenWatched && windowHandle()) {
        m_screenWatched = true;
        connect(windowHandle(), &QWindow::screenChanged, this,
                [this] { applySkin(QLatin1String(Artwork::kFontFamily)); });
        // buildShell drew before there was a window; if the guide picture's ratio differs from the
        // window's, everything is drawn again now instead of waiting for a screen change.
        if (!qFuzzyCompare(windowHandle()->devicePixelRatio(), ImgGUIDE->pixmap().devicePixelRatio())) {
            applySkin(QLatin1String(Artwork::kFontFamily));
        }
    }
    QWidget::showEvent(event);
}

// Pages.

void frmMain::btnDownload_Click() {
    // An already checked button returns at once and leaves the page as it is.
    if (btnDownload->Checked()) {
        return;
    }
    btnDownload->setChecked(true);
    BtnGUIDE->setChecked(false);
    BtnAbout->setChecked(false);
    ImgGUIDE->hide();
    frameDownload->show();
    // Showing the download page also shows every control tagged "speed", among them the four job
    // buttons hidden since buildShell.
    for (QObject *control : ControlTags::tagged(this, QStringLiteral("speed"))) {
        ControlTags::setVisible(control, true);
    }
}

void frmMain::BtnGUIDE_Click() {
    if (BtnGUIDE->Checked()) {
        return;
    }
    BtnGUIDE->setChecked(true);
    ImgGUIDE->show();
    btnDownload->setChecked(false);
    BtnAbout->setChecked(false);
    frameDownload->hide();
    // The guide page hides the same tagged set, so the job commands are on screen only together
    // with the job list.
    for (QObject *control : ControlTags::tagged(this, QStringLiteral("speed"))) {
        ControlTags::setVisible(control, false);
    }
}

void frmMain::BtnAbout_Click() {
    openLocalPage(appPath + QStringLiteral("help/guide.html"));
}

void frmMain::BtnSites_Click() {
    openLocalPage(appPath + QStringLiteral("help/about.html"));
}

void frmMain::BtnOptions_Click() {
    // The dialog may already be open; show, raise and activate bring it to the front either way.
    frmOptions *options = Options().get();
    options->show();
    options->raise();
    options->activateWindow();
}

// Window state.

bool frmMain::TrayReachable() const {
    return TaskBarIcon1->Available();
}

void frmMain::btnMinimize_Click() {
    // Hiding is chosen only when the option is ticked and a tray icon exists to bring the window
    // back; otherwise the window goes to the taskbar.
    if (Options().get()->chkMinimizetoTray->isChecked() && TrayReachable()) {
        hide();
    } else {
        showMinimized();
    }
}

void frmMain::btnExit_Click() {
    // Without the close-to-tray option the window really closes; with it, hiding needs a tray, and
    // minimising is the fall-back.
    if (!Options().get()->chkClosetoTray->isChecked()) {
        close();
    } else if (TrayReachable()) {
        hide();
    } else {
        // The user asked for the program to stay; without a tray to hide in, it stays minimised.
        showMinimized();
    }
}

void frmMain::mnuShowHideMainWindow_Click() {
    // Toggles the minimised flag: a shown normal window is minimised, a minimised one restored.
    if (!(windowState() & Qt::WindowMinimized)) {
        setWindowState(windowState() | Qt::WindowMinimized);
    } else {
        setWindowState(windowState() & ~Qt::WindowMinimized);
    }
    // A window hidden to the tray is not visible, so the toggle had no effect on screen; e.g.
    // hidden and not minimised, the first step sets the flag, this step clears it again and shows
    // the window normally.
    if (isVisible()) {
        return;
    }
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

void frmMain::mnuExit_Click() {
    close();
}

void frmMain::mnuEnableSniffer_Click() {
    // Flips the check mark itself before applying it, unlike the menu connection in buildShell,
    // where the action has already flipped it.
    mnuEnableSniffer->setChecked(!mnuEnableSniffer->isChecked());
    applyMonitorSwitch();
}

void frmMain::applyMonitorSwitch() {
    // The check mark is the single source here: the detection flag, the tray picture and the
    // options box all follow it.
    const bool monitor = mnuEnableSniffer->isChecked();
    m_detection.bEnableVideoMonitor = monitor;
    TaskBarIcon1->setBaseIcon(monitor ? imgTrayIconActive : imgTrayIconDeActive);
    frmOptions *options = Options().get();
    // Mirrors the switch into the dialog so its box agrees with the menu when the dialog is next
    // shown.
    options->chkEnableEngine->setChecked(monitor);
    // Ticking the box enabled Apply; the switch is not an edit of the dialog.
    options->cmdApply->setEnabled(false);
}

// Tray icon.

void frmMain::TaskBarIcon1_LeftClick() {
    // showNormal both clears a minimised state and shows a window hidden to the tray; raise and
    // activate put it in front.
    showNormal();
    raise();
    activateWindow();
}

void frmMain::TaskBarIcon1_RightClick() {
    // A popup menu closes by itself on a click elsewhere; the window needs no activation for it.
    mnuTray->popup(QCursor::pos());
}

void frmMain::TaskBarIcon1_NoticeClicked() {
    // The window is shown and switched to the download page before the row is chosen, so the
    // selection lands in a list that is on screen.
    TaskBarIcon1_LeftClick();
    btnDownload_Click();
    // The job may have gone from the list since; the window alone is shown then.
    if (!Jobs->Contains(m_noticedKey)) {
        return;
    }
    // Selecting m_noticedKey and running the row-click handler updates the window as a click on
    // that row would.
    Jobs->Select(m_noticedKey);
    PopupPending = false; // the row is chosen as a left click would choose it: no menu
    listviewDownload_ItemClick();
    listviewDownload->setFocus();
}

// The hint panel.

void frmMain::btnUACHint2_Click() {
    // Skipping the hint hides the panel together with both its buttons.
    picUACHint->hide();
}

void frmMain::btnUACHint_Click() {
    // Opens the tool in the program folder and then closes the main window; whether opening worked
    // is not checked.
    QDesktopServices::openUrl(QUrl::fromLocalFile(appPath + QStringLiteral("UAC-Tool")));
    close();
}

// Mouse over the window's own surface and its title labels.

void frmMain::beginDrag(const QMouseEvent *event) {
    // When the desktop takes over, m_dragging stays false, so dragTo ignores the moves of that
    // drag.
    if (QWindow *window = windowHandle(); window && window->startSystemMove()) {
        return; // the desktop moves the window from here on
    }
    // No desktop move: follow the pointer until the button comes up.
    m_dragging = true;
    // The offset is the pointer's place relative to the window's top left: a press at global
    // (500,300) on a window at (400,250) keeps (100,50), and a later pointer at (600,320) moves
    // the window to (500,270).
    m_dragOffset = event->globalPosition().toPoint() - pos();
}

void frmMain::dragTo(const QMouseEvent *event) {
    // A move with no button held never moves the window, even if a missed release left m_dragging
    // set.
    if (m_dragging && event->buttons() != Qt::NoButton) {
        move(event->globalPosition().toPoint() - m_dragOffset);
    }
}

void frmMain::cornerRule(const QMouseEvent *event) {
    const QPoint at = event->position().toPoint();
    // Acts only when the pointer is over the window's own surface, not a child, inside the corner:
    // (100,50) on bare surface disables, while (400,50) or a point over a button does nothing.
    if (childAt(at) || at.x() >= kCornerRight || at.y() >= kCornerBottom) {
        return;
    }
    // Every control tagged "speed" or "mnu" is disabled, all but SpeedBtnLocation.
    for (const char *tag : {"speed", "mnu"}) {
        for (QObject *control : ControlTags::tagged(this, QLatin1String(tag))) {
            if (control != SpeedBtnLocation) {
                ControlTags::setEnabled(control, false);
            }
        }
    }
}

void frmMain::mousePressEvent(QMouseEvent *event) {
    // Presses on a child belong to the child; only the bare surface starts a drag.
    if (!childAt(event->position().toPoint())) {
        beginDrag(event);
    }
    QWidget::mousePressEvent(event);
}

void frmMain::mouseMoveEvent(QMouseEvent *event) {
    // With tracking on, moves without a button run the corner rule, and moves with one continue a
    // drag.
    if (event->buttons() == Qt::NoButton) {
        cornerRule(event);
    } else {
        dragTo(event);
    }
    QWidget::mouseMoveEvent(event);
}

void frmMain::mouseReleaseEvent(QMouseEvent *event) {
    // Ends a fall-back drag; a desktop move never set the flag.
    m_dragging = false;
    QWidget::mouseReleaseEvent(event);
}

bool frmMain::eventFilter(QObject *watched, QEvent *event) {
    // The job list's mouse-down handling goes first; when it takes the event, neither the title
    // labels nor the base filter see it.
    if (listviewDownload_MouseDown(watched, event)) {
        return true;
    }
    if (watched == lblTitle || watched == lblTitle2) {
        // The title labels act as a grab handle: presses and releases are eaten, and a move is
        // eaten only while a fall-back drag runs.
        switch (event->type()) {
        case QEvent::MouseButtonPress:
            beginDrag(static_cast<QMouseEvent *>(event));
            return true;
        case QEvent::MouseMove:
            dragTo(static_cast<QMouseEvent *>(event));
            return m_dragging;
        case QEvent::MouseButtonRelease:
            m_dragging = false;
            return true;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::resizeEvent(QResizeEvent *event) {
    QWidget::resizeEvent(event);
    // The window keeps the size it had at load (a minimised window refuses, which is fine).
    if (FORMWIDTH > 0 && FORMHEIGHT > 0) {
        const QSize kept(FORMWIDTH / kTwipsPerPixel, FORMHEIGHT / kTwipsPerPixel);
        if (size() != kept && !isMinimized()) {
            // resize raises another resizeEvent, which finds the size equal to kept and stops
            // there.
            resize(kept);
        }
    }
}
