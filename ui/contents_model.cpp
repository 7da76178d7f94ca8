#include "ui/contents_model.h"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iterator>
#include <numeric>
#include <string_view>
#include <utility>

#include <QMetaObject>
#include <QTimer>

namespace blobloader {

NameFilter::NameFilter(const std::string& text)
    : m_text(text), m_glob(text.find_first_of("*?[") != std::string::npos) {
  // m_selection exists only for a pattern, so Passes must test m_glob before using it. "*.txt"
  // takes this way; "a.txt" has none of the three characters and stays a plain substring.
  if (m_glob) m_selection = std::make_unique<names::NameSelection>(std::vector<std::string>{text});
}

bool NameFilter::Passes(const std::string& shownName) {
  if (m_text.empty()) return true;
  if (m_glob) return m_selection->Select(shownName);
  return shownName.find(m_text) != std::string::npos;
}

ContentsModel::ContentsModel(QObject* parent) : QAbstractTableModel(parent) {}

ContentsModel::~ContentsModel() = default;

void ContentsModel::Open(const std::string& path) {
  beginResetModel();
  m_indexer.Cancel();
  ++m_indexGeneration;
  m_cursor.reset();
  ForgetNames();
  m_nameCursor.reset();
  m_db.reset();
  m_rows.clear();
  m_atEnd = true;
  m_indexComplete = false;
  m_haveIndexedFilter = false;
  m_path = path;
  m_readError.clear();
  endResetModel();
  m_db = std::make_unique<ArchiveDb>(path);
  Restart();
}

// With no database open the text is only kept; the Restart in Open applies it later.
void ContentsModel::SetFilter(const QString& text) {
  m_filterText = text.toStdString();
  if (m_db) Restart();
}

void ContentsModel::Restart() {
  beginResetModel();
  m_rows.clear();
  ForgetNames();
  m_readError.clear();
  m_filter = NameFilter(m_filterText);
  m_cursor.reset();
  m_atEnd = false;
  m_indexComplete = false;
  try {
    m_cursor = std::make_unique<RowCursor>(*m_db, -1);
  } catch (const ReadError& error) {
    m_readError = QString::fromStdString(error.what());
    m_atEnd = true;
  }
  endResetModel();
  ReadChunk();
  StartIndex();
}

int ContentsModel::ReadChunk() {
  if (m_atEnd || m_indexComplete) return 0;
  std::vector<Row> rows;
  ArchiveRow row;
  std::string shown;
  try {
    for (int read = 0; read < kReadRowsPerTurn && static_cast<int>(rows.size()) < kChunkRows;
         ++read) {
      if (!m_cursor->Next(&row)) {
        m_atEnd = true;
        break;
      }
      if (!row.hasName) continue;
      names::ShownNameOf(row.name.data(), row.name.size(), &shown);
      if (!m_filter.Passes(shown)) continue;
      rows.push_back(Row{row.rowid, row.length});
    }
  } catch (const ReadError& error) {
    m_readError = QString::fromStdString(error.what());
    m_atEnd = true;
  }
  if (m_atEnd) m_cursor.reset();
  const int added = static_cast<int>(rows.size());
  if (added == 0) return 0;
  const int first = static_cast<int>(m_rows.size());
  beginInsertRows(QModelIndex(), first, first + added - 1);
  std::move(rows.begin(), rows.end(), std::back_inserter(m_rows));
  endInsertRows();
  // Sorted by size: the chunks shown so far in that order until the index
  // is there (a name sort waits for it).
  if (m_sortColumn == kSizeColumn) Relayout([this]() { SortRows(); });
  return added;
}

bool ContentsModel::Less(const Row& a, const Row& b) const {
  const bool ascending = m_sortOrder == Qt::AscendingOrder;
  if (m_sortColumn == kSizeColumn && a.length != b.length) {
    return ascending ? a.length < b.length : b.length < a.length;
  }
  return a.rowid < b.rowid;  // equal keys keep the import's order
}

void ContentsModel::SortRows() {
  std::sort(m_rows.begin(), m_rows.end(), [this](const Row& a, const Row& b) { return Less(a, b); });
}

void ContentsModel::Relayout(const std::function<void()>& reorder) {
  Q_EMIT layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  // The rows the views hold on to, found again by rowid in one pass.
  std::unordered_map<std::int64_t, std::vector<int>> wanted;
  for (int i = 0; i < before.size(); ++i) {
    const int row = before[i].row();
    if (row >= 0 && row < rowCount()) wanted[RowIdAt(row)].push_back(i);
  }
  reorder();
  ForgetNames();
  QModelIndexList after;
  after.reserve(before.size());
  for (int i = 0; i < before.size(); ++i) after.push_back(QModelIndex());
  if (!wanted.empty()) {
    for (std::size_t row = 0; row < m_rows.size(); ++row) {
      const auto found = wanted.find(m_rows[row].rowid);
      if (found == wanted.end()) continue;
      for (const int i : found->second) {
        after[i] = index(static_cast<int>(row), before[i].column());
      }
    }
  }
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged();
}

void ContentsModel::sort(int column, Qt::SortOrder order) {
  // Any other column (-1: none) gives the import's order back.
  m_sortColumn = column == kNameColumn || column == kSizeColumn ? column : -1;
  m_sortOrder = order;
  if (m_sortColumn == kNameColumn) {
    // Names are only read whole on the index thread; until it is done the
    // rows keep their order.
    if (m_db) StartIndex();
    return;
  }
  Relayout([this]() { SortRows(); });
  if (m_indexComplete) {
    Q_EMIT IndexReady();
  } else if (m_db && !m_indexer.Running()) {
    StartIndex();
  }
  // else: the running index is taken and sorted when it is done.
}

void ContentsModel::StartIndex() {
  m_indexer.Cancel();
  const std::uint64_t generation = ++m_indexGeneration;
  const bool sameFilter = m_haveIndexedFilter && m_indexedFilter == m_filterText;
  if (!sameFilter) {
    m_totalsKnown = false;
    Q_EMIT TotalsChanged();
  }
  // An index already being built ends (cancelled) before the next starts:
  // its done sees a newer generation and starts this one.
  if (m_indexer.Running()) return;
  auto index = std::make_shared<Index>();
  const std::string path = m_path;
  const std::string text = m_filterText;
  const bool byName = m_sortColumn == kNameColumn;
  const bool descending = m_sortOrder == Qt::DescendingOrder;
  m_indexer.Start(
      [index, path, text, byName, descending](const CancelToken& cancel, ReadProgress* progress) {
        try {
          ArchiveDb db(path);
          const ReadSnapshot snapshot(db);
          RowCursor cursor(db, -1, false);
          NameFilter filter(text);
          // For a name sort, the shown names one after another in one
          // buffer, with the offset of each row's name.
          std::string names;
          std::vector<std::size_t> offsets;
          ArchiveRow row;
          std::string shown;
          std::int64_t read = 0;
          while (cursor.Next(&row)) {
            if ((++read & 4095) == 0) {
              if (cancel.IsCancelled()) return;
              progress->Add(4096, 0);
            }
            if (!row.hasName) continue;
            names::ShownNameOf(row.name.data(), row.name.size(), &shown);
            if (!filter.Passes(shown)) continue;
            index->rows.push_back(Row{row.rowid, row.length});
            index->bytes += static_cast<std::uint64_t>(row.length);
            if (byName) {
              offsets.push_back(names.size());
              names += shown;
            }
          }
          if (byName) {
            offsets.push_back(names.size());
            const auto nameOf = [&](std::size_t i) {
              return std::string_view(names).substr(offsets[i], offsets[i + 1] - offsets[i]);
            };
            std::vector<std::size_t> order(index->rows.size());
            std::iota(order.begin(), order.end(), std::size_t{0});
            // Equal names keep the import's order in both directions.
            std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
              const int c = nameOf(a).compare(nameOf(b));
              if (c != 0) return descending ? c > 0 : c < 0;
              return a < b;
            });
            std::vector<Row> sorted;
            sorted.reserve(order.size());
            for (const std::size_t i : order) sorted.push_back(index->rows[i]);
            index->rows = std::move(sorted);
          }
          index->ok = true;
        } catch (const ReadError& error) {
          index->error = QString::fromStdString(error.what());
        }
      },
      [this, index, generation, text]() {
        if (generation != m_indexGeneration) {
          StartIndex();
          return;
        }
        TakeIndex(index.get(), m_haveIndexedFilter && m_indexedFilter == text);
        m_indexedFilter = text;
        m_haveIndexedFilter = index->ok;
      });
}

