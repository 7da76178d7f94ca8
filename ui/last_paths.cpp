/*
 * Loading and saving open the settings under one shared name and use the same three keys, so the
 * texts one run saves are the ones the next run finds.
 */
#include "ui/last_paths.h"

#include <QSettings>
#include <QVariant>

namespace blobloader {

namespace {

// Renaming a key cuts off what earlier runs saved: the load finds nothing under the new key and
// the field starts empty.
const char kSourceKey[] = "paths/source";
const char kDatabaseKey[] = "paths/database";
const char kExcludeKey[] = "import/exclude";
// Organisation and application name of the settings file.
const char kSettingsName[] = "blobloader";

}  // namespace

DialogPaths LoadLastPaths() {
  const QSettings settings{QString::fromLatin1(kSettingsName), QString::fromLatin1(kSettingsName)};
  return DialogPaths{settings.value(QLatin1String(kSourceKey)).toString(),
                     settings.value(QLatin1String(kDatabaseKey)).toString(),
                     settings.value(QLatin1String(kExcludeKey)).toString()};
}

void SaveLastPaths(const DialogPaths& paths) {
  QSettings settings{QString::fromLatin1(kSettingsName), QString::fromLatin1(kSettingsName)};
  settings.setValue(QLatin1String(kSourceKey), paths.source);
  settings.setValue(QLatin1String(kDatabaseKey), paths.database);
  settings.setValue(QLatin1String(kExcludeKey), paths.exclude);
}

}  // namespace blobloader
