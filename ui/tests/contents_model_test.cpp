// The model of the Contents window on databases built straight through
// SQLite: lazy reading of 100,000 rows, numeric sorting, substring and
// pattern filters with their totals, and what is refused as not the table.
#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <QAction>
#include <QCheckBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QBuffer>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QListWidget>
#include <QTableView>
#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "testing/db_writer.h"
#include "ui/blobloader_dlg.h"
#include "ui/contents_model.h"
#include "ui/contents_preview.h"
#include "ui/contents_window.h"
#include "ui/tests/support/ui_testing.h"

namespace blobloader {
namespace {

using testing::DbWriter;
using testing::PumpUntil;
using testing::StoredName;
using testing::TempTree;

// i % 97 bytes of data, so sizes 9 and 10 (which sort the other way as text)
// both occur.
constexpr int kManyRows = 100000;
std::string ManyName(int i) {
  return "dir" + std::to_string(i % 100) + "/file" + std::to_string(i) +
         (i % 3 == 0 ? ".bin" : ".txt");
}
std::int64_t ManyLength(int i) { return i % 97; }

class ManyRowsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_tree = new TempTree;
    s_db = s_tree->Path("many.sqlite3");
    DbWriter writer(s_db);
    writer.CreateResources();
    writer.Exec("BEGIN");
    for (int i = 0; i < kManyRows; ++i) {
      writer.AddFile(StoredName(ManyName(i)),
                     std::string(static_cast<std::size_t>(ManyLength(i)), 'x'));
    }
    writer.Exec("COMMIT");
  }
  static void TearDownTestSuite() {
    delete s_tree;
    s_tree = nullptr;
  }

  // Reads every row the model has left to read.
  static void FetchAll(ContentsModel* model) {
    while (model->canFetchMore(QModelIndex())) model->fetchMore(QModelIndex());
  }
  static std::vector<std::string> Names(const ContentsModel& model) {
    std::vector<std::string> names;
    for (int row = 0; row < model.rowCount(); ++row) names.push_back(model.NameAt(row));
    std::sort(names.begin(), names.end());
    return names;
  }

  static TempTree* s_tree;
  static std::string s_db;
};
TempTree* ManyRowsTest::s_tree = nullptr;
std::string ManyRowsTest::s_db;

TEST_F(ManyRowsTest, OpensWithOneChunkThenHoldsEveryRowAndItsTotals) {
  ContentsModel model;
  model.Open(s_db);
  EXPECT_EQ(model.rowCount(), ContentsModel::kChunkRows);
  EXPECT_FALSE(model.IndexComplete());
  EXPECT_EQ(model.NameAt(0), ManyName(0));  // shown with '/'

  // Until the index is there, the view's fetches read chunk after chunk; a
  // name read while its page was the last one does not hide those after it.
  EXPECT_EQ(model.NameAt(ContentsModel::kChunkRows - 1), ManyName(ContentsModel::kChunkRows - 1));
  model.fetchMore(QModelIndex());
  EXPECT_EQ(model.rowCount(), 2 * ContentsModel::kChunkRows);
  EXPECT_EQ(model.NameAt(ContentsModel::kChunkRows), ManyName(ContentsModel::kChunkRows));

  ASSERT_TRUE(PumpUntil([&]() { return model.IndexComplete() && model.TotalsKnown(); }));
  std::uint64_t bytes = 0;
  for (int i = 0; i < kManyRows; ++i) bytes += static_cast<std::uint64_t>(ManyLength(i));
  EXPECT_EQ(model.TotalRows(), kManyRows);
  EXPECT_EQ(model.TotalBytes(), bytes);
  // Every row, in the import's order, each with its own name and length.
  ASSERT_EQ(model.rowCount(), kManyRows);
  EXPECT_FALSE(model.canFetchMore(QModelIndex()));
  for (const int row : {0, 1999, 2000, 54321, kManyRows - 1}) {
    EXPECT_EQ(model.data(model.index(row, ContentsModel::kNameColumn)).toString().toStdString(),
              ManyName(row));
    EXPECT_EQ(model.LengthAt(row), ManyLength(row));
  }
}

