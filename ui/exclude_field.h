// What the dialog's optional "leave out" field holds: the exclusion globs of
// the import (exclude_rules.h, the same as the CLI's --exclude), typed on one
// line and separated by ";". Blanks around each glob are dropped ("*.o; .git"
// is two globs). A ";" escaped by "\" or inside a bracket expression is part
// of its glob ("\;" and "[;]" match a ";" in a name, "[ ]" a blank). A field of
// blanks only holds no glob: nothing is left out. An empty glob (two ";" in a
// row, or one at either end) and one that the exclusion rules take as no
// glob at all (slashes only) make the text wrong.
//
// Thread-safety: any thread (plain functions on values).
#ifndef BLOBLOADER_UI_EXCLUDE_FIELD_H_
#define BLOBLOADER_UI_EXCLUDE_FIELD_H_

#include <string>
#include <vector>

#include <QString>

namespace blobloader {

// The field's label, placeholder and tooltip (the syntax in plain words).
extern const char kExcludeLabel[];
extern const char kExcludePlaceholder[];
extern const char kExcludeHelp[];

struct ExcludeText {
  std::vector<std::string> globs;  // in the order typed, native bytes
  QString problem;                 // empty when the text is right
};

// Splits text into its globs. On a wrong text, problem says in plain words
// what is wrong (for the field's tooltip) and globs is empty.
ExcludeText ParseExcludeText(const QString& text);

}  // namespace blobloader

#endif  // BLOBLOADER_UI_EXCLUDE_FIELD_H_
