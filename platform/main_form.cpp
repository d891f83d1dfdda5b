// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/main_form.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QWindow>
#include <algorithm>

#include "platform/message_box.h"
#include "platform/pictures.h"
#include "platform/qt_text.h"
#include "system/text_encoding.h"

namespace caltrim {
namespace {

// Builds a program window from its layout, then runs it for a person or for a script. The
// constructor calls build, which creates the controls, and the pointers of those a layout leaves
// out stay null, which the later methods check. Clicks and Enter end in the handlers given through
// setHandlers, and the entry is put into the history before the OK handler runs. waitForOperator
// drives it all, through a nested event loop or by acting out script lines, until hideEvent clears
// onScreen_ and emits hidden. Changes to captions, labels and the entry go to the session's
// transcript as they are made.
class PictureBox : public QWidget {
public:
    PictureBox(Picture picture, QWidget* parent) : QWidget(parent), picture_(picture) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        paintPicture(painter, QRectF(rect()), picture_);
    }

private:
    Picture picture_;
};

// Position and size are rounded separately, so a right or bottom edge can lie one pixel away from
// where rounding the edge itself would put it.
QRect pixels(const TwipRect& r) {
    return {twipsToPixels(r.left), twipsToPixels(r.top), twipsToPixels(r.width),
            twipsToPixels(r.height)};
}

// Takes the bytes from the top down: 0xFFFFC0 gives red 255, green 255, blue 192.
QColor colour(unsigned rgb) {
    return QColor(static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                  static_cast<int>(rgb & 0xFF));
}

// With an empty family the font keeps the application's default family, and just the size and
// weight are set.
QFont sizedFont(double pointSize, bool bold, const std::string& family = {}) {
    QFont f;
    if (!family.empty()) {
        // Where the family is missing, the toolkit draws the closest one.
        f.setFamily(QString::fromStdString(family));
        f.setStyleHint(QFont::SansSerif);
    }
    f.setPointSizeF(pointSize);
    f.setBold(bold);
    return f;
}

// Shows `text` in `label`, in its laid-out font or, where the text would not
// fit the label, the largest smaller size that fits.
void setFittingText(QLabel& label, const QFont& font, const QString& text) {
    // The text goes in first, because heightForWidth below measures what the label currently
    // holds.
    label.setText(text);
    QFont f = font;
    for (;;) {
        label.setFont(f);
        const QFontMetrics metrics(f);
        int widestWord = 0;
        // Word wrap breaks lines between words, so a single word wider than the label would be cut
        // off although the height fits. The widest word is therefore measured on its own.
        for (const QString& word : text.split(QRegularExpression(QStringLiteral("\\s+")))) {
            widestWord = std::max(widestWord, metrics.horizontalAdvance(word));
        }
        const bool fits = label.heightForWidth(label.width()) <= label.height() &&
                          widestWord <= label.contentsRect().width();
        // At 5 points the search ends whether the text fits or not, which bounds the loop: from
        // 8.25 points in steps of 0.25 it tries at most 14 sizes.
        if (fits || f.pointSizeF() <= 5) return;
        f.setPointSizeF(f.pointSizeF() - 0.25);
    }
}

constexpr unsigned kDarkBlue = 0x000080;

// Until a window has been exposed once, the toolkit drops immediate repaints:
// give it up to a second to get onto the screen, without taking user input.
void waitUntilExposed(QWidget& widget) {
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        // Asked for again in every round, since a widget has no window handle until its native
        // window has been created.
        const QWindow* window = widget.windowHandle();
        if ((window != nullptr && window->isExposed()) || timer.elapsed() > 1000) return;
        QThread::msleep(5);
    }
}

} // namespace

