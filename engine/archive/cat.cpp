#include "engine/archive/cat.h"

#include <algorithm>
#include <unordered_map>

#include "engine/names/read_messages.h"
#include "engine/names/resource_names.h"

namespace blobloader {

namespace {

// Output is handed on in pieces of this size, as extract reads large rows.
constexpr std::size_t kPiece = 1u << 20;

// name without its leading '/'.
std::string Loose(const std::string& name) {
  const std::size_t start = name.find_first_not_of('/');
  return start == std::string::npos ? std::string() : name.substr(start);
}

// The first row found for a name: exactly, or once leading '/' are dropped.
struct Found {
  std::int64_t exact = 0;  // 0: none (rowids of Resources start at 1)
  std::int64_t loose = 0;
  ArchiveRow::DataType exactType = ArchiveRow::kNull;
  ArchiveRow::DataType looseType = ArchiveRow::kNull;
};

}  // namespace

CatReport CatRows(ArchiveDb& db, const std::vector<std::string>& names,
                  const CatCallbacks& callbacks, ReadProgress* progress,
                  const CancelToken& cancel) {
  CatReport report;
  ReadSnapshot snapshot(db);

  // One pass over the records: the first row of each wanted name.
  std::unordered_map<std::string, Found> exact;  // by the name as given
  // By Loose(name): the entries of exact that a row so named may answer.
  std::unordered_map<std::string, std::vector<Found*> > loose;
  for (const std::string& name : names) exact.emplace(name, Found());
  for (auto& entry : exact) loose[Loose(entry.first)].push_back(&entry.second);
  {
    RowCursor cursor(db, -1);
    ArchiveRow row;
    std::string shown;
    while (!cancel.IsCancelled() && cursor.Next(&row)) {
      if (!row.hasName) continue;
      names::ShownNameOf(row.name.data(), row.name.size(), &shown);
      const auto hit = exact.find(shown);
      if (hit != exact.end() && hit->second.exact == 0) {
        hit->second.exact = row.rowid;
        hit->second.exactType = row.dataType;
      }
      const auto wanted = loose.find(Loose(shown));
      if (wanted == loose.end()) continue;
      for (Found* found : wanted->second) {
        if (found->loose != 0) continue;
        found->loose = row.rowid;
        found->looseType = row.dataType;
      }
    }
  }

  std::string buffer;
  for (const std::string& name : names) {
    if (cancel.IsCancelled()) break;
    const Found& found = exact[name];
    const std::int64_t rowid = found.exact != 0 ? found.exact : found.loose;
    const ArchiveRow::DataType type = found.exact != 0 ? found.exactType : found.looseType;
    if (rowid == 0) {
      report.notFound.push_back(name);
      callbacks.onMessage(readmsg::NotFound(name));
      continue;
    }
    if (type == ArchiveRow::kNull || type == ArchiveRow::kNumber) {
      ++report.skipped;
      callbacks.onMessage(readmsg::Skipped(
          name, type == ArchiveRow::kNull ? readmsg::kNullData : readmsg::kNumberData));
      continue;
    }
    RowDataReader reader(db, rowid);
    const std::int64_t size = reader.Size();
    std::int64_t done = 0;
    while (done < size && !cancel.IsCancelled()) {
      std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(kPiece, size - done));
      if (buffer.size() < piece) buffer.resize(piece);
      reader.Read(&buffer[0], piece, done);
      if (!callbacks.onData(buffer.data(), piece)) {
        report.outputFailed = true;
        return report;
      }
      done += static_cast<std::int64_t>(piece);
      report.bytesWritten += piece;
      if (progress != nullptr) progress->Add(0, piece);
    }
    if (done < size) break;  // cancelled inside the row
    ++report.rowsWritten;
    if (progress != nullptr) progress->Add(1, 0);
  }
  report.cancelled = cancel.IsCancelled();
  return report;
}

}  // namespace blobloader