void ContentsModel::TakeIndex(Index* index, bool sameFilter) {
  if (!index->ok) {
    // The chunks read so far stay; fetchMore goes on with them.
    if (m_readError.isEmpty()) m_readError = index->error;
    m_totalsKnown = false;
    Q_EMIT TotalsChanged();
    return;
  }
  m_cursor.reset();
  m_atEnd = true;
  const int count = static_cast<int>(index->rows.size());
  const int shown = rowCount();
  if (count > shown) {
    // Room for the rows that were not read yet, then every row to its place.
    beginInsertRows(QModelIndex(), shown, count - 1);
    m_rows.resize(index->rows.size());
    endInsertRows();
  } else if (count < shown) {
    beginRemoveRows(QModelIndex(), count, shown - 1);
    m_rows.resize(index->rows.size());
    endRemoveRows();
  }
  Relayout([&]() {
    m_rows = std::move(index->rows);
    // The order asked for after the index was started (a name sort starts
    // a new one).
    if (m_sortColumn != kNameColumn) SortRows();
  });
  m_indexComplete = true;
  if (!sameFilter || !m_totalsKnown) {
    m_totalsKnown = true;
    m_totalRows = count;
    m_totalBytes = index->bytes;
    Q_EMIT TotalsChanged();
  }
  Q_EMIT IndexReady();
}

