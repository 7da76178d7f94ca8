// The dialog's two questions before work could be lost: closing while an
// import runs, and replacing a database file that holds rows. Each is a
// modal Yes/No box whose default (Enter, Escape) is No.
//
// Thread-safety: GUI thread only (runs a modal message box).
#ifndef BLOBLOADER_UI_CONFIRM_H_
#define BLOBLOADER_UI_CONFIRM_H_

#include <cstdint>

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

// Shows question in a modal box over parent with Yes and No; returns true
// for Yes. Closing the box without an answer counts as No.
bool AskYesNo(QWidget* parent, const QString& question);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_CONFIRM_H_
