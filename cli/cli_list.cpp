// blobloader-cli list: the names (and with -l the sizes) of a database's rows.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <sstream>

#include "cli/cli_import.h"
#include "cli/help_format.h"
#include "cli/list_json.h"
#include "cli/read_run.h"
#include "cli/subcommand.h"
#include "engine/archive/listing.h"
#include "engine/names/log_names.h"
#include "engine/names/read_messages.h"
#include "engine/names/resource_names.h"

namespace blobloader {
namespace cli {

namespace po = boost::program_options;

namespace {

po::options_description ListOptions() {
  po::options_description options("Options");
  options.add_options()
      ("long,l", "print each row's size in bytes (the length of its BLOB) before its name, "
                 "and a total line at the end")
      ("null,0", "end each line with a NUL byte instead of a newline (for names that "
                 "contain newlines)")
      ("json", "print one JSON object per line (JSON Lines): \"name\" and \"size\" (null "
               "for a row without bytes); a name that is not UTF-8 also as \"name_base64\", "
               "its exact bytes");
  AddCommonOptions(&options, "print no warnings and no progress line; the names are still printed");
  return options;
}

std::string ListHelp() {
  std::ostringstream text;
  text << UsageOf(ListSubcommand()) << "\n"
       << "Prints the name of every row of the table Resources in DATABASE, one per\n"
          "line, in the order the import stored them. A stored name is shown with every\n"
          "'\\' as '/': the path as the import was given it. With PATTERNs, only the\n"
          "names that a PATTERN selects: a shell glob (fnmatch, '*' also matches '/')\n"
          "matched against the whole name, or against a directory part of it, so that\n"
          "a directory selects everything below it. A PATTERN that selects nothing is\n"
          "named on stderr; a PATTERN without a leading '/' also matches the name\n"
          "without its leading separators and '.' or '..' components. The BLOBs are\n"
          "not read, only their lengths. On a terminal, control characters in names are\n"
          "shown escaped; elsewhere names are written as stored, except that a newline\n"
          "is written as '\\n' (use -0 for it raw) and -0 leaves out a name holding a\n"
          "NUL byte. DATABASE is opened read-only; an import that is writing it makes\n"
          "the command fail after half a second (\"database is busy\"). When stderr is\n"
          "a terminal and stdout is not, a progress line is shown on stderr. Ctrl-C\n"
          "(SIGINT) or SIGTERM stops the listing.\n\n"
          "When DATABASE holds the table BlobloaderEntries (import --metadata), -l\n"
          "shows each row as tar tv does: mode, owner/group, size, modification time\n"
          "and name (a link's with '-> TARGET'); --json adds kind, mode, mtime_ns, uid,\n"
          "gid, user, group and a link's target.\n\n"
          "With --json each row is one JSON object on a line of its own, e.g.\n"
          "  {\"name\":\"/data/a.txt\",\"size\":5}\n"
          "A name that is not valid UTF-8 also comes as \"name_base64\" (its exact bytes);\n"
          "its \"name\" then shows each such byte as U+FFFD, for display only.\n\n"
       << FormatOptions(ListOptions()) << "\n"
       << "Exit status:\n"
          "  0    every selected row was listed\n"
          "  3    listed, but a row without a name (with -0: a name holding a NUL) was\n"
          "       skipped or a PATTERN selected nothing (named on stderr)\n"
          "  2    the command line is wrong, or DATABASE is missing, no SQLite database,\n"
          "       or has no table Resources with the columns ResourceName, ResourceSize\n"
          "       and ResourceData\n"
          "  1    failed: a read or write error, or DATABASE is busy\n"
          "  130  cancelled by SIGINT or SIGTERM\n\n"
          "Examples:\n"
          "  blobloader-cli list -l docs.sqlite3\n"
          "  blobloader-cli list docs.sqlite3 '/usr/share/doc/bash' '*.html'\n";
  return text.str();
}

// The listing on stdout, buffered: one write per 64 KiB. A stored name may
// hold any bytes; as ls does, a terminal is shown them escaped (a name that
// holds ESC could retitle or clear it), and elsewhere each name is one record:
// a line with its newlines escaped, or with -0 a NUL-ended name as it is
// (a name that holds a NUL is not one, and is left out).
class ListOutput {
 public:
  // terminal: stdout is one. nulEnded: -0. json: --json (JSON Lines).
  ListOutput(bool withSizes, bool terminal, bool nulEnded, bool json)
      : m_withSizes(withSizes), m_terminal(terminal), m_end(nulEnded ? '\0' : '\n'),
        m_json(json) {}