void ContentsModel::ForgetNames() const { m_namePages.clear(); }

const std::vector<std::string>& ContentsModel::NamePage(int page) const {
  const int first = page * kNamePageRows;
  const int end = std::min(rowCount(), first + kNamePageRows);
  const std::size_t count = static_cast<std::size_t>(std::max(end - first, 0));
  // A page read while it was the last one may have got rows since.
  const auto cached = m_namePages.find(page);
  if (cached != m_namePages.end() && cached->second.size() == count) return cached->second;
  if (cached == m_namePages.end() && m_namePages.size() >= kCachedPages) m_namePages.clear();
  std::vector<std::string>& names = m_namePages[page];
  names.assign(count, std::string());
  try {
    if (!m_nameCursor) m_nameCursor = std::make_unique<RowCursor>(*m_db, -1, false);
    ArchiveRow row;
    for (int r = first; r < end; ++r) {
      if (m_nameCursor->Fetch(RowIdAt(r), &row) && row.hasName) {
        names::ShownNameOf(row.name.data(), row.name.size(),
                           &names[static_cast<std::size_t>(r - first)]);
      }
    }
  } catch (const ReadError&) {
    // The names that could not be read show empty; the next page tries again.
    m_nameCursor.reset();
  }
  return names;
}

std::string ContentsModel::NameAt(int row) const {
  const std::vector<std::string>& page = NamePage(row / kNamePageRows);
  const std::size_t at = static_cast<std::size_t>(row % kNamePageRows);
  return at < page.size() ? page[at] : std::string();
}

int ContentsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ContentsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ContentsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    if (index.column() == kNameColumn) return QString::fromStdString(NameAt(index.row()));
    return QVariant::fromValue<qint64>(LengthAt(index.row()));
  }
  if (role == Qt::TextAlignmentRole && index.column() == kSizeColumn) {
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  }
  return QVariant();
}

QVariant ContentsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  if (section == kNameColumn) return tr("Name");
  if (section == kSizeColumn) return tr("Size (bytes)");
  return QVariant();
}

bool ContentsModel::canFetchMore(const QModelIndex& parent) const {
  return !parent.isValid() && !m_atEnd && !m_indexComplete;
}

void ContentsModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) return;
  // A filter that passes few names may leave the chunk short: the rest is
  // read on later turns (a view asks again only when rows came).
  if (ReadChunk() < kChunkRows && canFetchMore(QModelIndex()) && !m_fetchPending) {
    m_fetchPending = true;
    QTimer::singleShot(0, this, [this]() {
      m_fetchPending = false;
      fetchMore(QModelIndex());
    });
  }
}

}  // namespace blobloader