// Letters are looked up by their distance from A or a, so both tables need 26 entries in this
// order: W is entry 22 of the upper table, the capital omega, and m is entry 12 of the lower one,
// mu. Digits, signs and letters that are already Greek pass unchanged.
QString symbolFontText(const QString& text) {
    static const QString upper = QStringLiteral(u"ΑΒΧΔΕΦΓΗΙϑΚΛΜΝΟΠΘΡΣΤΥςΩΞΨΖ");
    static const QString lower = QStringLiteral(u"αβχδεφγηιϕκλμνοπθρστυϖωξψζ");
    QString shown = text;
    for (QChar& c : shown) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            c = upper[c.unicode() - u'A'];
        } else if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) {
            c = lower[c.unicode() - u'a'];
        }
    }
    return shown;
}

// Adding half a pixel before the integer division rounds sizes of zero or more to the nearest
// pixel instead of down.
int twipsToPixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// caption_ is read from config_ and not from the moved-from parameter; this works because the
// class declares config_ before caption_. The status sink set below holds a plain pointer to this
// window, so it must not be called once the window is gone.
MainForm::MainForm(Session& session, MainFormConfig config)
    : QWidget(nullptr,
              Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      session_(session), config_(std::move(config)), caption_(config_.layout.storedCaption) {
    build();
    // The first window is the program's main window: its status text takes
    // what the session has to say.
    session_.offerStatusSink([this](const std::string& text) {
        append(text);
        redraw();
    });
}

void MainForm::build() {
    setObjectName(qtText(config_.name));
    // Closing the window ends the operator's wait, not the application; ending the program is left
    // to exitProgram.
    setAttribute(Qt::WA_QuitOnClose, false);
    setWindowTitle(qtText(caption_));
    setFixedSize(twipsToPixels(config_.layout.width), twipsToPixels(config_.layout.height));
    setAutoFillBackground(true);
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setFont(sizedFont(8.25, false));

    // The pictures are made first because later siblings are stacked above earlier ones; labels,
    // entry and buttons thus stay visible over them.
    for (const PictureLayout& picture : config_.layout.pictures) {
        auto* box = new PictureBox(picture.picture, this);
        box->setObjectName(qtText(picture.name));
        box->setGeometry(pixels(picture.rect));
    }

    // Geometry, word wrap and frame are set before setFittingText, which measures the label's
    // width and the room inside its frame. A frame added afterwards could cut off text that had
    // been found to fit.
    auto addLabel = [this](const LabelLayout& layout) {
        auto* label = new QLabel(this);
        label->setObjectName(qtText(layout.name));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(pixels(layout.rect));
        label->setWordWrap(true);
        label->setAlignment((layout.centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour(layout.colour));
        label->setPalette(p);
        if (layout.border) label->setFrameStyle(QFrame::Box | QFrame::Plain);
        const QFont font = sizedFont(layout.pointSize, layout.bold, layout.fontFamily);
        const QString text = displayText(layout.text);
        setFittingText(*label, font, layout.symbolFont ? symbolFontText(text) : text);
        // Keeps the laid-out font, not the shrunk one, and the text before any change to Greek
        // letters, so that later changes start from the original values. A second label of the
        // same name would take over the entry, and setLabelText would no longer reach the first.
        labels_[layout.name] = {label, font, layout.symbolFont, layout.text};
    };
    if (config_.layout.label2) {
        addLabel({"Label2", config_.layout.label2Rect, config_.layout.label2Text, 8.25, false,
                  kDarkBlue, false, false});
    }
    if (const auto& heading = config_.layout.label1) {
        addLabel({"Label1", heading->rect, heading->text, heading->pointSize, heading->bold,
                  heading->inverse ? 0xFFFFFFu : 0x000000u, false, heading->centred, false});
        // addLabel colours just the text, so the black ground of a white heading is added here.
        // The palette colour shows because the label is also told to fill its background.
        if (heading->inverse) {
            QLabel* label1 = labels_["Label1"].widget;
            QPalette p = label1->palette();
            p.setColor(QPalette::Window, Qt::black);
            label1->setPalette(p);
            label1->setAutoFillBackground(true);
        }
    }
    for (const LabelLayout& layout : config_.labels)
        addLabel(layout);

    const TwipRect& log = config_.layout.actionLab;
    // One positive dimension is enough to get an ActionLab. With none, actionLab_ stays null and
    // replace merely remembers the text.
    if (log.width > 0 || log.height > 0) {
        actionLab_ = new QLabel(this);
        actionLab_->setObjectName(QStringLiteral("ActionLab"));
        actionLab_->setTextFormat(Qt::PlainText);
        actionLab_->setGeometry(pixels(log));
        actionLab_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        actionLab_->setWordWrap(true);
        actionLab_->setFrameStyle(QFrame::Box | QFrame::Plain);
        actionLab_->setLineWidth(1);
        actionLab_->setMargin(1);
        actionLab_->setAutoFillBackground(true);
        QPalette p = actionLab_->palette();
        p.setColor(QPalette::Window, Qt::white);
        p.setColor(QPalette::WindowText, Qt::black);
        actionLab_->setPalette(p);
    }

    if (config_.entry) {
        entry_ = new QLineEdit(qtText(config_.entry->text), this);
        entry_->setObjectName(QStringLiteral("IPText"));
        entry_->setGeometry(pixels(config_.entry->rect));
        entry_->setFont(
            sizedFont(config_.entry->pointSize, config_.entry->bold, config_.entry->fontFamily));
        QPalette p = entry_->palette();
        p.setColor(QPalette::Base, colour(config_.entry->background));
        p.setColor(QPalette::Text, Qt::black);
        entry_->setPalette(p);
    }
    // The handler is passed as a pointer to a member of Handlers and looked up at the click, not
    // now. Buttons are built before setHandlers can be called, so binding the function itself here
    // would capture an empty one.
    auto addButton = [this](const ButtonLayout& layout, const char* name,
                            std::function<void()> Handlers::*handler) {
        auto* button = new QPushButton(qtText(layout.text), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setGeometry(pixels(layout.rect));
        connect(button, &QPushButton::clicked, this, [this, handler] {
            // Without a handler a click does nothing, and the entry is not put into the history
            // either.
            if (!(handlers_.*handler)) return;
            // Kept before the handler runs, because the handler may change the entry or end the
            // program.
            if (handler == &Handlers::ok) keepEntry();
            (handlers_.*handler)();
        });
        return button;
    };
    if (config_.okButton) okButton_ = addButton(*config_.okButton, "OKBut", &Handlers::ok);
    if (config_.cancelButton) {
        cancelButton_ = addButton(*config_.cancelButton, "CanBut", &Handlers::cancel);
    }

    // Key preview: every control passes its keys by the window first.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

// Setting the label's text just schedules a repaint; a caller that keeps the event loop busy needs
// redraw to make it visible at once. Without an ActionLab no status line is written.
void MainForm::replace(const std::string& text) {
    actionLog_ = text;
    if (actionLab_ == nullptr) return;
    actionLab_->setText(displayText(text));
    session_.transcript().status(text);
}

void MainForm::redraw() {
    if (!isVisible()) return;
    // Only the status text changes between redraws: repainting the label
    // alone spares drawing the pictures again.
    if (actionLab_ != nullptr)
        actionLab_->repaint();
    else
        repaint();
    // Paint and window-system events only: the run takes no input meanwhile.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

BoxAnswer MainForm::messageBox(const std::string& text, const std::string& title, BoxIcon icon,
                               BoxButtons buttons) {
    return showMessageBox(session_, this, text, title, icon, buttons);
}

void MainForm::beep() {
    soundBeep(session_);
}

void MainForm::refusedReply(const std::string& command, const std::string& shown,
                            const std::string& why) {
    session_.transcript().refused(command, shown, why);
}

void MainForm::setWaitCursor(bool wait) {
    showWaitCursor(session_, *this, config_.name, wait);
}

void MainForm::show() {
    if (onScreen_) return;
    // The screen's own origin is added because it need not be at 0, 0. On a screen 1920 pixels
    // wide starting at 0, a window 400 wide gets x = 760.
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->geometry();
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    // Set before the window is shown, since the toolkit does not apply a change of modality to a
    // window already visible.
    if (config_.modal) setWindowModality(Qt::ApplicationModal);
    QWidget::show();
    // Set before waitUntilExposed processes events, so that a hide arriving meanwhile is seen by
    // hideEvent and not ignored.
    onScreen_ = true;
    if (entry_ != nullptr) entry_->setFocus();
    waitUntilExposed(*this);
    repaint();
    session_.transcript().show(config_.name);
    session_.transcript().caption(config_.name, caption_);
}

void MainForm::setCaption(const std::string& caption) {
    caption_ = caption;
    setWindowTitle(qtText(caption));
    session_.transcript().caption(config_.name, caption);
}

void MainForm::exitProgram(int code) {
    session_.exitProcess(code);
}

void MainForm::hideWindow() {
    QWidget::hide();
}

// Spontaneous events come from the window system, for example when the window is minimised, and do
// not end a wait. A close or hideWindow does: onScreen_ is cleared before hidden is emitted, so
// whoever receives the signal already finds the window off the screen, and a further hide event is
// ignored until the next show.
void MainForm::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous() || !onScreen_) return;
    onScreen_ = false;
    session_.transcript().hide(config_.name);
    emit hidden();
}

// Fits the new text starting from the laid-out font, so a short text gets its full size back after
// a long one was shrunk. An unknown name changes nothing and writes nothing.
bool MainForm::setLabelText(std::string_view control, const std::string& text) {
    const auto found = labels_.find(control);
    if (found == labels_.end()) return false;
    Label& label = found->second;
    label.text = text;
    // The transcript gets the letters as drawn, for example an omega for W, and as UTF-8, because
    // Windows-1252 has no Greek alphabet. labelText still returns the W.
    if (label.symbolFont) {
        const QString shown = symbolFontText(displayText(text));
        setFittingText(*label.widget, label.font, shown);
        session_.transcript().write(JsonLine("text")
                                        .text("window", config_.name)
                                        .text("control", control)
                                        .utf8("text", shown.toUtf8().toStdString()));
    } else {
        setFittingText(*label.widget, label.font, displayText(text));
        session_.transcript().text(config_.name, control, text);
    }
    return true;
}

std::string MainForm::labelText(std::string_view control) const {
    const auto found = labels_.find(control);
    return found == labels_.end() ? std::string() : found->second.text;
}

bool MainForm::setEntryText(const std::string& text) {
    if (entry_ == nullptr) return false;
    entry_->setText(qtText(text));
    session_.transcript().text(config_.name, "IPText", text);
    return true;
}

std::string MainForm::entryText() const {
    return entry_ != nullptr ? programText(entry_->text()) : std::string();
}

// Returns true when the key is used up and must go no further. Return and the keypad's Enter count
// alike, and both are swallowed even when no OK handler is set. The handler is called directly,
// not through the button, so Enter also works in a window without an OK button.
bool MainForm::previewKey(QEvent* event) {
    if (!config_.keyPreview || event->type() != QEvent::KeyPress) return false;
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
    if (handlers_.ok) {
        keepEntry();
        handlers_.ok();
    }
    return true;
}

void MainForm::keepEntry() {
    if (entry_ != nullptr) session_.history().addEntered(entryText());
}

// Reached for keys sent to the window itself, which is not among the children that carry the event
// filter.
void MainForm::keyPressEvent(QKeyEvent* event) {
    if (!previewKey(event)) QWidget::keyPressEvent(event);
}

// Sees a control's events before the control does; returning true keeps Enter from reaching it, so
// OK is not run a second time by keyPressEvent.
bool MainForm::eventFilter(QObject* watched, QEvent* event) {
    if (previewKey(event)) return true;
    return QWidget::eventFilter(watched, event);
}

// Lists what the script could do here, by the controls that exist and not by whether they are
// enabled. A window without entry or buttons gives [key Enter, close]; one with all three gives
// [type, click OK, click Cancel, key Enter, close].
std::string MainForm::waitDescription() const {
    std::string can;
    if (entry_ != nullptr) can += "type, ";
    if (okButton_ != nullptr) can += "click OK, ";
    if (cancelButton_ != nullptr) can += "click Cancel, ";
    can += "key Enter, close";
    return "window " + config_.name + " \"" + utf8FromWindows1252(caption_) + "\" [" + can + "]";
}

// An action that can be carried out returns from its case; a break leads to the misfit at the end.
// The operator line is written before the action, because the action may run a handler that writes
// lines of its own or ends the program.
void MainForm::actOut(const ScriptLine& line) {
    // A script may click just what a person could: a button that is there, visible and enabled.
    auto clickable = [](const QPushButton* button) {
        return button != nullptr && button->isVisible() && button->isEnabled();
    };
    switch (line.action) {
    case ScriptAction::Type:
        if (entry_ == nullptr || !entry_->isEnabled()) break;
        session_.transcript().operatorLine(line.line);
        entry_->setText(
            QString::fromUtf8(line.text.data(), static_cast<qsizetype>(line.text.size())));
        return;
    case ScriptAction::ClickOK:
        if (!clickable(okButton_)) break;
        session_.transcript().operatorLine(line.line);
        okButton_->click();
        return;
    case ScriptAction::ClickCancel:
        if (!clickable(cancelButton_)) break;
        session_.transcript().operatorLine(line.line);
        cancelButton_->click();
        return;
    case ScriptAction::KeyEnter: {
        session_.transcript().operatorLine(line.line);
        // Sent to the control with the focus, so the key takes the same way through the event
        // filter as a real one; the window itself gets it when no control has the focus.
        QWidget* target = focusWidget() != nullptr ? focusWidget() : this;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
        QCoreApplication::sendEvent(target, &release);
        return;
    }
    case ScriptAction::Close:
        session_.transcript().operatorLine(line.line);
        close();
        return;
    // An answer belongs to a message box, which takes its line in showMessageBox; arriving here,
    // it does not fit.
    case ScriptAction::Answer:
    case ScriptAction::Unknown:
        break;
    }
    session_.misfit(line, waitDescription());
}

// Walks config_.labels for the order, since labels_ is sorted by name, and takes the current texts
// from labels_. Empty ones leave no blank line: A, an empty text and B give A and B parted by one
// carriage return.
std::string MainForm::shownLabels() const {
    std::string shown;
    for (const LabelLayout& layout : config_.labels) {
        const std::string& text = labels_.at(layout.name).text;
        if (text.empty()) continue;
        if (!shown.empty()) shown += '\r';
        shown += text;
    }
    return shown;
}

void MainForm::waitForOperator() {
    if (!onScreen_) show();
    // Comes after show, so the transcript has the window's show and caption lines before the run
    // ends.
    if (session_.unanswerable()) endUnanswered(session_, waitDescription(), shownLabels());
    if (!session_.scripted()) {
        QEventLoop loop;
        // The handlers run inside this nested loop; hideEvent's signal ends it, whether the
        // operator closed the window or a handler hid it.
        connect(this, &MainForm::hidden, &loop, &QEventLoop::quit);
        loop.exec();
        return;
    }
    // onScreen_ is checked again after each line, since a line may have closed the window. A
    // handler started by a line can open a message box, which then takes the next script line
    // itself before this loop goes on.
    while (onScreen_) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        actOut(session_.take(waitDescription()));
    }
}

} // namespace caltrim
