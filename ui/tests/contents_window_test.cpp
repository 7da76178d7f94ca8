// The Contents window on databases built straight through SQLite: extracting
// the selected rows (judged by the files on disk) and stopping an extract,
// its keys, filters, previews in the pane, its geometry, opening another
// database, and the differences of a check against a folder.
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

// Every regular file below root by relative path, with its bytes.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  namespace fs = boost::filesystem;
  if (!fs::exists(root)) return files;
  for (fs::recursive_directory_iterator it(root), end; it != end; ++it) {
    if (!fs::is_regular_file(it->symlink_status())) continue;
    std::ifstream in(it->path().string(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    files[fs::relative(it->path(), root).generic_string()] = bytes.str();
  }
  return files;
}

// The rows of the large fixture: "dir<i % 100>\file<i>.<txt or bin>" with
// A few rows with names that are also shell patterns.
class ContentsWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_db = m_tree.Path("small.sqlite3");
    DbWriter writer(m_db);
    writer.CreateResources();
    for (const auto& row : kRows) writer.AddFile(StoredName(row.first), row.second);
  }
  // Selects the rows with these shown names in the window's table.
  void Select(CContentsWindow* window, const std::set<std::string>& names) {
    QTableView* table = testing::Control<QTableView>(window, "rows");
    table->clearSelection();
    for (int row = 0; row < window->model()->rowCount(); ++row) {
      if (names.count(window->model()->NameAt(row)) == 0) continue;
      table->selectionModel()->select(window->model()->index(row, 0),
                                      QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
  }

  // A database of kLargeRows rows of kLargeBytes zero bytes each: an
  // extract of it runs long enough to be stopped.
  static constexpr int kLargeRows = 24;
  static constexpr int kLargeBytes = 4 << 20;
  std::string LargeDatabase() {
    std::string db = m_tree.Path("large.sqlite3");
    DbWriter writer(db);
    writer.CreateResources();
    writer.Exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                std::to_string(kLargeRows) +
                ") INSERT INTO Resources SELECT 'big' || i, '" + std::to_string(kLargeBytes) +
                " bytes', zeroblob(" + std::to_string(kLargeBytes) + ") FROM n");
    return db;
  }

  const std::vector<std::pair<std::string, std::string>> kRows = {
      {"a/b*.txt", "star"}, {"a/bx.txt", "bx"}, {"[x].txt", "bracket"},
      {"x.txt", "plain x"}, {"c/d/e.bin", std::string("\0\1\2", 3)}};
  TempTree m_tree;
  std::string m_db;
};

TEST_F(ContentsWindowTest, ExtractSelectedWritesExactlyThoseFiles) {
  CContentsWindow window;
  ASSERT_TRUE(window.OpenDatabase(QString::fromStdString(m_db)));
  // Opened with the first row current and selected, for the keyboard.
  EXPECT_EQ(testing::Control<QTableView>(&window, "rows")->selectionModel()->selectedRows().size(),
            1);
  Select(&window, {"a/b*.txt", "[x].txt", "c/d/e.bin"});
  const std::string out = m_tree.Path("out");
  window.ExtractSelectedTo(QString::fromStdString(out));
  EXPECT_TRUE(window.Busy());
  ASSERT_TRUE(PumpUntil([&]() { return !window.Busy(); }));
  const std::map<std::string, std::string> expected = {
      {"a/b*.txt", "star"}, {"[x].txt", "bracket"}, {"c/d/e.bin", std::string("\0\1\2", 3)}};
  EXPECT_EQ(FilesBelow(out), expected);

  // Extract all with a filter: the rows that pass it.
  window.model()->SetFilter(QStringLiteral("x.txt"));
  const std::string filtered = m_tree.Path("filtered");
  window.ExtractAllTo(QString::fromStdString(filtered));
  ASSERT_TRUE(PumpUntil([&]() { return !window.Busy(); }));
  const std::map<std::string, std::string> passing = {{"a/bx.txt", "bx"}, {"x.txt", "plain x"}};
  EXPECT_EQ(FilesBelow(filtered), passing);
}

