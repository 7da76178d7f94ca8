#include "ui/dialog_template.h"

#include <cstdint>
#include <cstdlib>
#include <limits>

#include <QCheckBox>
#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include "ui/elided_label.h"

namespace blobloader {

const char kControlIdProperty[] = "controlId";
const char kDialogCaption[] = "Blobloader";
const QSize kDialogSizeDu(321, 212);

// Template order: the Tab key visits the tab stops in this order, and the
// widgets are created (and stacked) in it.
const ControlTemplate kMainDialogControls[] = {
    {IDC_EDIT_HELP, "IDC_EDIT_HELP", ControlKind::Edit, "", 7, 7, 307, 33,
     kStyleMultiline | kStyleAutoHScroll | kStyleReadOnly},
    {IDC_EDIT_IMPORT_PATH, "IDC_EDIT_IMPORT_PATH", ControlKind::Edit, "", 7, 51, 254, 14,
     kStyleBorder | kStyleTabStop | kStyleAutoHScroll},
    {IDC_BROWSE_IMPORT, "IDC_BROWSE_IMPORT", ControlKind::PushButton, "...", 264, 51, 50, 14,
     kStyleTabStop},
    {IDC_EDIT_DB_PATH, "IDC_EDIT_DB_PATH", ControlKind::Edit, "", 7, 77, 254, 14,
     kStyleBorder | kStyleTabStop | kStyleAutoHScroll},
    {IDC_BROWSE_DB, "IDC_BROWSE_DB", ControlKind::PushButton, "...", 264, 77, 50, 14,
     kStyleTabStop},
    // The optional row of what to leave out: a field of the whole width
    // under its label, below the database row.
    {IDC_EDIT_EXCLUDE, "IDC_EDIT_EXCLUDE", ControlKind::Edit, "", 7, 103, 307, 14,
     kStyleBorder | kStyleTabStop | kStyleAutoHScroll},
    {IDC_LABEL_IMPORT_PATH, "IDC_LABEL_IMPORT_PATH", ControlKind::Static, "", 7, 41, 307, 8,
     kStyleGroup},
    {IDC_LABEL_DB_PATH, "IDC_LABEL_DB_PATH", ControlKind::Static, "", 7, 68, 307, 8,
     kStyleGroup},
    {IDC_LABEL_EXCLUDE, "IDC_LABEL_EXCLUDE", ControlKind::Static, "", 7, 94, 180, 8,
     kStyleGroup},
    {IDC_GO, "IDC_GO", ControlKind::PushButton, "go", 211, 174, 50, 14,
     kStyleTabStop | kStyleDefault},
    {IDC_EDIT_LOG, "IDC_EDIT_LOG", ControlKind::Edit, "", 7, 123, 307, 46,
     kStyleBorder | kStyleVScroll | kStyleHScroll | kStyleTabStop | kStyleMultiline |
         kStyleAutoHScroll | kStyleReadOnly | kStyleWantReturn},
    {IDC_STOP, "IDC_STOP", ControlKind::PushButton, "stop", 264, 174, 50, 14, kStyleTabStop},
    // The progress area: the bar in the free space left of "go", then
    // "Show contents" (shown once a run has left rows to look at), and under
    // them a line of its own for the status text, wide enough at the default
    // size for a run's figures and its time left.
    {IDC_PROGRESS, "IDC_PROGRESS", ControlKind::ProgressBar, "", 7, 174, 141, 14, kStyleNone},
    {IDC_STATUS_TEXT, "IDC_STATUS_TEXT", ControlKind::Static, "", 7, 191, 307, 14,
     kStyleEllipsis},
    {IDC_SHOW_CONTENTS, "IDC_SHOW_CONTENTS", ControlKind::PushButton, "Show contents", 151, 174,
     57, 14, kStyleTabStop},
    // The options row: the leave-out label's row, at its right. Last in the
    // Tab order, so that the keys between the other controls stay as they were.
    {IDC_CHECK_METADATA, "IDC_CHECK_METADATA", ControlKind::CheckBox,
     "Keep modes, times and links", 190, 93, 124, 9, kStyleTabStop},
};
// Has to be computed here, where the array's bound is known; through the header's declaration
// without a bound, sizeof would not compile.
const std::size_t kMainDialogControlCount =
    sizeof(kMainDialogControls) / sizeof(kMainDialogControls[0]);

// Scans the table in order, so the first entry would win if an id occurred twice. The pointer
// leads into the constant table: it stays valid and must not be freed.
const ControlTemplate* FindControlTemplate(int id) {
  for (const ControlTemplate& control : kMainDialogControls) {
    if (control.id == id) return &control;
  }
  return nullptr;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
  const QFontMetrics metrics(font);
  // Both divisions truncate, and the + 1 does the rounding. A width of 364 gives 14, then 15 / 2 =
  // 7; a width of 390, 7.5 per letter, gives 15, then 16 / 2 = 8.
  const int width =
      metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
  // Average over the 52 letters, rounded: (width / 26 + 1) / 2.
  return DialogBaseUnits{(width / 26 + 1) / 2, metrics.height()};
}

// Rounds the magnitude and puts the sign back afterwards, so that halves move away from zero on
// both sides: 50 * 7 / 4 = 87.5 gives (350 + 2) / 4 = 88, and -50 gives -88.
int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  const std::int64_t product = static_cast<std::int64_t>(a) * b;
  const bool negative = (product < 0) != (c < 0);
  const std::int64_t magnitude = product < 0 ? -product : product;
  // Widened before abs, because the magnitude of the smallest int does not fit in an int.
  const std::int64_t divisor = std::abs(static_cast<std::int64_t>(c));
  const std::int64_t rounded = (magnitude + divisor / 2) / divisor;
  const std::int64_t result = negative ? -rounded : rounded;
  // A quotient outside int also yields -1, so a caller cannot tell that, a zero divisor and a true
  // result of -1 apart.
  if (result > std::numeric_limits<int>::max() || result < std::numeric_limits<int>::min()) {
    return -1;
  }
  return static_cast<int>(result);
}

