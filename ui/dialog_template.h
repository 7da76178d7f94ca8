// The main dialog's template as data: every control with its id, name, kind,
// text, place and size in dialog units and its style flags, plus the
// conversion from dialog units to pixels that a dialog manager performs with
// the dialog font's metrics, and the factory that turns one entry into a Qt
// widget.
//
// Thread-safety: the data is constant and may be read anywhere; the functions
// that touch fonts or widgets are for the GUI thread only.
#ifndef BLOBLOADER_UI_DIALOG_TEMPLATE_H_
#define BLOBLOADER_UI_DIALOG_TEMPLATE_H_

#include <cstddef>

#include <QRect>
#include <QSize>

class QFont;
class QWidget;

namespace blobloader {

// Control ids of the main dialog; the names double as the widgets' objectName.
enum ControlId : int {
  IDC_EDIT_HELP = 1000,
  IDC_EDIT_IMPORT_PATH = 1001,
  IDC_BROWSE_IMPORT = 1002,
  IDC_EDIT_DB_PATH = 1003,
  IDC_BROWSE_DB = 1004,
  IDC_GO = 1005,
  IDC_LABEL_DB_PATH = 1006,
  IDC_LABEL_IMPORT_PATH = 1007,
  IDC_EDIT_LOG = 1008,
  IDC_STOP = 1009,
  IDC_PROGRESS = 1010,
  IDC_STATUS_TEXT = 1011,
  IDC_EDIT_EXCLUDE = 1012,
  IDC_LABEL_EXCLUDE = 1013,
  IDC_SHOW_CONTENTS = 1014,
  IDC_CHECK_METADATA = 1015,
};

// The dynamic property that carries a template control's id on its widget;
// the anchor layout finds controls by it.
extern const char kControlIdProperty[];

enum class ControlKind { Edit, PushButton, Static, ProgressBar, CheckBox };

// Style flags of a template control (besides child and visible, which every
// control has).
enum ControlStyle : unsigned {
  kStyleNone = 0,
  kStyleBorder = 1u << 0,      // framed
  kStyleTabStop = 1u << 1,     // reached by the Tab key
  kStyleGroup = 1u << 2,       // starts a group
  kStyleMultiline = 1u << 3,   // edit: several lines
  kStyleAutoHScroll = 1u << 4, // edit: scrolls sideways instead of wrapping
  kStyleReadOnly = 1u << 5,    // edit: the user cannot type
  kStyleWantReturn = 1u << 6,  // edit: Enter is a line break
  kStyleVScroll = 1u << 7,     // vertical scroll bar
  kStyleHScroll = 1u << 8,     // horizontal scroll bar
  kStyleDefault = 1u << 9,     // push button: the default button (Enter clicks it)
  kStyleEllipsis = 1u << 10,   // static: a text wider than the control is shortened
                               // in the middle with "..." (the full text is its tooltip)
};

struct ControlTemplate {
  int id;
  const char* name;
  ControlKind kind;
  const char* text;
  int x, y, w, h;  // dialog units
  unsigned style;  // ControlStyle bits
};

// Caption and client size (dialog units) of the main dialog.
extern const char kDialogCaption[];
extern const QSize kDialogSizeDu;

// The controls in template order (also creation, z- and Tab order).
extern const ControlTemplate kMainDialogControls[];
extern const std::size_t kMainDialogControlCount;

// Returns the template entry of id, or nullptr when there is none.
const ControlTemplate* FindControlTemplate(int id);

// The font's dialog base units: the average width of "a".."z" "A".."Z"
// (rounded) and the font height.
struct DialogBaseUnits {
  int cx;
  int cy;
};
DialogBaseUnits BaseUnitsOf(const QFont& font);

// a * b / c rounded to the nearest integer, halves away from zero, computed
// without overflow. Returns -1 when c is 0 (as the platform call does).
int MulDiv(int a, int b, int c);

// Dialog units to pixels: x * cx / 4 horizontally, y * cy / 8 vertically.
QRect DialogUnitsToPixels(const QRect& du, const DialogBaseUnits& units);
QSize DialogUnitsToPixels(const QSize& du, const DialogBaseUnits& units);

// Creates the widget of one template entry as a child of parent: a QLineEdit
// for a single-line edit, a QPlainTextEdit for a multi-line one, a
// QPushButton (the default button with kStyleDefault), a QLabel (a
// CElidedLabel with kStyleEllipsis) or a QProgressBar; objectName = name, the
// id property set, geometry from the template, focus, frame, scroll bars and
// read-only from the style.
// Never returns null. REQUIRES: GUI thread; parent not null.
QWidget* CreateTemplateControl(const ControlTemplate& control, const DialogBaseUnits& units,
                               QWidget* parent);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_DIALOG_TEMPLATE_H_
