// The previews of the Contents window on rows built straight through SQLite:
// text, images and hex.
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
using testing::SqlValue;
using testing::TempTree;

// Writes one row for each sort of value to a new database, reads every row back with PreviewOfRow,
// and checks the kind chosen and what is shown. The size column is null throughout, so the value
// itself has to decide. Rows go into an empty table in the order of the cases, so case n has rowid
// n; the closing checks rely on this for 3 (long text), 5 (big png) and 6 (binary).
TEST(ContentsPreviewTest, ShowsTextImagesAndHex) {
  QImage image(4, 3, QImage::Format_RGB32);
  image.fill(Qt::red);
  const QByteArray png = testing::PngOf(image);
  ASSERT_FALSE(png.isEmpty());

  // A PNG larger than a piece: the preview reads it whole.
  QImage big(700, 700, QImage::Format_RGB32);
  // Neighbouring pixels differ, so the PNG compresses poorly; a plain fill would shrink to very
  // little.
  for (int y = 0; y < big.height(); ++y) {
    for (int x = 0; x < big.width(); ++x) big.setPixel(x, y, qRgb(x * 7, y * 13, x ^ y));
  }
  const QByteArray bigPng = testing::PngOf(big, 100);
  ASSERT_FALSE(bigPng.isEmpty());
  // Without this the "big png" case could pass without reading past the first piece.
  ASSERT_GT(bigPng.size(), kPreviewPiece);

  struct Case {
    const char* name;
    SqlValue data;
    RowPreview::Kind kind;
  };
  const std::string longText(300000, 'a');
  // The literal is split because E is a hex digit and would join the \x7f escape. The length 7
  // keeps the zero byte, and 0xff never occurs in UTF-8.
  const std::string binary = std::string("\x7f" "ELF\0\1\2", 7) + std::string(100000, '\xff');
  const Case cases[] = {
      {"text", SqlValue::Blob("hello\nworld\n"), RowPreview::kText},
      {"utf8", SqlValue::Blob("gr\xc3\xbc\xc3\x9f" "e"), RowPreview::kText},
      {"long text", SqlValue::Blob(longText), RowPreview::kText},
      {"png", SqlValue::Blob(png.toStdString()), RowPreview::kImage},
      {"big png", SqlValue::Blob(bigPng.toStdString()), RowPreview::kImage},
      {"binary", SqlValue::Blob(binary), RowPreview::kHex},
      {"null", SqlValue::Null(), RowPreview::kEmpty},
  };
  TempTree tree;
  const std::string path = tree.Path("preview.sqlite3");
  {
    // The block ends the writer before ArchiveDb opens the same file.
    DbWriter writer(path);
    writer.CreateResources();
    for (const Case& c : cases) writer.AddRow(SqlValue::Text(c.name), SqlValue::Null(), c.data);
  }
  ArchiveDb db(path);
  std::int64_t rowid = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RowPreview preview = PreviewOfRow(db, ++rowid);
    EXPECT_EQ(preview.kind, c.kind);
    // Longer text is cut, so it is compared by length below.
    if (c.kind == RowPreview::kText && c.data.bytes.size() <= kPreviewPiece) {
      EXPECT_EQ(preview.text.toStdString(), c.data.bytes);
    }
  }
  // Only the first piece of a long value is shown; hex shows the first bytes.
  EXPECT_EQ(PreviewOfRow(db, 3).text.size(), kPreviewPiece);
  const QString hex = PreviewOfRow(db, 6).text;
  // Offset first, then the seven leading bytes and the first 0xff of the filler.
  EXPECT_TRUE(hex.startsWith(QStringLiteral("00000000  7f 45 4c 46 00 01 02 ff"))) << hex.left(80).toStdString();
  // Each line of 16 bytes ends in a newline, the last one too.
  EXPECT_EQ(hex.count(QLatin1Char('\n')), kHexBytes / 16);
  EXPECT_EQ(PreviewOfRow(db, 5).image.size(), QSize(700, 700));
}

}  // namespace
}  // namespace blobloader
