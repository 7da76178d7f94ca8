#include "ui/confirm.h"

#include <QMessageBox>

#include "ui/dialog_template.h"

namespace blobloader {

QString CloseDuringRunQuestion(std::int64_t rowsCommitted) {
  return QStringLiteral("An import is running. Stop it and close? The %1 rows committed so far stay.")
      .arg(rowsCommitted);
}

QString ReplaceDatabaseQuestion(std::int64_t rows) {
  return QStringLiteral("Replace DB (%1 rows)?").arg(rows);
}

QString ReplaceForeignDatabaseQuestion() {
  return QStringLiteral("The database holds tables that Blobloader did not make. Replace it?");
}

bool AskYesNo(QWidget* parent, const QString& question) {
  QMessageBox box(QMessageBox::Question, QString::fromLatin1(kDialogCaption), question,
                  QMessageBox::Yes | QMessageBox::No, parent);
  box.setDefaultButton(QMessageBox::No);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace blobloader
