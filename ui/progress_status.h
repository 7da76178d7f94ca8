// What the dialog's progress area shows for a running import: the bar's
// value and the status text (files and bytes so far, rate, elapsed time,
// the percentage and the time left once the tree has been counted, and the
// file the import is at).
//
// Thread-safety: plain functions; any thread.
#ifndef BLOBLOADER_UI_PROGRESS_STATUS_H_
#define BLOBLOADER_UI_PROGRESS_STATUS_H_

#include <string>

#include <QString>

#include "engine/import/blobload.h"
#include "engine/tree/tree_count.h"

namespace blobloader {

struct ProgressView {
  int permille = -1;  // the bar's value in thousandths; -1: not known yet
  QString text;       // the figures
  QString file;       // "; " and the current file, or empty
};

// The view of a run at elapsedSeconds that has got to progress, now at
// currentFile (may be empty). totals: the counted tree, or null while it is
// being counted. The fraction done is by bytes (by files for a tree without
// bytes) and stays below 1000 while the run goes; the bar shows it, and the
// text adds the time left once 1% is done and a second has passed.
ProgressView RunningProgress(const ProgressSnapshot& progress, double elapsedSeconds,
                             const TreeTotals* totals, const std::string& currentFile);

// "about 12 s left", "about 3 min left", "about 2 h 5 min left".
QString TimeLeftText(double seconds);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_PROGRESS_STATUS_H_