TEST_F(ContentsWindowTest, StopEndsAnExtractAndLeavesOnlyWholeFiles) {
  const std::string db = LargeDatabase();
  CContentsWindow window;
  ASSERT_TRUE(window.OpenDatabase(QString::fromStdString(db)));
  const std::string out = m_tree.Path("out");
  window.ExtractAllTo(QString::fromStdString(out));
  QPushButton* stop = testing::Control<QPushButton>(&window, "stop");
  EXPECT_TRUE(stop->isEnabled());
  EXPECT_FALSE(testing::Control<QPushButton>(&window, "extractAll")->isEnabled());
  stop->click();
  ASSERT_TRUE(PumpUntil([&]() { return !window.Busy(); }));
  EXPECT_FALSE(stop->isEnabled());
  EXPECT_EQ(testing::Control<QLabel>(&window, "status")->text().left(12),
            QStringLiteral("Extract stop"));
  // The bar stays where the work stopped.
  QProgressBar* bar = testing::Control<QProgressBar>(&window, "progress");
  EXPECT_LT(bar->value(), bar->maximum());
  const std::map<std::string, std::string> files = FilesBelow(out);
  EXPECT_LT(files.size(), static_cast<std::size_t>(kLargeRows));
  for (const auto& file : files) EXPECT_EQ(file.second.size(), std::size_t{kLargeBytes}) << file.first;
}

// From the keyboard: Escape stops a running extract and leaves the window
// open; Escape when nothing runs closes it, and so does Ctrl+W.
TEST_F(ContentsWindowTest, EscapeStopsOrClosesAndCtrlWCloses) {
  const std::string db = LargeDatabase();
  CContentsWindow window;
  ASSERT_TRUE(window.OpenDatabase(QString::fromStdString(db)));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  window.ExtractAllTo(QString::fromStdString(m_tree.Path("out")));
  ASSERT_TRUE(window.Busy());
  QTest::keyClick(&window, Qt::Key_Escape);
  ASSERT_TRUE(PumpUntil([&]() { return !window.Busy(); }));
  EXPECT_TRUE(window.isVisible());
  EXPECT_LT(FilesBelow(m_tree.Path("out")).size(), static_cast<std::size_t>(kLargeRows));

  QTest::keyClick(&window, Qt::Key_Escape);
  EXPECT_FALSE(window.isVisible());

  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keySequence(&window, QKeySequence::Close);
  EXPECT_FALSE(window.isVisible());
}

