// SPDX-License-Identifier: GPL-3.0-or-later
// A program window built from its layout: the main window of an adjust program
// (status label ActionLab, pictures, Label2), and with entry controls (IPText,
// OKBut, CanBut, labels such as UnitLab, key preview) the window of an entry
// program. Every change the program makes and everything the operator does is
// written to the session's transcript; with a script, the script acts as the
// operator on the real controls.
#pragma once

#include <QFont>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/entry_window.h"
#include "core/ui.h"
#include "core/window_layout.h"
#include "platform/session.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace caltrim {

// Colours are 0xRRGGBB.
struct LabelLayout {
    std::string name; // UnitLab, Label1, MainDescLab, ...
    TwipRect rect;
    std::string text; // caption at load (Windows-1252)
    double pointSize = 8.25;
    bool bold = false;
    unsigned colour = 0x000000;
    bool border = false;
    bool centred = false;
    // Drawn in a symbol font: its letters show as Greek letters (W is the ohm
    // sign), in the window and in the transcript.
    bool symbolFont = false;
    // Font family asked for; the closest available one is drawn when it is
    // missing ("" is the window's own font).
    std::string fontFamily = {};
};

struct EntryLayout { // IPText
    TwipRect rect;
    std::string text;
    double pointSize = 8.25;
    bool bold = false;
    unsigned background = 0xFFFFFF;
    std::string fontFamily = {};
};

struct ButtonLayout { // OKBut, CanBut
    TwipRect rect;
    std::string text; // "&OK", "&Cancel"
};

inline constexpr unsigned kLightYellow = 0xFFFFC0;

struct MainFormConfig {
    // The window's name in the transcript: MainForm, SerialForm, DMMForm.
    std::string name = "MainForm";
    // Size, stored caption, ActionLab (none when its size is 0 x 0), pictures
    // and Label2.
    WindowLayout layout;
    std::string programTitle;
    // Entry windows.
    std::vector<LabelLayout> labels;
    std::optional<EntryLayout> entry;
    std::optional<ButtonLayout> okButton;
    std::optional<ButtonLayout> cancelButton;
    // The window sees keys before its controls: Enter anywhere acts as OK.
    bool keyPreview = false;
    // Shown modally: the program's other windows take no input meanwhile.
    bool modal = false;
};

int twipsToPixels(int twips);

// A text as a symbol font shows it: Latin letters become Greek ones.
QString symbolFontText(const QString& text);

class MainForm : public QWidget, public MainWindow, public EntryWindow {
    Q_OBJECT

public:
    MainForm(Session& session, MainFormConfig config);

    // ActionLog: the caption of ActionLab; every change writes `status`.
    std::string text() const override { return actionLog_; }
    void replace(const std::string& text) override;
    void redraw() override;

    // Operator
    BoxAnswer messageBox(const std::string& text, const std::string& title, BoxIcon icon,
                         BoxButtons buttons = BoxButtons::OK) override;
    void beep() override;
    void setWaitCursor(bool wait) override;
    void refusedReply(const std::string& command, const std::string& shown,
                      const std::string& why) override;

    // MainWindow. show() centres the window on the screen and returns once it
    // is on the screen.
    void show() override;
    std::string caption() const override { return caption_; }
    void setCaption(const std::string& caption) override;
    std::string programTitle() const override { return config_.programTitle; }
    [[noreturn]] void exitProgram(int code) override;

    // Hides the window (`hide`); the program goes on.
    void hideWindow();
    const std::string& name() const { return config_.name; }
    Session& session() { return session_; }

    // EntryWindow. The program's own changes of a label or of IPText write
    // `text`; false when the window has no such control.
    bool setLabelText(std::string_view control, const std::string& text) override;
    std::string labelText(std::string_view control) const override;
    bool setEntryText(const std::string& text) override;
    std::string entryText() const override;

    using Handlers = EntryHandlers;
    void setHandlers(Handlers handlers) override { handlers_ = std::move(handlers); }

    // Shows the window if hidden and lets the operator work in it until it is
    // closed (close box or hideWindow); the handlers run meanwhile and may end
    // the program. Scripted: takes one script line per wait and acts it out on
    // the controls (`operator`); a line that does not fit leaves the run stuck.
    void waitForOperator() override;

    // The controls, for later windows that need more than the above.
    QLineEdit* entryBox() const { return entry_; }
    QPushButton* okButton() const { return okButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }

signals:
    void hidden();

protected:
    void hideEvent(QHideEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    bool previewKey(QEvent* event);
    // The operator's entry goes into the history as OK takes it.
    void keepEntry();
    void actOut(const ScriptLine& line);
    std::string waitDescription() const;
    // The texts of the entry window's labels, in layout order, one a line.
    std::string shownLabels() const;

    Session& session_;
    MainFormConfig config_;
    std::string caption_;
    std::string actionLog_;
    bool onScreen_ = false;
    Handlers handlers_;
    QLabel* actionLab_ = nullptr;
    QLineEdit* entry_ = nullptr;
    QPushButton* okButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    struct Label {
        QLabel* widget;
        QFont font; // as laid out; shrunk when the text does not fit
        bool symbolFont;
        std::string text; // as the program set it
    };
    std::map<std::string, Label, std::less<>> labels_;
};

} // namespace caltrim
