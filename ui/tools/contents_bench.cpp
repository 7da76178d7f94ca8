// Times the Contents window on a large database, in a window of the real
// widgets (offscreen or on a display):
//   blobloader-contents-bench DATABASE
// and prints, in milliseconds: the open (first rows shown), the row index
// complete, Ctrl+End to the last row (painted), Page Down and Page Up there,
// Ctrl+Home, the scroll bar dragged to its end, a sort by name and by size
// (until the sorted rows are painted). Nothing is judged; the figures are
// for the performance notes. A database of a million rows for it:
//   sqlite3 big.sqlite3 "CREATE TABLE Resources(ResourceName TEXT,
//     ResourceSize TEXT, ResourceData BLOB); WITH RECURSIVE n(i) AS (SELECT 0
//     UNION ALL SELECT i + 1 FROM n WHERE i < 999999) INSERT INTO Resources
//     SELECT printf('\tree\d%03d\f%07d.txt', i / 10000, i),
//     (i * 7919 % 4096) || ' bytes', zeroblob(i * 7919 % 4096) FROM n"
#include <cstdio>
#include <functional>

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>
#include <QTest>

#include "ui/contents_model.h"
#include "ui/contents_window.h"

namespace {

// Runs step, then processes events until done() holds and paints the table;
// prints the milliseconds it took.
void Time(const char* what, QTableView* table, const std::function<void()>& step,
          const std::function<bool()>& done) {
  QElapsedTimer timer;
  timer.start();
  step();
  while (!done()) QApplication::processEvents(QEventLoop::AllEvents, 10);
  QApplication::processEvents();
  table->viewport()->repaint();
  std::printf("%-28s %8.1f ms\n", what, static_cast<double>(timer.nsecsElapsed()) / 1e6);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: blobloader-contents-bench DATABASE\n");
    return 2;
  }
  blobloader::CContentsWindow window;
  window.show();
  QTableView* table = window.findChild<QTableView*>(QStringLiteral("rows"));
  blobloader::ContentsModel* model = window.model();
  const auto always = []() { return true; };
  bool opened = false;
  Time("open (first rows)", table,
       [&]() { opened = window.OpenDatabase(QString::fromLocal8Bit(argv[1])); }, always);
  if (!opened) return 1;
  Time("row index complete", table, []() {}, [&]() { return model->IndexComplete(); });
  std::printf("rows: %d\n", model->rowCount());
  const int last = model->rowCount() - 1;
  const auto at = [&](int row) { return [table, row]() { return table->currentIndex().row() == row; }; };
  Time("Ctrl+End to the last row", table,
       [&]() { QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier); }, at(last));
  Time("Page Up at the end", table, [&]() { QTest::keyClick(table, Qt::Key_PageUp); },
       [&]() { return table->currentIndex().row() < last; });
  Time("Page Down to the end", table, [&]() { QTest::keyClick(table, Qt::Key_PageDown); },
       at(last));
  Time("Ctrl+Home", table, [&]() { QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier); },
       at(0));
  QScrollBar* bar = table->verticalScrollBar();
  Time("scroll bar to its end", table, [&]() { bar->setValue(bar->maximum()); },
       [&]() { return table->rowAt(table->viewport()->height() - 2) >= last - 1; });
  const auto sorted = [&]() { return model->IndexComplete(); };
  bool ready = false;
  QObject::connect(model, &blobloader::ContentsModel::IndexReady, [&]() { ready = true; });
  Time("sort by name", table,
       [&]() {
         ready = false;
         table->sortByColumn(blobloader::ContentsModel::kNameColumn, Qt::DescendingOrder);
       },
       [&]() { return ready && sorted(); });
  Time("sort by size", table,
       [&]() {
         ready = false;
         table->sortByColumn(blobloader::ContentsModel::kSizeColumn, Qt::DescendingOrder);
       },
       [&]() { return ready; });
  return 0;
}
