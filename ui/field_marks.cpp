/*
 * Links the code event of a rejected or failed import to what the dialog shows for it, and
 * measures what its text panes need. PathRejectionOf looks the code up in a constant table whose
 * row names the field to mark, its tooltip and the status text. ErrorPalette derives the marked
 * field's colours from its normal ones, and the two pane functions add up font, margin and frame
 * sizes without changing the pane.
 */
#include "ui/field_marks.h"

#include <algorithm>

#include <QColor>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStringList>
#include <QTextDocument>

#include "engine/import/result.h"
#include "ui/dialog_template.h"

namespace blobloader {

namespace {

// Each code has one row, since the lookup stops at the first match. The rows are constant and live
// as long as the program, so callers may keep the pointers they get.
const PathRejection kRejections[] = {
    {kInvalidImportPath, IDC_EDIT_IMPORT_PATH, "This folder does not exist",
     "Not started: the folder to import does not exist"},
    {kInvalidSqlitePath, IDC_EDIT_DB_PATH, "The folder of this database file does not exist",
     "Not started: the database file's folder does not exist"},
    {kInvalidCombination, IDC_EDIT_DB_PATH,
     "The database would be inside the folder being imported",
     "Not started: the database would be inside the folder being imported"},
    {kDatabaseFailed, IDC_EDIT_DB_PATH, "This database file could not be written (see the log)",
     "Failed: the database file could not be written (see the log)"},
    {kDatabaseRefused, IDC_EDIT_DB_PATH, "This file is no database to replace (see the log)",
     "Not started: the file at the database path was left untouched (see the log)"},
    {kDatabaseBusy, IDC_EDIT_DB_PATH, "Another run is using this database",
     "Not started: database is busy (another run is using it)"},
    {kForeignDatabase, IDC_EDIT_DB_PATH,
     "This database holds tables that Blobloader did not make (see the log)",
     "Not started: the database holds another program's tables (see the log)"},
};

}  // namespace

const PathRejection* PathRejectionOf(int code) {
  for (const PathRejection& rejection : kRejections) {
    if (rejection.code == code) return &rejection;
  }
  return nullptr;
}

QPalette ErrorPalette(const QPalette& normal) {
  QPalette palette(normal);
  const QColor red(Qt::red);
  for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    // Two parts of the normal base to one part red, in integer division: white (255, 255, 255)
    // becomes (255, 170, 170), while a dark base stays dark. The disabled colours are left as they
    // were.
    const QColor base = normal.color(group, QPalette::Base);
    const auto mix = [](int from, int to) { return (from * 2 + to) / 3; };
    palette.setColor(group, QPalette::Base,
                     QColor(mix(base.red(), red.red()), mix(base.green(), red.green()),
                            mix(base.blue(), red.blue())));
  }
  return palette;
}

int TextPaneWidth(const QPlainTextEdit* pane, const QString& text) {
  const QFontMetrics metrics(pane->font());
  int widest = 0;
  // Lines are measured one by one because the widest in pixels need not have the most characters;
  // an empty text measures 0.
  for (const QString& line : text.split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  const int margin = static_cast<int>(pane->document()->documentMargin());
  // One pixel more for the text cursor that the layout keeps room for.
  return widest + 2 * margin + 2 * pane->frameWidth() + 1;
}

int TextPaneHeight(const QPlainTextEdit* pane, int lines) {
  const QFontMetrics metrics(pane->font());
  const int margin = static_cast<int>(pane->document()->documentMargin());
  // Unless the policy is always off, room for the bar is kept even while it is hidden, so its
  // appearing does not cover the last line. Three lines of 16 pixels with margin 4, no frame and
  // no bar need 48 + 8 = 56.
  const int bar = pane->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                      ? 0
                      : pane->horizontalScrollBar()->sizeHint().height();
  return lines * metrics.lineSpacing() + 2 * margin + 2 * pane->frameWidth() + bar;
}

}  // namespace blobloader
