// ContentsModel: the rows of a database for a QTableView, column 0 the name
// as shown ('/' separators), column 1 the data's length in bytes (a number,
// so views and proxies sort it numerically). Rows are read lazily through
// the engine's RowCursor, which reads names and lengths from the record
// headers without loading any BLOB: the model starts with one chunk, and
// fetchMore reads the next chunk when the view scrolls to the end, so a
// million rows never sit in memory unless the user goes through them all.
//
// A filter keeps the rows whose name holds the text (substring, bytes), or,
// when the text holds '*', '?' or '[', that the text selects as a shell
// pattern (names::NameSelection: a pattern naming a directory selects what
// is below it). Rows without a name are left out, as the list operation
// leaves them out. Sorting by a column reads the remaining rows in chunks on
// later event-loop turns and merges each chunk into place; sorting by no
// column (-1) gives the import's order back.
//
// The row count and total size of the filtered rows are counted on a
// thread of its own (the engine's ListRows on a second read-only
// connection); TotalsChanged says when they are known.
//
// Thread-safety: GUI thread only (the count's thread touches only its own
// connection and posts its result).
#ifndef BLOBLOADER_UI_CONTENTS_MODEL_H_
#define BLOBLOADER_UI_CONTENTS_MODEL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "engine/archive/archive_db.h"
#include "engine/names/resource_names.h"
#include "ui/read_worker.h"

namespace blobloader {

// Whether a shown name passes a filter text (see ContentsModel).
class NameFilter {
 public:
  explicit NameFilter(const std::string& text = std::string());
  bool Passes(const std::string& shownName);
  bool IsGlob() const { return m_glob; }
  const std::string& text() const { return m_text; }

 private:
  std::string m_text;
  bool m_glob = false;
  std::unique_ptr<names::NameSelection> m_selection;
};

class ContentsModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kNameColumn = 0, kSizeColumn = 1, kColumnCount = 2 };
  // Rows a fetch adds at most, and rows it reads at most (a filter that
  // passes few names spreads the reading over several event-loop turns).
  static constexpr int kChunkRows = 1000;
  static constexpr int kReadRowsPerTurn = 20000;

  explicit ContentsModel(QObject* parent = nullptr);
  ~ContentsModel() override;

  // Opens the database at path read-only and shows its first chunk.
  // Throws ReadError (the model is then empty).
  void Open(const std::string& path);
  const std::string& path() const { return m_path; }
  // Shows the rows that pass text from the first one on; recounts the totals.
  void SetFilter(const QString& text);
  QString filterText() const { return QString::fromStdString(m_filterText); }

  bool TotalsKnown() const { return m_totalsKnown; }
  std::int64_t TotalRows() const { return m_totalRows; }
  std::uint64_t TotalBytes() const { return m_totalBytes; }
  // The error of the last read ("" when none); reading stops at one.
  const QString& readError() const { return m_readError; }

  // The row's rowid, shown name and data length. REQUIRES: 0 <= row < rowCount().
  std::int64_t RowIdAt(int row) const { return m_rows[static_cast<std::size_t>(row)].rowid; }
  const std::string& NameAt(int row) const { return m_rows[static_cast<std::size_t>(row)].name; }
  std::int64_t LengthAt(int row) const { return m_rows[static_cast<std::size_t>(row)].length; }
  // The connection the rows come from, for reads of one row's data on the
  // GUI thread. REQUIRES: Open succeeded.
  ArchiveDb& db() { return *m_db; }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  bool canFetchMore(const QModelIndex& parent) const override;
  void fetchMore(const QModelIndex& parent) override;
  void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

 Q_SIGNALS:
  void TotalsChanged();

 private:
  struct Row {
    std::int64_t rowid = 0;
    std::int64_t length = 0;
    std::string name;
  };

  // Starts over from the first row with the current filter.
  void Restart();
  // Reads rows until kChunkRows passed the filter, kReadRowsPerTurn were
  // read or the rows ended, and adds those that passed; returns how many.
  int ReadChunk();
  // Reads another chunk on a later turn while a sort wants every row.
  void ScheduleFill();
  // Adds rows (in place when sorted).
  void AddRows(std::vector<Row>* rows);
  bool Less(const Row& a, const Row& b) const;
  // Runs reorder (which moves m_rows) inside a layout change that keeps
  // the views' persistent indexes (selection, current) on their rows.
  void Relayout(const std::function<void()>& reorder);
  void StartCount();

  std::string m_path;
  std::unique_ptr<ArchiveDb> m_db;
  std::unique_ptr<RowCursor> m_cursor;
  bool m_atEnd = true;
  bool m_fillPending = false;
  bool m_fetchPending = false;
  std::string m_filterText;
  NameFilter m_filter;
  std::vector<Row> m_rows;
  int m_sortColumn = -1;
  Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
  QString m_readError;

  ReadWorker m_counter;
  std::uint64_t m_countGeneration = 0;
  bool m_totalsKnown = false;
  std::int64_t m_totalRows = 0;
  std::uint64_t m_totalBytes = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_CONTENTS_MODEL_H_