  // Buffers the entry's line. Returns false, buffering nothing, for a name
  // that cannot be written as one record (a NUL in it, with -0 into a pipe).
  bool Add(const ListEntry& entry) {
    if (m_json) {  // JSON escapes every control character itself
      m_buffer += JsonLineOf(entry);
      m_buffer += '\n';
      if (m_buffer.size() >= (64u << 10)) Flush();
      return true;
    }
    if (!m_terminal && m_end == '\0' && entry.name.find('\0') != std::string::npos) {
      return false;
    }
    if (m_withSizes && entry.hasFacts) {
      AddLong(entry);
    } else if (m_withSizes) {
      char size[32];
      if (entry.dataType == ArchiveRow::kNull || entry.dataType == ArchiveRow::kNumber) {
        std::snprintf(size, sizeof size, "%12s ", "-");
      } else {
        std::snprintf(size, sizeof size, "%12lld ", static_cast<long long>(entry.length));
      }
      m_buffer += size;
    }
    AddName(entry.name);
    if (m_withSizes && entry.hasFacts && entry.facts.kind == EntryFacts::kSymlink) {
      m_buffer += " -> ";
      AddName(entry.facts.target);
    }
    m_buffer += m_end;
    if (m_buffer.size() >= (64u << 10)) Flush();
    return true;
  }

  // A name (or a link's target) as one record: escaped on a terminal, else
  // as stored with its newlines escaped (raw with -0).
  void AddName(const std::string& name) {
    if (m_terminal) {
      m_buffer += LogName(name);  // control characters, bytes not UTF-8
    } else if (m_end == '\0') {
      m_buffer += name;
    } else {
      for (char c : name) {
        if (c == '\n') {
          m_buffer += "\\n";
        } else {
          m_buffer += c;
        }
      }
    }
  }

  // As tar tv shows an entry: mode, owner/group, size, local modification
  // time to the minute; the name follows.
  void AddLong(const ListEntry& entry) {
    const EntryFacts& facts = entry.facts;
    const std::string owner =
        (facts.user.empty() ? std::to_string(facts.uid) : facts.user) + "/" +
        (facts.group.empty() ? std::to_string(facts.gid) : facts.group);
    const time_t seconds = static_cast<time_t>(facts.mtimeNs / 1000000000 -
                                               (facts.mtimeNs % 1000000000 < 0 ? 1 : 0));
    struct tm local;
    char when[32] = "?";
    if (localtime_r(&seconds, &local) != nullptr) {
      std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &local);
    }
    char line[96];
    std::snprintf(line, sizeof line, " %12lld %s ", static_cast<long long>(entry.length), when);
    m_buffer += ModeText(facts.kind, facts.mode);
    m_buffer += ' ';
    m_buffer += owner;
    m_buffer += line;
  }

  // Only buffers the line, so a Flush must follow. It ends with m_end like the rows, which keeps
  // the output uniform for a reader that splits at NUL bytes.
  void Total(const ListReport& report) {
    char line[96];
    std::snprintf(line, sizeof line, "%12llu total (%lld rows)",
                  static_cast<unsigned long long>(report.bytes),
                  static_cast<long long>(report.rows));
    m_buffer += line;
    m_buffer += m_end;
  }

