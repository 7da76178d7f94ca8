// ContentsModel: the rows of a database for a QTableView, column 0 the name
// as shown ('/' separators), column 1 the data's length in bytes (a number,
// so views and proxies sort it numerically).
//
// Opening shows the first chunk of rows at once (read on the GUI thread
// through the engine's RowCursor, which takes names and lengths from the
// record headers without loading any BLOB). Meanwhile a thread of its own
// reads the whole table once and builds the row index: the rowid and length
// of every row that passes the filter, in the order asked for. When it is
// done, the model holds every row (rowCount() is the row count), so a view
// can go to any row at once: Ctrl+End, the scroll bar and the page keys
// reach the last one. Names are not kept for all rows: the names of the rows
// a view asks for are read by rowid in pages and kept in a bounded cache.
// Until the index is there, fetchMore reads the next chunk on the GUI thread.
//
// A filter keeps the rows whose name holds the text (substring, bytes), or,
// when the text holds '*', '?' or '[', that the text selects as a shell
// pattern (names::NameSelection: a pattern naming a directory selects what
// is below it). Rows without a name are left out, as the list operation
// leaves them out. Sorting by size sorts the index in place; sorting by name
// builds the index again in that order on the thread (the view keeps the
// old order until then); sorting by no column (-1) gives the import's order
// back. Equal keys keep the import's order. IndexReady says when the whole
// index is in place (after an open, a filter or a sort).
//
// The row count and total size of the filtered rows come from the same
// pass; TotalsChanged says when they are known.
//
// Thread-safety: GUI thread only (the index thread touches only its own
// connection and hands its result over when it is done).
#ifndef BLOBLOADER_UI_CONTENTS_MODEL_H_
#define BLOBLOADER_UI_CONTENTS_MODEL_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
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
  // Names are read and cached in pages of this many rows; the cache keeps
  // at most kCachedPages pages.
  static constexpr int kNamePageRows = 256;
  static constexpr std::size_t kCachedPages = 256;

  explicit ContentsModel(QObject* parent = nullptr);
  ~ContentsModel() override;

  // Opens the database at path read-only, shows its first chunk and starts
  // building the index. Throws ReadError (the model is then empty).
  void Open(const std::string& path);
  const std::string& path() const { return m_path; }
  // Shows the rows that pass text from the first one on; builds the index
  // and the totals again.
  void SetFilter(const QString& text);
  QString filterText() const { return QString::fromStdString(m_filterText); }

  // The whole index is in place: rowCount() is every row that passes.
  bool IndexComplete() const { return m_indexComplete; }
  bool TotalsKnown() const { return m_totalsKnown; }
  std::int64_t TotalRows() const { return m_totalRows; }
  std::uint64_t TotalBytes() const { return m_totalBytes; }
  // The error of the last read ("" when none); reading stops at one.
  const QString& readError() const { return m_readError; }

  // The row's rowid, shown name and data length. REQUIRES: 0 <= row < rowCount().
  std::int64_t RowIdAt(int row) const { return m_rows[static_cast<std::size_t>(row)].rowid; }
  // The name is read (with its page) when it is not cached; "" when the row
  // has gone from the database meanwhile.
  std::string NameAt(int row) const;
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
  // The index of the current filter and order is in place.
  void IndexReady();

 private:
  // One row of the index.
  struct Row {
    std::int64_t rowid = 0;
    std::int64_t length = 0;
  };
  // What the index thread hands over.
  struct Index {
    std::vector<Row> rows;
    std::uint64_t bytes = 0;
    bool ok = false;
    QString error;
  };

  // Starts over from the first row with the current filter.
  void Restart();
  // Reads rows until kChunkRows passed the filter, kReadRowsPerTurn were
  // read or the rows ended, and appends those that passed; returns how many.
  int ReadChunk();
  bool Less(const Row& a, const Row& b) const;
  // Sorts m_rows by the current column and order (on this thread).
  void SortRows();
  // Runs reorder (which changes m_rows) inside a layout change that keeps
  // the views' persistent indexes (selection, current) on their rows.
  void Relayout(const std::function<void()>& reorder);
  // Builds the index on the thread for the current filter and order.
  void StartIndex();
  // The index thread is done: takes its rows in place of the shown ones.
  void TakeIndex(Index* index, bool sameFilter);
  // The page of names that holds row, read by rowid into the cache.
  const std::vector<std::string>& NamePage(int page) const;
  void ForgetNames() const;

  std::string m_path;
  std::unique_ptr<ArchiveDb> m_db;
  std::unique_ptr<RowCursor> m_cursor;  // the chunks before the index is there
  bool m_atEnd = true;
  bool m_fetchPending = false;
  std::string m_filterText;
  NameFilter m_filter;
  std::vector<Row> m_rows;
  bool m_indexComplete = false;
  int m_sortColumn = -1;
  Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
  QString m_readError;

  // Names by page of rows; cleared when the rows move.
  mutable std::unique_ptr<RowCursor> m_nameCursor;
  mutable std::unordered_map<int, std::vector<std::string>> m_namePages;

  ReadWorker m_indexer;
  std::uint64_t m_indexGeneration = 0;
  // The filter of the index that was last taken (a sort keeps the totals).
  std::string m_indexedFilter;
  bool m_haveIndexedFilter = false;
  bool m_totalsKnown = false;
  std::int64_t m_totalRows = 0;
  std::uint64_t m_totalBytes = 0;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_CONTENTS_MODEL_H_