// The end of the table is one key away: the scroll bar, Ctrl+End and the
// page keys reach the last row, and a sort keeps the current row in view.
TEST_F(ManyRowsTest, TheWindowReachesTheLastRowAndASortKeepsTheCurrentRow) {
  CContentsWindow window;
  window.show();
  ASSERT_TRUE(window.OpenDatabase(QString::fromStdString(s_db)));
  EXPECT_EQ(window.model()->rowCount(), ContentsModel::kChunkRows);
  EXPECT_EQ(window.model()->NameAt(1), ManyName(1));
  ASSERT_TRUE(PumpUntil([&]() { return window.model()->IndexComplete(); }));
  QTableView* table = testing::Control<QTableView>(&window, "rows");
  QTest::keyClick(table, Qt::Key_End, Qt::ControlModifier);
  ASSERT_EQ(table->currentIndex().row(), kManyRows - 1);
  EXPECT_EQ(window.model()->NameAt(table->currentIndex().row()), ManyName(kManyRows - 1));
  // ... and selects it: "Extract selected" writes the row in view.
  ASSERT_EQ(table->selectionModel()->selectedRows().size(), 1);
  EXPECT_EQ(table->selectionModel()->selectedRows().front().row(), kManyRows - 1);
  QTest::keyClick(table, Qt::Key_PageUp);
  const int up = table->currentIndex().row();
  EXPECT_LT(up, kManyRows - 1);
  QTest::keyClick(table, Qt::Key_PageDown);
  EXPECT_EQ(table->currentIndex().row(), kManyRows - 1);
  QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(table->currentIndex().row(), 0);
  QScrollBar* bar = table->verticalScrollBar();
  bar->setValue(bar->maximum());
  EXPECT_GE(table->rowAt(table->viewport()->height() - 2), kManyRows - 2);

  // Row 77777 current, then sorted by name: the same row stays current, at
  // its place in name order, and in view.
  const int picked = 77777;
  table->setCurrentIndex(window.model()->index(picked, 0));
  table->sortByColumn(ContentsModel::kNameColumn, Qt::AscendingOrder);
  ASSERT_TRUE(PumpUntil([&]() { return window.model()->IndexComplete(); }));
  std::vector<std::string> names;
  for (int i = 0; i < kManyRows; ++i) names.push_back(ManyName(i));
  std::sort(names.begin(), names.end());
  const int place = static_cast<int>(std::lower_bound(names.begin(), names.end(), ManyName(picked)) -
                                     names.begin());
  ASSERT_TRUE(PumpUntil([&]() { return table->currentIndex().row() == place; }));
  EXPECT_EQ(window.model()->NameAt(place), ManyName(picked));
  EXPECT_EQ(window.model()->NameAt(0), names.front());
  EXPECT_EQ(window.model()->NameAt(kManyRows - 1), names.back());
  const QRect shown = table->visualRect(table->currentIndex());
  EXPECT_TRUE(table->viewport()->rect().intersects(shown));
}

TEST_F(ManyRowsTest, SortsSizesAsNumbersOverAllRows) {
  ContentsModel model;
  model.Open(s_db);
  model.sort(ContentsModel::kSizeColumn, Qt::DescendingOrder);
  ASSERT_TRUE(PumpUntil([&]() { return !model.canFetchMore(QModelIndex()); }));
  ASSERT_EQ(model.rowCount(), kManyRows);
  const QVariant first = model.data(model.index(0, ContentsModel::kSizeColumn));
  EXPECT_EQ(first.typeId(), QMetaType::LongLong);
  EXPECT_EQ(first.toLongLong(), 96);
  for (int row = 1; row < model.rowCount(); ++row) {
    ASSERT_GE(model.LengthAt(row - 1), model.LengthAt(row)) << row;
  }
  EXPECT_EQ(model.LengthAt(kManyRows - 1), 0);
}

TEST_F(ManyRowsTest, FiltersBySubstringAndPattern) {
  struct Case {
    const char* filter;
    bool (*passes)(const std::string& name);
  };
  const Case cases[] = {
      {"file12", [](const std::string& n) { return n.find("file12") != std::string::npos; }},
      {"dir7/*.bin",
       [](const std::string& n) {
         return n.compare(0, 5, "dir7/") == 0 && n.size() > 4 &&
                n.compare(n.size() - 4, 4, ".bin") == 0;
       }},
      {"nothing-has-this", [](const std::string&) { return false; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    std::vector<std::string> expected;
    std::uint64_t bytes = 0;
    for (int i = 0; i < kManyRows; ++i) {
      if (!c.passes(ManyName(i))) continue;
      expected.push_back(ManyName(i));
      bytes += static_cast<std::uint64_t>(ManyLength(i));
    }
    std::sort(expected.begin(), expected.end());

    ContentsModel model;
    model.Open(s_db);
    model.SetFilter(QString::fromLatin1(c.filter));
    FetchAll(&model);
    EXPECT_EQ(Names(model), expected);
    ASSERT_TRUE(PumpUntil([&]() { return model.TotalsKnown(); }));
    EXPECT_EQ(model.TotalRows(), static_cast<std::int64_t>(expected.size()));
    EXPECT_EQ(model.TotalBytes(), bytes);
  }
}

// The Contents window judges a database as the commands do: something named
// Resources that is not an ordinary table with the three columns is refused
// when it is opened, saying what it is, and nothing is shown.
TEST(ContentsModelTest, RefusesWhatIsNotTheTable) {
  const struct {
    const char* sql;
    const char* said;
  } cases[] = {
      {"CREATE TABLE R2 (ResourceName, ResourceSize, ResourceData);"
       "INSERT INTO R2 VALUES ('a', '1 bytes', x'21');"
       "CREATE VIEW Resources AS SELECT * FROM R2",
       "Resources is a view"},
      {"CREATE TABLE Resources (ResourceName PRIMARY KEY, ResourceSize, ResourceData) "
       "WITHOUT ROWID",
       "Resources is a WITHOUT ROWID table"},
  };
  for (const auto& c : cases) {
    TempTree tree;
    const std::string db = tree.Path("db");
    DbWriter(db).Exec(c.sql);
    ContentsModel model;
    try {
      model.Open(db);
      ADD_FAILURE() << c.said << ": opened";
    } catch (const ReadError& error) {
      EXPECT_NE(std::string(error.what()).find(c.said), std::string::npos) << error.what();
      EXPECT_EQ(error.kind(), ReadError::kUnusable);
    }
    EXPECT_EQ(model.rowCount(), 0) << c.said;
  }
}

}  // namespace
}  // namespace blobloader
