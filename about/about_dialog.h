// The About dialog: name, systems, version label, the maker's logo, name
// and link, and a disclaimer.
//
// The OK button is the only control that takes the focus, so Enter and the
// space bar press it. There is no way to cancel: Esc is refused. The title
// bar asks for no buttons, but a window manager that shows a close button
// anyway gets what OK does, rather than a button that does nothing.
// The link is a plain label that opens the maker's site with the desktop's
// default handler; whether that works is not reported.
#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace ventaro {

class AboutDialog : public QDialog {
    Q_OBJECT
  public:
    explicit AboutDialog(QWidget* parent);
    // The maker's site, with the desktop's default handler.
    void openMakerSite();

    QLabel* logo() const { return logo_; }
    QLabel* productName() const { return productName_; }
    QLabel* systems() const { return systems_; }
    QLabel* versionLabel() const { return version_; }
    QLabel* siteLink() const { return siteLink_; }
    QPushButton* okButton() const { return okButton_; }

  public slots:
    void reject() override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    QLabel* addText(const QString& text, int left, int top, int pixelSize);
    void styleAsLink(QLabel* label);

    QLabel* logo_ = nullptr;
    QLabel* company_ = nullptr;
    QLabel* productName_ = nullptr;
    QLabel* systems_ = nullptr;
    QLabel* version_ = nullptr;
    QLabel* siteLink_ = nullptr;
    QLabel* disclaimer_ = nullptr;
    QPushButton* okButton_ = nullptr;
};

}  // namespace ventaro
