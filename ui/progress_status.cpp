/*
 * Turns a run's raw counters into the progress bar's value and the status text. RunningProgress
 * formats the figures, and once the tree totals are there it derives the fraction done, from which
 * both the bar and the estimate of TimeLeftText follow.
 */
#include "ui/progress_status.h"

#include <algorithm>
#include <cmath>

#include "frontend/progress_text.h"

namespace blobloader {

namespace {

// The part of the tree done, from 0 to 1 (not clamped).
double FractionDone(const ProgressSnapshot& progress, const TreeTotals& totals) {
  // With neither bytes nor files in the totals the result is 0, so nothing is divided by zero.
  if (totals.bytes > 0) {
    return static_cast<double>(progress.bytes) / static_cast<double>(totals.bytes);
  }
  if (totals.files > 0) {
    return static_cast<double>(progress.files) / static_cast<double>(totals.files);
  }
  return 0.0;
}

QString FromNarrow(const std::string& text) {
  return QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

QString TimeLeftText(double seconds) {
  const long total = std::lround(std::max(seconds, 0.0));
  if (total < 60) return QStringLiteral("about %1 s left").arg(total);
  // Rounds to whole minutes before choosing the form: 90 s gives 2 min, and 3570 s gives 60
  // minutes, shown as 1 h 0 min.
  const long minutes = (total + 30) / 60;
  if (minutes < 60) return QStringLiteral("about %1 min left").arg(minutes);
  return QStringLiteral("about %1 h %2 min left").arg(minutes / 60).arg(minutes % 60);
}

ProgressView RunningProgress(const ProgressSnapshot& progress, double elapsedSeconds,
                             const TreeTotals* totals, const std::string& currentFile) {
  ProgressView view;
  view.text = FromNarrow(FormatProgress(progress, elapsedSeconds));
  if (totals != nullptr) {
    // The cap holds the bar at 999 even if the run passes the counted totals.
    const double done = std::min(std::max(FractionDone(progress, *totals), 0.0), 0.999);
    view.permille = static_cast<int>(done * 1000.0);
    if (done >= 0.01 && elapsedSeconds >= 1.0) {
      // Assumes the average pace so far: 30 s at a quarter done leaves 30 * 0.75 / 0.25 = 90 s.
      // The 1% condition also keeps the divisor above zero.
      view.text += QStringLiteral("; ") + TimeLeftText(elapsedSeconds * (1.0 - done) / done);
    }
  }
  if (!currentFile.empty()) view.file = QStringLiteral("; ") + FromNarrow(currentFile);
  return view;
}

}  // namespace blobloader