// Position and size are rounded separately, so a right edge can land a pixel off its own
// conversion. With cx = 7, x = 50 and w = 158 give 88 + 277 = 365, while 208 units alone give 364.
QRect DialogUnitsToPixels(const QRect& du, const DialogBaseUnits& units) {
  return QRect(MulDiv(du.x(), units.cx, 4), MulDiv(du.y(), units.cy, 8),
               MulDiv(du.width(), units.cx, 4), MulDiv(du.height(), units.cy, 8));
}

QSize DialogUnitsToPixels(const QSize& du, const DialogBaseUnits& units) {
  return QSize(MulDiv(du.width(), units.cx, 4), MulDiv(du.height(), units.cy, 8));
}

namespace {

bool Has(const ControlTemplate& control, unsigned style) { return (control.style & style) != 0; }

// StrongFocus takes the focus by Tab and by click, ClickFocus by click only. A control without the
// tab stop bit can thus still be clicked, for instance to select its text.
Qt::FocusPolicy FocusOf(const ControlTemplate& control) {
  return Has(control, kStyleTabStop) ? Qt::StrongFocus : Qt::ClickFocus;
}

QWidget* CreateMultilineEdit(const ControlTemplate& control, QWidget* parent) {
  QPlainTextEdit* edit = new QPlainTextEdit(parent);
  edit->setReadOnly(Has(control, kStyleReadOnly));
  // The log and the help text are written by the program only; no undo history.
  edit->setUndoRedoEnabled(false);
  // In a dialog, Tab moves to the next control, also out of a multi-line edit.
  edit->setTabChangesFocus(true);
  // With kStyleAutoHScroll but no kStyleHScroll, as in IDC_EDIT_HELP, a long line neither wraps
  // nor gets a scroll bar, so the pane must be wide enough for its text.
  edit->setLineWrapMode(Has(control, kStyleAutoHScroll) ? QPlainTextEdit::NoWrap
                                                        : QPlainTextEdit::WidgetWidth);
  // Fixed policies instead of "as needed" keep the text area from changing size as text arrives.
  // TextPaneHeight in ui/field_marks.cpp reads the horizontal policy to decide whether to add room
  // for the bar.
  edit->setVerticalScrollBarPolicy(Has(control, kStyleVScroll) ? Qt::ScrollBarAlwaysOn
                                                               : Qt::ScrollBarAlwaysOff);
  edit->setHorizontalScrollBarPolicy(Has(control, kStyleHScroll) ? Qt::ScrollBarAlwaysOn
                                                                 : Qt::ScrollBarAlwaysOff);
  if (!Has(control, kStyleBorder)) {
    edit->setFrameShape(QFrame::NoFrame);
    // A borderless read-only edit reads as part of the dialog's face.
    if (Has(control, kStyleReadOnly)) {
      QPalette palette = edit->palette();
      // Called without a color group, setColor writes to all groups, so the face color also holds
      // while the window is inactive or the edit disabled.
      palette.setColor(QPalette::Base, palette.color(QPalette::Window));
      edit->setPalette(palette);
    }
  }
  if (Has(control, kStyleReadOnly)) {
    // Must follow setReadOnly, which resets these flags and by itself does not give selection by
    // keyboard.
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  }
  edit->setPlainText(QString::fromLocal8Bit(control.text));
  return edit;
}

QWidget* CreateLineEdit(const ControlTemplate& control, QWidget* parent) {
  QLineEdit* edit = new QLineEdit(QString::fromLocal8Bit(control.text), parent);
  edit->setFrame(Has(control, kStyleBorder));
  edit->setReadOnly(Has(control, kStyleReadOnly));
  return edit;
}

QWidget* CreatePushButton(const ControlTemplate& control, QWidget* parent) {
  QPushButton* button = new QPushButton(QString::fromLocal8Bit(control.text), parent);
  // Enter clicks the button that has the focus, and elsewhere the default
  // button (the dialog's own key handling).
  button->setAutoDefault(true);
  // In the table only IDC_GO carries kStyleDefault; a second entry with it would compete for the
  // Enter key.
  button->setDefault(Has(control, kStyleDefault));
  return button;
}

QWidget* CreateCheckBox(const ControlTemplate& control, QWidget* parent) {
  return new QCheckBox(QString::fromLocal8Bit(control.text), parent);
}

QWidget* CreateStatic(const ControlTemplate& control, QWidget* parent) {
  const QString text = QString::fromLocal8Bit(control.text);
  if (Has(control, kStyleEllipsis)) {
    // The text goes in through SetFullText, which keeps the whole of it, so it is shortened afresh
    // once the label gets its real width.
    CElidedLabel* label = new CElidedLabel(parent);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->SetFullText(text);
    return label;
  }
  QLabel* label = new QLabel(text, parent);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  // Keeps a text that looks like markup from being rendered as rich text.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QWidget* CreateProgressBar(QWidget* parent) {
  QProgressBar* bar = new QProgressBar(parent);
  bar->setRange(0, 100);
  // A new bar's value lies below its minimum and shows no text; setting 0 makes it start at "0%".
  bar->setValue(0);
  bar->setTextVisible(true);
  return bar;
}

}  // namespace

