/*
 * Walks the selected rows of a database once and hands each to a callback, tallying a report on
 * the way. The patterns go both to the row cursor and to a NameSelection, which tests each shown
 * name and afterwards tells which patterns matched nothing. When facts are wanted and the metadata
 * table has a known layout, each row's stored name is looked up there too, and SQLite errors from
 * that table leave as ReadError.
 */
#include "engine/archive/listing.h"

#include <memory>

#include "engine/names/read_messages.h"
#include "engine/names/resource_names.h"
#include "engine/archive/selected_rows.h"
#include "engine/sqlite/entries_table.h"

namespace blobloader {

ListReport ListRows(ArchiveDb& db, const std::vector<std::string>& patterns,
                    const ListCallbacks& callbacks, ReadProgress* progress,
                    const CancelToken& cancel) {
  ListReport report;
  // Declared before the cursor and the entries reader, so it is destroyed after both.
  ReadSnapshot snapshot(db);
  names::NameSelection selection(patterns);
  SelectedRows cursor(db, patterns, -1);
  ArchiveRow row;
  ListEntry entry;
  std::unique_ptr<EntriesReader> entries;
  try {
    if (callbacks.withFacts) {
      const schema::EntriesLayout layout = schema::ReadEntriesLayout(db.connection());
      if (layout == schema::EntriesLayout::kUnknown) {
        callbacks.onMessage(schema::UnknownEntriesText(db.path()));
      } else if (layout == schema::EntriesLayout::kKnown) {
        // The callback holds report and callbacks by reference; both outlive the reader. Counting
        // a malformed row as skipped makes Complete() false.
        entries.reset(new EntriesReader(
            db.connection(),
            [&](std::int64_t rowid, const std::string& directory, const std::string& why) {
              ++report.skipped;
              std::string shown;
              names::ShownNameOf(directory.data(), directory.size(), &shown);
              callbacks.onMessage(readmsg::MalformedEntries(rowid, shown, why));
            }));
      }
    }
  } catch (const sqlite::Error& error) {
    throw db.ErrorOf(error);
  }
  while (!cancel.IsCancelled() && cursor.Next(&row)) {
    if (!row.hasName) {
      ++report.skipped;
      callbacks.onMessage(readmsg::SkippedNamelessRow(row.rowid));
      continue;
    }
    names::ShownNameOf(row.name.data(), row.name.size(), &entry.name);
    if (!selection.Select(entry.name)) continue;
    entry.rowid = row.rowid;
    entry.dataType = row.dataType;
    entry.length = row.length;
    try {
      // Looked up by the stored name, not the shown one, which differs when it holds a '\'. entry
      // is reused from row to row, so its facts mean something only when hasFacts is true.
      entry.hasFacts = entries && entries->Find(row.name, &entry.facts);
    } catch (const sqlite::Error& error) {
      throw db.ErrorOf(error);
    }
    ++report.rows;
    report.bytes += static_cast<std::uint64_t>(row.length);
    if (progress != nullptr) progress->Add(1, static_cast<std::uint64_t>(row.length));
    callbacks.onEntry(entry);
  }
  // Returns before the patterns are judged: one without a match so far might still select a row
  // not yet read.
  if (cancel.IsCancelled()) {
    report.cancelled = true;
    return report;
  }
  report.unmatchedPatterns = selection.Unmatched();
  for (const std::string& pattern : report.unmatchedPatterns) {
    callbacks.onMessage(readmsg::NotFound(pattern));
  }
  return report;
}

}  // namespace blobloader
