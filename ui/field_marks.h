// How the dialog tells the user which path was wrong: for each code event of
// a rejected or failed import the field to mark, the plain words of its
// tooltip and the status text; the colours of a marked field; and the sizes
// the text panes need (for the dialog's least size).
//
// Thread-safety: the table is constant; the functions that take widgets are
// for the GUI thread.
#ifndef BLOBLOADER_UI_FIELD_MARKS_H_
#define BLOBLOADER_UI_FIELD_MARKS_H_

#include <QPalette>
#include <QString>

class QPlainTextEdit;

namespace blobloader {

struct PathRejection {
  int code;             // the code event (-2, -3, -4, -5)
  int field;            // IDC_EDIT_IMPORT_PATH or IDC_EDIT_DB_PATH
  const char* problem;  // the field's tooltip
  const char* status;   // the status text
};

// The entry for a code event, or nullptr for codes that mark nothing.
const PathRejection* PathRejectionOf(int code);

// The palette of a field marked as wrong: its base tinted with red, as the
// desktop styles show an invalid entry; everything else as in normal.
QPalette ErrorPalette(const QPalette& normal);

// The least width of a borderless text pane that shows each line of text
// whole ("\n" breaks lines). REQUIRES: GUI thread.
int TextPaneWidth(const QPlainTextEdit* pane, const QString& text);
// The least height of a text pane, with its horizontal scroll bar when it
// has one, that shows that many whole lines. REQUIRES: GUI thread.
int TextPaneHeight(const QPlainTextEdit* pane, int lines);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_FIELD_MARKS_H_