QWidget* CreateTemplateControl(const ControlTemplate& control, const DialogBaseUnits& units,
                               QWidget* parent) {
  QWidget* widget = nullptr;
  switch (control.kind) {
    case ControlKind::Edit:
      widget = Has(control, kStyleMultiline) ? CreateMultilineEdit(control, parent)
                                             : CreateLineEdit(control, parent);
      break;
    case ControlKind::PushButton:
      widget = CreatePushButton(control, parent);
      break;
    case ControlKind::Static:
      widget = CreateStatic(control, parent);
      break;
    case ControlKind::ProgressBar:
      widget = CreateProgressBar(parent);
      break;
    case ControlKind::CheckBox:
      widget = CreateCheckBox(control, parent);
      break;
  }
  if (widget == nullptr) widget = new QWidget(parent);
  widget->setObjectName(QString::fromLatin1(control.name));
  widget->setProperty(kControlIdProperty, control.id);
  if (control.kind == ControlKind::Static || control.kind == ControlKind::ProgressBar) {
    widget->setFocusPolicy(Qt::NoFocus);
  } else {
    widget->setFocusPolicy(FocusOf(control));
  }
  widget->setGeometry(
      DialogUnitsToPixels(QRect(control.x, control.y, control.w, control.h), units));
  return widget;
}

}  // namespace blobloader
