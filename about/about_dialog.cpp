/*
 * Builds the About dialog as a fixed-size white window of absolutely placed labels, a logo and a
 * default OK button, and keeps it open until OK or a window-manager close. The constructor places
 * each text through addText. styleAsLink then turns the site label into a blue underlined label,
 * and the dialog's own event filter opens the maker's site when that label gets a left-button
 * release. reject does nothing, so Esc is swallowed, while closeEvent turns a spontaneous close
 * into accept; showEvent puts the focus on OK at every showing.
 */
#include "about/about_dialog.h"

#include "app/version.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QUrl>

namespace ventaro {

namespace {

// The dialog's fixed size in pixels; every geometry set below lies inside 285 by 154.
constexpr int kAboutWidth = 285;
constexpr int kAboutHeight = 154;
const QColor kLinkBlue(0, 0, 255);

}  // namespace

AboutDialog::AboutDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("About Ventaro"));
    // A title and nothing else: no system menu, no close box.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setFixedSize(kAboutWidth, kAboutHeight);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    // The dialog font at 11 pixels is the base that addText copies, changing only the pixel size,
    // so every label shares one face.
    QFont dialogFont = font();
    dialogFont.setPixelSize(11);
    setFont(dialogFont);

    logo_ = new QLabel(this);
    logo_->setPixmap(QPixmap(QStringLiteral(":/ventaro/logo.png")));
    // The logo sits in the left column; every text starts at x 100, to its right.
    logo_->setGeometry(10, 11, 75, 89);
    company_ = addText(QString::fromUtf8(version::kCompanyName), 100, 72, 13);
    productName_ = addText(QStringLiteral("Ventaro"), 100, 13, 13);
    systems_ = addText(QStringLiteral("for Windows 9x/NT/2000"), 100, 27, 11);
    version_ = addText(QStringLiteral("BETA Version 0.19"), 100, 53, 11);
    siteLink_ = addText(QString::fromUtf8(version::kMakerSiteText), 100, 89, 11);
    // Must follow addText: styleAsLink starts from the label's own font, so the 11-pixel size set
    // there is kept, now underlined.
    styleAsLink(siteLink_);

    // The two-line disclaimer at 10 pixels fills the left of the bottom strip, beside the OK
    // button at x 198.
    disclaimer_ = addText(QStringLiteral("Beta software, provided as is,\n"
                                         "without warranty of any kind."),
                          10, 112, 10);

    okButton_ = new QPushButton(QStringLiteral("OK"), this);
    okButton_->setGeometry(198, 116, 75, 25);
    // As the default button, OK answers Enter even when another widget has the focus.
    okButton_->setDefault(true);
    connect(okButton_, &QPushButton::clicked, this, &QDialog::accept);
}

// Underline, blue text, a pointing cursor and this dialog as event filter; the filter only reacts
// when the watched object is siteLink_.
void AboutDialog::styleAsLink(QLabel* label) {
    QFont linkFont = label->font();
    linkFont.setUnderline(true);
    label->setFont(linkFont);
    QPalette link = label->palette();
    link.setColor(QPalette::WindowText, kLinkBlue);
    label->setPalette(link);
    label->setAutoFillBackground(true);
    label->setCursor(Qt::PointingHandCursor);
    label->installEventFilter(this);
}

// Static texts size themselves to their text and never take the focus.
QLabel* AboutDialog::addText(const QString& text, int left, int top, int pixelSize) {
    auto* label = new QLabel(text, this);
    label->setTextFormat(Qt::PlainText);
    label->setFocusPolicy(Qt::NoFocus);
    QFont textFont = font();
    textFont.setPixelSize(pixelSize);
    label->setFont(textFont);
    // Sizes before moving: adjustSize fixes width and height from font and text, and move then
    // sets only the top-left corner.
    label->adjustSize();
    label->move(left, top);
    return label;
}

void AboutDialog::openMakerSite() {
    // The result of openUrl is dropped, so a failure to open shows nothing.
    QDesktopServices::openUrl(QUrl(QString::fromUtf8(version::kMakerSiteUrl)));
}

void AboutDialog::reject() {
    // No cancel: only OK ends the dialog.
}

void AboutDialog::closeEvent(QCloseEvent* event) {
    // Only the window manager's close comes here spontaneously; Esc arrives as
    // a reject and stays refused.
    if (event->spontaneous() && isVisible()) {
        // accept ends exec with Accepted, exactly as OK does, and accepting the event lets the
        // window close.
        accept();
        event->accept();
        return;
    }
    // A close from code, or one on a hidden dialog, takes the base path instead.
    QDialog::closeEvent(event);
}

// Only a left-button release on the link opens the site; returning true consumes it, and every
// other event goes to the base filter.
bool AboutDialog::eventFilter(QObject* watched, QEvent* event) {
    if (watched == siteLink_ && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        openMakerSite();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void AboutDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Set after the base show and on every showing, because showAbout reuses the same dialog for
    // each exec.
    okButton_->setFocus();
}

}  // namespace ventaro
