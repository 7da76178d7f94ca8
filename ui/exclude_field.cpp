#include "ui/exclude_field.h"

#include <QStringList>

#include "engine/names/exclude_rules.h"

namespace blobloader {

const char kExcludeLabel[] = "Leave out (optional).  *ex: .git;*.o;build/";
const char kExcludePlaceholder[] = "nothing: every file is imported";
const char kExcludeHelp[] =
    "Files and folders to leave out of the import, separated by \";\". A pattern with a \"/\" "
    "is matched against the path below the folder to import, one without against the name "
    "alone, at any depth; *, ? and [...] as in the shell, never across a \"/\". A trailing "
    "\"/\" matches folders only, a leading \"/\" the top of the folder. A folder left out is "
    "left out with all that is below it. Blanks around a pattern are ignored; \\; or [;] "
    "matches a \";\" in a name, [ ] a blank at either end. Empty: every file is imported.";

namespace {

const QChar kSeparator = QLatin1Char(';');

// The index of the "]" that closes the bracket expression opened at
// text[open], or -1 when it is not closed (then the "[" is an ordinary
// character, as the matching takes it). A "]" right after "[" or "[!"/"[^"
// belongs to the set; "[:class:]" and its kin, and a "\" escape, are passed
// over whole.
qsizetype BracketEnd(const QString& text, qsizetype open) {
  const qsizetype size = text.size();
  qsizetype at = open + 1;
  if (at < size && (text[at] == QLatin1Char('!') || text[at] == QLatin1Char('^'))) ++at;
  if (at < size && text[at] == QLatin1Char(']')) ++at;
  while (at < size) {
    const QChar c = text[at];
    if (c == QLatin1Char(']')) return at;
    if (c == QLatin1Char('\\')) {
      at += 2;
    } else if (c == QLatin1Char('[') && at + 1 < size &&
               QStringLiteral(":.=").contains(text[at + 1])) {
      const qsizetype close = text.indexOf(QString(text[at + 1]) + QLatin1Char(']'), at + 2);
      if (close < 0) return -1;
      at = close + 2;
    } else {
      ++at;
    }
  }
  return -1;
}

// text cut at every ";" that is not escaped by "\" or inside a bracket
// expression; the pieces keep their escapes and brackets.
QStringList SplitAtSeparators(const QString& text) {
  QStringList parts{QString()};
  const qsizetype size = text.size();
  for (qsizetype at = 0; at < size; ++at) {
    const QChar c = text[at];
    if (c == kSeparator) {
      parts.append(QString());
    } else if (c == QLatin1Char('\\') && at + 1 < size) {
      parts.last() += text.mid(at, 2);
      ++at;
    } else if (c == QLatin1Char('[') && BracketEnd(text, at) > at) {
      const qsizetype close = BracketEnd(text, at);
      parts.last() += text.mid(at, close - at + 1);
      at = close;
    } else {
      parts.last() += c;
    }
  }
  return parts;
}

}  // namespace

ExcludeText ParseExcludeText(const QString& text) {
  ExcludeText parsed;
  if (text.trimmed().isEmpty()) return parsed;
  const QStringList parts = SplitAtSeparators(text);
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString glob = parts[i].trimmed();
    if (glob.isEmpty()) {
      parsed.problem = QStringLiteral("Pattern %1 of %2 is empty: remove the extra \";\"")
                           .arg(i + 1)
                           .arg(parts.size());
      break;
    }
    const std::string bytes = glob.toLocal8Bit().toStdString();
    // The rules drop a glob that is nothing but slashes: it would leave out
    // nothing, which is not what was typed.
    if (ExcludeRules(std::vector<std::string>{bytes}).empty()) {
      parsed.problem =
          QStringLiteral("\"%1\" names no file or folder: a pattern needs more than \"/\"")
              .arg(glob);
      break;
    }
    parsed.globs.push_back(bytes);
  }
  if (!parsed.problem.isEmpty()) parsed.globs.clear();
  return parsed;
}

}  // namespace blobloader
