#include "ui/contents_model.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <utility>

#include <QMetaObject>
#include <QTimer>

#include "engine/archive/listing.h"

namespace blobloader {

NameFilter::NameFilter(const std::string& text)
    : m_text(text), m_glob(text.find_first_of("*?[") != std::string::npos) {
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
  m_counter.Cancel();
  m_cursor.reset();
  m_db.reset();
  m_rows.clear();
  m_atEnd = true;
  m_path = path;
  m_readError.clear();
  endResetModel();
  m_db = std::make_unique<ArchiveDb>(path);
  Restart();
}

void ContentsModel::SetFilter(const QString& text) {
  m_filterText = text.toStdString();
  if (m_db) Restart();
}

void ContentsModel::Restart() {
  beginResetModel();
  m_rows.clear();
  m_readError.clear();
  m_filter = NameFilter(m_filterText);
  m_cursor.reset();
  m_atEnd = false;
  try {
    m_cursor = std::make_unique<RowCursor>(*m_db, -1);
  } catch (const ReadError& error) {
    m_readError = QString::fromStdString(error.what());
    m_atEnd = true;
  }
  endResetModel();
  ReadChunk();
  if (m_sortColumn >= 0) ScheduleFill();
  StartCount();
}

int ContentsModel::ReadChunk() {
  if (m_atEnd) return 0;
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
      rows.push_back(Row{row.rowid, row.length, shown});
    }
  } catch (const ReadError& error) {
    m_readError = QString::fromStdString(error.what());
    m_atEnd = true;
  }
  if (m_atEnd) m_cursor.reset();
  const int added = static_cast<int>(rows.size());
  AddRows(&rows);
  return added;
}

void ContentsModel::ScheduleFill() {
  if (m_fillPending || m_atEnd) return;
  m_fillPending = true;
  QTimer::singleShot(0, this, [this]() {
    m_fillPending = false;
    if (m_sortColumn < 0) return;
    ReadChunk();
    ScheduleFill();
  });
}

bool ContentsModel::Less(const Row& a, const Row& b) const {
  const bool ascending = m_sortOrder == Qt::AscendingOrder;
  if (m_sortColumn == kSizeColumn && a.length != b.length) {
    return ascending ? a.length < b.length : b.length < a.length;
  }
  if (m_sortColumn == kNameColumn && a.name != b.name) {
    return ascending ? a.name < b.name : b.name < a.name;
  }
  return a.rowid < b.rowid;  // equal keys keep the import's order
}

void ContentsModel::AddRows(std::vector<Row>* rows) {
  if (rows->empty()) return;
  if (m_sortColumn < 0) {
    const int first = static_cast<int>(m_rows.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(rows->size()) - 1);
    std::move(rows->begin(), rows->end(), std::back_inserter(m_rows));
    endInsertRows();
    return;
  }
  // Sorted: the new rows go to their places.
  const auto less = [this](const Row& a, const Row& b) { return Less(a, b); };
  std::sort(rows->begin(), rows->end(), less);
  Relayout([&]() {
    const std::size_t middle = m_rows.size();
    std::move(rows->begin(), rows->end(), std::back_inserter(m_rows));
    std::inplace_merge(m_rows.begin(), m_rows.begin() + static_cast<std::ptrdiff_t>(middle),
                       m_rows.end(), less);
  });
}

void ContentsModel::Relayout(const std::function<void()>& reorder) {
  Q_EMIT layoutAboutToBeChanged();
  const QModelIndexList before = persistentIndexList();
  std::vector<std::int64_t> rowids;
  rowids.reserve(static_cast<std::size_t>(before.size()));
  for (const QModelIndex& index : before) rowids.push_back(RowIdAt(index.row()));
  reorder();
  QModelIndexList after;
  for (std::size_t i = 0; i < rowids.size(); ++i) {
    const auto found = std::find_if(m_rows.begin(), m_rows.end(),
                                    [&](const Row& r) { return r.rowid == rowids[i]; });
    after.push_back(index(static_cast<int>(found - m_rows.begin()),
                          before[static_cast<int>(i)].column()));
  }
  changePersistentIndexList(before, after);
  Q_EMIT layoutChanged();
}

void ContentsModel::sort(int column, Qt::SortOrder order) {
  // Any other column (-1: none) gives the import's order back.
  m_sortColumn = column == kNameColumn || column == kSizeColumn ? column : -1;
  m_sortOrder = order;
  Relayout([this]() {
    std::sort(m_rows.begin(), m_rows.end(),
              [this](const Row& a, const Row& b) { return Less(a, b); });
  });
  if (m_sortColumn >= 0) ScheduleFill();
}

void ContentsModel::StartCount() {
  m_counter.Cancel();
  const std::uint64_t generation = ++m_countGeneration;
  m_totalsKnown = false;
  Q_EMIT TotalsChanged();
  // A count already running finishes (cancelled) before the next starts.
  const auto start = [this, generation]() {
    if (generation != m_countGeneration) return;
    struct Totals {
      std::int64_t rows = 0;
      std::uint64_t bytes = 0;
      bool ok = false;
    };
    auto totals = std::make_shared<Totals>();
    const std::string path = m_path;
    const std::string text = m_filterText;
    m_counter.Start(
        [totals, path, text](const CancelToken& cancel, ReadProgress* progress) {
          try {
            ArchiveDb db(path);
            NameFilter filter(text);
            ListCallbacks callbacks;
            callbacks.onEntry = [&](const ListEntry& entry) {
              if (!filter.Passes(entry.name)) return;
              ++totals->rows;
              totals->bytes += static_cast<std::uint64_t>(entry.length);
            };
            callbacks.onMessage = [](const std::string&) {};
            const ListReport report = ListRows(db, {}, callbacks, progress, cancel);
            totals->ok = !report.cancelled;
          } catch (const ReadError&) {
            totals->ok = false;
          }
        },
        [this, totals, generation]() {
          if (generation != m_countGeneration) {
            StartCount();
            return;
          }
          m_totalsKnown = totals->ok;
          m_totalRows = totals->rows;
          m_totalBytes = totals->bytes;
          Q_EMIT TotalsChanged();
        });
  };
  if (!m_counter.Running()) start();
  // else: the running count's done sees a newer generation and restarts.
}

int ContentsModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ContentsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant ContentsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return QVariant();
  const Row& row = m_rows[static_cast<std::size_t>(index.row())];
  if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
    if (index.column() == kNameColumn) return QString::fromStdString(row.name);
    return QVariant::fromValue<qint64>(row.length);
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
  return !parent.isValid() && !m_atEnd;
}

void ContentsModel::fetchMore(const QModelIndex& parent) {
  if (parent.isValid()) return;
  // A filter that passes few names may leave the chunk short: the rest is
  // read on later turns (a view asks again only when rows came).
  if (ReadChunk() < kChunkRows && !m_atEnd && !m_fetchPending) {
    m_fetchPending = true;
    QTimer::singleShot(0, this, [this]() {
      m_fetchPending = false;
      fetchMore(QModelIndex());
    });
  }
}

}  // namespace blobloader