// A filter that passes nothing leaves nothing of the old rows behind: no
// preview and no extract; with a filter, "Extract all" says how many rows
// it writes.
TEST_F(ContentsWindowTest, AFilterClearsWhatItHidesAndExtractAllCountsTheRowsShown) {
  CContentsWindow window;
  window.show();
  ASSERT_TRUE(window.OpenDatabase(QString::fromStdString(m_db)));
  ASSERT_TRUE(PumpUntil([&]() { return window.model()->IndexComplete(); }));
  QPlainTextEdit* preview = testing::Control<QPlainTextEdit>(&window, "previewText");
  QPushButton* selected = testing::Control<QPushButton>(&window, "extractSelected");
  QPushButton* all = testing::Control<QPushButton>(&window, "extractAll");
  QLineEdit* filter = testing::Control<QLineEdit>(&window, "filter");
  EXPECT_EQ(preview->toPlainText(), QStringLiteral("star"));
  EXPECT_TRUE(selected->isEnabled());
  EXPECT_EQ(all->text(), QStringLiteral("Extract &all..."));

  const struct {
    const char* filter;
    int rows;
    const char* preview;  // of the first row shown
    const char* allText;
  } cases[] = {
      {"nothing-has-this", 0, "No row matches the filter", "Extract the 0 rows sho&wn..."},
      {"x.txt", 2, "bx", "Extract the 2 rows sho&wn..."},
      {"", 5, "star", "Extract &all..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    filter->setText(QString::fromLatin1(c.filter));
    QTest::keyClick(filter, Qt::Key_Return);
    ASSERT_TRUE(PumpUntil([&]() { return window.model()->IndexComplete(); }));
    EXPECT_EQ(window.model()->rowCount(), c.rows);
    EXPECT_EQ(preview->toPlainText(), QString::fromLatin1(c.preview));
    EXPECT_EQ(selected->isEnabled(), c.rows > 0);
    EXPECT_EQ(all->isEnabled(), c.rows > 0);
    EXPECT_EQ(all->text(), QString::fromLatin1(c.allText));
    if (c.rows == 0) {
      // Sent to the rows, which have the focus, as the keyboard would.
      QTest::keyClick(testing::Control<QTableView>(&window, "rows"), Qt::Key_S, Qt::AltModifier);
      EXPECT_EQ(testing::Control<QLabel>(&window, "status")->text(),
                QStringLiteral("Extract selected: no row is shown"));
    }
    EXPECT_TRUE(window.findChild<QLabel*>(QStringLiteral("totals"))
                    ->text()
                    .startsWith(QString::number(c.rows) + QStringLiteral(" rows, ")));
  }
}

// Pictures are fitted into the pane (their actual size on demand) and the
// hex dump's font is made to fit 16 bytes a line into the pane's width.
TEST_F(ContentsWindowTest, PreviewsFitThePane) {
  QImage big(1600, 900, QImage::Format_RGB32);
  big.fill(Qt::blue);
  const QByteArray png = testing::PngOf(big);
  ASSERT_FALSE(png.isEmpty());
  const std::string db = m_tree.Path("pictures.sqlite3");
  {
    DbWriter writer(db);
    writer.CreateResources();
    writer.AddFile(StoredName("big.png"), png.toStdString());
    writer.AddFile(StoredName("data.bin"), std::string("\x7f" "ELF\0\1\2", 7) + std::string(5000, '\xff'));
  }
  CContentsWindow window;
  window.resize(640, 480);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  ASSERT_TRUE(window.OpenDatabase(QString::fromStdString(db)));
  QLabel* picture = testing::Control<QLabel>(&window, "previewImage");
  QScrollArea* area = testing::Control<QScrollArea>(&window, "previewImageArea");
  QCheckBox* actual = testing::Control<QCheckBox>(&window, "actualSize");
  ASSERT_TRUE(PumpUntil([&]() { return !picture->pixmap().isNull(); }));
  testing::PumpFor(50);
  const QSize fitted = picture->pixmap().size();
  const QSize room = area->viewport()->size();
  EXPECT_TRUE(fitted.width() <= room.width() && fitted.height() <= room.height())
      << fitted.width() << "x" << fitted.height() << " in " << room.width() << "x" << room.height();
  EXPECT_NEAR(static_cast<double>(fitted.width()) / fitted.height(), 1600.0 / 900.0, 0.02);
  EXPECT_TRUE(actual->isVisible());
  actual->setChecked(true);
  EXPECT_EQ(picture->pixmap().size(), QSize(1600, 900));

  QTableView* table = testing::Control<QTableView>(&window, "rows");
  table->setCurrentIndex(window.model()->index(1, 0));
  QPlainTextEdit* text = testing::Control<QPlainTextEdit>(&window, "previewText");
  ASSERT_TRUE(text->toPlainText().startsWith(QStringLiteral("00000000  7f 45 4c 46")));
  EXPECT_FALSE(actual->isVisible());
  // Bytes a line of the dump: its "|...|" column.
  const auto perLine = [text]() {
    return text->toPlainText().section(QLatin1Char('\n'), 0, 0).section(QLatin1Char('|'), 1, 1).size();
  };
  const auto fits = [text]() {
    const QString first = text->toPlainText().section(QLatin1Char('\n'), 0, 0);
    return QFontMetrics(text->font()).horizontalAdvance(first) <= text->viewport()->width();
  };
  EXPECT_TRUE(fits()) << perLine() << " bytes at " << text->font().pointSizeF() << " pt";
  const qsizetype narrow = perLine();
  // A wide pane shows more bytes a line again, still whole.
  window.resize(1400, 600);
  testing::PumpFor(50);
  EXPECT_GT(perLine(), narrow);
  EXPECT_TRUE(fits()) << perLine() << " bytes at " << text->font().pointSizeF() << " pt";
}

// The window opens inside the screen's free area, whatever size it would
// like, and opens again at the size it was closed at.
TEST_F(ContentsWindowTest, OpensInsideTheScreenAndRemembersItsGeometry) {
  const QRect free = QGuiApplication::primaryScreen()->availableGeometry();
  {
    CContentsWindow window;
    ASSERT_TRUE(window.OpenDatabase(QString::fromStdString(m_db)));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_LE(window.frameGeometry().width(), free.width());
    EXPECT_LE(window.frameGeometry().height(), free.height());
    window.resize(500, 350);
    window.close();
  }
  CContentsWindow again;
  EXPECT_EQ(again.size(), QSize(500, 350));
}

// Ctrl+O opens another database in the window; during an extract it says
// why it does not, and so does the Alt key of a disabled button.
TEST_F(ContentsWindowTest, CtrlOOpensAnotherDatabaseOrSaysWhyNot) {
  const std::string large = LargeDatabase();
  CContentsWindow window;
  ASSERT_TRUE(window.OpenDatabase(QString::fromStdString(m_db)));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QLabel* status = testing::Control<QLabel>(&window, "status");
  QTest::keyClick(&window, Qt::Key_T, Qt::AltModifier);
  EXPECT_EQ(status->text(), QStringLiteral("Stop: nothing runs"));
  window.ExtractAllTo(QString::fromStdString(m_tree.Path("out")));
  ASSERT_TRUE(window.Busy());
  QTest::keySequence(&window, QKeySequence::Open);
  EXPECT_EQ(status->text(), QStringLiteral("Open: not while extracting (Escape stops it)"));
  QTest::keyClick(&window, Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(status->text(),
            QStringLiteral("Check against folder: not while extracting (Escape stops it)"));
  QTest::keyClick(&window, Qt::Key_Escape);
  ASSERT_TRUE(PumpUntil([&]() { return !window.Busy(); }));

  testing::WhenModalShows<QFileDialog>(
      [&](QFileDialog* dialog) { testing::ChooseInFileDialog(dialog, large); });
  QTest::keySequence(&window, QKeySequence::Open);
  ASSERT_TRUE(PumpUntil([&]() { return window.model()->path() == large; }));
  EXPECT_EQ(window.windowTitle(), QStringLiteral("Contents of ") + QString::fromStdString(large));
}

TEST_F(ContentsWindowTest, CheckAgainstFolderListsTheDifferences) {
  m_tree.WriteFile("src/same.txt", "same");
  m_tree.WriteFile("src/changed.txt", "new");
  m_tree.WriteFile("src/only-on-disk.txt", "disk");
  const std::string db = m_tree.Path("verify.sqlite3");
  {
    DbWriter writer(db);
    writer.CreateResources();
    writer.AddFile(StoredName(m_tree.Path("src/same.txt")), "same");
    writer.AddFile(StoredName(m_tree.Path("src/changed.txt")), "old");
    writer.AddFile(StoredName(m_tree.Path("src/only-in-db.txt")), "db");
  }
  CContentsWindow window;
  ASSERT_TRUE(window.OpenDatabase(QString::fromStdString(db)));
  window.CheckAgainst(QString::fromStdString(m_tree.Path("src")));
  ASSERT_TRUE(PumpUntil([&]() { return !window.Busy(); }));
  QListWidget* list = testing::Control<QListWidget>(&window, "messages");
  std::set<std::string> lines;
  for (int i = 0; i < list->count(); ++i) lines.insert(list->item(i)->text().toStdString());
  const std::set<std::string> expected = {"differs " + m_tree.Path("src/changed.txt"),
                                          "missing " + m_tree.Path("src/only-on-disk.txt"),
                                          "extra " + m_tree.Path("src/only-in-db.txt")};
  EXPECT_EQ(lines, expected);
}

}  // namespace
}  // namespace blobloader