  // Writes what is buffered. Returns false when stdout failed.
  bool Flush() {
    // A short write counts as a failure too.
    if (!m_buffer.empty() &&
        std::fwrite(m_buffer.data(), 1, m_buffer.size(), stdout) != m_buffer.size()) {
      m_failed = true;
    }
    // Cleared even after a failed write: the bytes are given up and not tried again, and the
    // buffer can't grow without bound while the listing goes on.
    m_buffer.clear();
    // fwrite may only have filled stdio's own buffer, so an error such as a full disk can first
    // appear here.
    if (std::fflush(stdout) != 0) m_failed = true;
    return !m_failed;
  }

 private:
  const bool m_withSizes;
  const bool m_terminal;
  const char m_end;
  const bool m_json;
  std::string m_buffer;
  bool m_failed = false;
};

int RunList(const std::vector<std::string>& args) {
  const Subcommand command = ListSubcommand();
  po::options_description hidden;
  hidden.add_options()
      ("database", po::value<std::string>())
      ("pattern", po::value<std::vector<std::string> >());
  po::positional_options_description positional;
  positional.add("database", 1).add("pattern", -1);
  po::variables_map values;
  int status = 0;
  if (!ReadArguments(command, args, ListOptions(), hidden, positional, {"database"}, &values,
                     &status)) {
    return status;
  }
  const bool quiet = values.count("quiet") > 0;
  const std::string database = values["database"].as<std::string>();
  const std::vector<std::string> patterns =
      values.count("pattern") ? values["pattern"].as<std::vector<std::string> >()
                              : std::vector<std::string>();
  if (HasEmptyPattern(patterns)) return UsageError(command, kEmptyPattern);
  const bool withSizes = values.count("long") > 0;
  const bool json = values.count("json") > 0;
  if (json && (withSizes || values.count("null"))) {
    return UsageError(command, "--json gives sizes and any name already: not with -l or -0");
  }
  ListOutput output(withSizes, isatty(STDOUT_FILENO) == 1, values.count("null") > 0, json);
  std::int64_t unwritable = 0;  // names -0 cannot write
  // The names are the output: a progress line only where it cannot mix with them.
  const bool progress = !quiet && isatty(STDERR_FILENO) == 1 && isatty(STDOUT_FILENO) != 1;
  CReadRun run(quiet ? nullptr : &std::cerr, progress ? &std::cerr : nullptr, "rows");
  ListReport report;
  bool written = true;
  try {
    run.Run([&]() {
      ArchiveDb db(database);
      ListCallbacks callbacks;
      callbacks.onEntry = [&](const ListEntry& entry) {
        if (output.Add(entry)) return;
        ++unwritable;
        run.Message("blobloader-cli: list: " +
                    readmsg::Skipped(entry.name, names::RefusalText(names::Refusal::kNulByte)));
      };
      callbacks.onMessage = [&](const std::string& line) {
        run.Message("blobloader-cli: list: " + line);
      };
      callbacks.withFacts = withSizes || json;
      report = ListRows(db, patterns, callbacks, run.progress(), run.cancel());
      if (withSizes && !report.cancelled) output.Total(report);
      written = output.Flush();
    });
  } catch (const ReadError& error) {
    output.Flush();
    Complain(command, error.what());
    return ExitStatusOf(error);
  }
  if (report.cancelled) {
    Complain(command, "cancelled");
    return kExitCancelled;
  }
  if (!written) {
    Complain(command, "writing the list failed");
    return kExitFailed;
  }
  return report.Complete() && unwritable == 0 ? kExitStored : kExitIncomplete;
}

}  // namespace

Subcommand ListSubcommand() {
  return Subcommand{"list", "[options] DATABASE [PATTERN...]",
                    "print the names (and sizes) of the rows of DATABASE", RunList, ListHelp};
}

}  // namespace cli
}  // namespace blobloader
