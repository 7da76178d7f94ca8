/*
 * Builds the question texts, runs the modal boxes that ask them, and inspects a database file
 * beforehand. The row count from LookAtStoredDatabase fits the %1 of the questions, and its
 * tracked flag tells whether an update is possible. In both boxes Enter and Escape lead to the
 * answer that changes nothing.
 */
#include "ui/confirm.h"

#include <QAbstractButton>
#include <QMessageBox>

#include "engine/import/stored_rows.h"
#include "engine/import/track_table.h"
#include "engine/sqlite/sqlite_db.h"
#include "frontend/number_text.h"

#include "ui/dialog_template.h"

namespace blobloader {

QString CloseDuringRunQuestion(std::int64_t rowsCommitted) {
  return QStringLiteral("An import is running. Stop it and close? The %1 rows committed so far stay.")
      .arg(rowsCommitted);
}

QString ReplaceDatabaseQuestion(std::int64_t rows) {
  // The number appears as plain digits, without grouping: 1234567 gives "Replace DB (1234567
  // rows)?".
  return QStringLiteral("Replace DB (%1 rows)?").arg(rows);
}

QString ReplaceForeignDatabaseQuestion() {
  return QStringLiteral("The database holds tables that Blobloader did not make. Replace it?");
}

QString UpdateOrReplaceQuestion(std::int64_t rows) {
  return QStringLiteral("DB (%1 rows) keeps the status of its files: update it in place, or "
                        "replace it?")
      .arg(QString::fromStdString(FormatCount(rows)));
}

StoredDatabase LookAtStoredDatabase(const std::string& path) {
  StoredDatabase stored;
  stored.rows = CountStoredRows(path);
  // A negative count ends the look here, with tracked still false and no second connection opened.
  if (stored.rows < 0) return stored;
  try {
    sqlite::Connection db;
    db.OpenReadOnly(path);
    TrackTable track(db);
    // Every state except kMissing counts as tracked.
    stored.tracked = track.Inspect() != TrackTable::State::kMissing;
  } catch (const sqlite::Error&) {
    stored.tracked = false;  // unreadable now: only a replace is offered
  }
  return stored;
}

ReplaceAnswer AskUpdateOrReplace(QWidget* parent, std::int64_t rows) {
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kDialogCaption),
                  UpdateOrReplaceQuestion(rows),
                  QMessageBox::Apply | QMessageBox::Yes | QMessageBox::Cancel, parent);
  // Only the captions change; the buttons are still known as Apply and Yes, which the comparisons
  // after exec() rely on.
  box.button(QMessageBox::Apply)->setText(QStringLiteral("&Update"));
  box.button(QMessageBox::Yes)->setText(QStringLiteral("&Replace"));
  box.setDefaultButton(QMessageBox::Cancel);
  box.setEscapeButton(QMessageBox::Cancel);
  box.exec();
  if (box.clickedButton() == box.button(QMessageBox::Apply)) return ReplaceAnswer::kUpdate;
  if (box.clickedButton() == box.button(QMessageBox::Yes)) return ReplaceAnswer::kReplace;
  return ReplaceAnswer::kCancel;
}

bool AskYesNo(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kDialogCaption), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace blobloader
