// The dialog's questions before work could be lost: closing while an
// import runs, and replacing a database file that holds rows (a modal
// Yes/No box whose default, Enter and Escape, is No); for a database that
// keeps the status of its files (an import with tracking, or an update),
// Update / Replace / Cancel, whose default is Cancel. And what "go" looks
// at before it asks.
//
// Thread-safety: the questions on the GUI thread only (each runs a modal
// message box); LookAtStoredDatabase on any thread.
#ifndef BLOBLOADER_UI_CONFIRM_H_
#define BLOBLOADER_UI_CONFIRM_H_

#include <cstdint>
#include <string>

#include <QString>

class QWidget;

namespace blobloader {

// "An import is running. Stop it and close? The N rows committed so far stay."
QString CloseDuringRunQuestion(std::int64_t rowsCommitted);
// "Replace DB (N rows)?"
QString ReplaceDatabaseQuestion(std::int64_t rows);
// Asked after the import left a database of another program untouched:
// "The database holds tables that Blobloader did not make. Replace it?"
QString ReplaceForeignDatabaseQuestion();

// "DB (N rows) keeps the status of its files: update it in place, or replace it?"
QString UpdateOrReplaceQuestion(std::int64_t rows);

// What an existing database file holds: its rows (-1 when it is not a
// database of Resources or cannot be read now) and whether it keeps the
// tracking tables an update uses (engine/import/track_table.h).
struct StoredDatabase {
  std::int64_t rows = -1;
  bool tracked = false;
};
// Reads both on a read-only connection of its own. Never throws.
StoredDatabase LookAtStoredDatabase(const std::string& path);

enum class ReplaceAnswer { kUpdate, kReplace, kCancel };
// Asks UpdateOrReplaceQuestion over parent with "Update", "Replace" and
// "Cancel"; closing the box counts as Cancel.
ReplaceAnswer AskUpdateOrReplace(QWidget* parent, std::int64_t rows);

// Shows question in a modal box over parent with Yes and No; returns true
// for Yes. Closing the box without an answer counts as No.
bool AskYesNo(QWidget* parent, const QString& question);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_CONFIRM_H_
