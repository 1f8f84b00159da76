// The terminal: a plain-text editor whose typed characters go to the
// instrument and into which the I/O thread's text is inserted.
//
// It keeps itself to about 250 lines (and a bounded number of characters, as
// a stream without line breaks never trips the line count), always inserts at
// the end, and gives the application's menu shortcuts back to the menu, since
// Qt's text widgets claim Ctrl+A, Ctrl+X and Ctrl+V for themselves.
#pragma once

#include <QPlainTextEdit>
#include <QTextCursor>

#include <array>
#include <functional>
#include <string_view>

class QMenu;

namespace ventaro {

class SteadyScrollBar;

class TerminalEdit : public QPlainTextEdit {
    Q_OBJECT
  public:
    static constexpr int kMaxLines = 250;
    static constexpr int kTrimChars = 750;
    static constexpr int kMaxChars = 30000;

    explicit TerminalEdit(QWidget* parent);

    void setPopupMenu(QMenu* menu) { popup_ = menu; }
    // Gets each typed character first; it may set it to 0 to keep it out of the text.
    void setKeyHandler(std::function<void(char&)> handler) { keyHandler_ = std::move(handler); }
    void moveCaretToEnd();
    void insertBytes(std::string_view bytes);  // Windows-1252 text at the caret
    void insertText(const QString& text);
    int lineCount() const;  // lines as shown: wrapped lines count one by one
    void trimToLimit();
    int selectionLength() const;
    QString text() const { return toPlainText(); }
    // While set, the scroll bars follow streaming text at a few repaints a second.
    void setStreaming(bool streaming);

    // The character a key press produces, as the instrument should get it;
    // 0 for keys that produce none (arrows, function keys, lone modifiers).
    static char keyChar(int key, Qt::KeyboardModifiers modifiers, const QString& text);
    static bool isMenuShortcut(int key, Qt::KeyboardModifiers modifiers);

  signals:
    void keyReleased();
    void mouseReleased();

  protected:
    bool event(QEvent* e) override;
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void keyReleaseEvent(QKeyEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

  private:
    void trimFrontLines(QTextCursor cursor);
    void keepShapes(int from, int removed, int added);

    QMenu* popup_ = nullptr;
    std::array<SteadyScrollBar*, 2> bars_{};
    std::function<void(char&)> keyHandler_;
};

}  // namespace ventaro
