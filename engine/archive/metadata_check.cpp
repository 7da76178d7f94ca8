/*
 * Compares a tree with the metadata table from both sides. Construction first makes sure that the
 * table exists in a known layout, then opens a reader on it. Each Compare looks up one walked path
 * and records the row it found in m_met; Unmet then reads the whole table and reports the rows
 * absent from that set, so it must run after the last Compare. Malformed rows met by the reader
 * gather in m_malformed until Unmet hands them out.
 */
#include "engine/archive/metadata_check.h"

#include <cstdio>

#include "engine/names/read_messages.h"
#include "engine/names/resource_names.h"

namespace blobloader {

namespace {

// db's connection, once it is known to hold the table. Throws ReadError.
const sqlite::Connection& WithTable(ArchiveDb& db) {
  schema::EntriesLayout layout = schema::EntriesLayout::kNone;
  try {
    layout = schema::ReadEntriesLayout(db.connection());
  } catch (const sqlite::Error& error) {
    throw db.ErrorOf(error);
  }
  if (layout == schema::EntriesLayout::kUnknown) {
    throw ReadError(ReadError::kUnusable, schema::UnknownEntriesText(db.path()));
  }
  if (layout == schema::EntriesLayout::kNone) {
    throw ReadError(ReadError::kUnusable,
                    db.path() + ": no table BlobloaderEntries (made by import --metadata)");
  }
  return db.connection();
}

// Octal with at least four digits: 420 gives "0644", and 2541, with the set-user-ID bit, gives
// "4755".
std::string ModeNumber(std::uint32_t mode) {
  char text[16];
  std::snprintf(text, sizeof text, "%04o", mode);
  return text;
}

std::string TimeNumber(std::int64_t ns) {
  char text[48];
  // The fraction is padded to nine digits to keep its leading zeros: 1000000005 ns gives
  // "1.000000005", not "1.5".
  std::snprintf(text, sizeof text, "%lld.%09lld", static_cast<long long>(ns / 1000000000),
                static_cast<long long>(ns % 1000000000 < 0 ? -(ns % 1000000000)
                                                           : ns % 1000000000));
  return text;
}

// "mode 0600, stored 0644; ..." for what differs between now and stored.
std::string WhatDiffers(const EntryFacts& now, const EntryFacts& stored) {
  std::string what;
  const auto add = [&](const std::string& part) {
    if (!what.empty()) what += "; ";
    what += part;
  };
  if (now.kind != stored.kind) {
    add(std::string("kind ") + KindWord(now.kind) + ", stored " + KindWord(stored.kind));
  }
  // The present kind decides: a link's own permission bits are not compared, since platforms
  // differ in what they report for them.
  if (now.mode != stored.mode && now.kind != EntryFacts::kSymlink) {
    add("mode " + ModeNumber(now.mode) + ", stored " + ModeNumber(stored.mode));
  }
  if (now.mtimeNs != stored.mtimeNs) {
    add("mtime " + TimeNumber(now.mtimeNs) + ", stored " + TimeNumber(stored.mtimeNs));
  }
  if (now.target != stored.target) add("link target " + now.target + ", stored " + stored.target);
  return what;
}

}  // namespace

// WithTable runs before m_reader is built, so a missing or unknown table throws first. m_malformed
// is declared ahead of m_reader and so already exists whenever the callback runs. The callback
// keeps this, so the object must stay at its address.
MetadataCheck::MetadataCheck(ArchiveDb& db)
    : m_db(db),
      m_reader(WithTable(db),
               [this](std::int64_t rowid, const std::string& directory, const std::string& why) {
                 std::string shown;
                 names::ShownNameOf(directory.data(), directory.size(), &shown);
                 m_malformed.push_back(readmsg::MalformedEntries(rowid, shown, why));
               }) {}

std::string MetadataCheck::Compare(const std::string& walkPath) {
  EntryFacts now;
  if (m_facts.Read(walkPath, &now) != 0) return std::string();
  std::string stored;
  names::StoredNameOf(walkPath, &stored);
  EntryFacts kept;
  EntryId rowid;
  bool found = false;
  try {
    found = m_reader.Find(stored, &kept, &rowid);
  } catch (const sqlite::Error& error) {
    throw m_db.ErrorOf(error);
  }
  if (!found) return readmsg::MetadataMissing(walkPath);
  // Recorded before the comparison, so an entry that differs is reported once as differing and not
  // again as extra.
  m_met.insert(rowid);
  const std::string what = WhatDiffers(now, kept);
  return what.empty() ? std::string() : readmsg::MetadataDiffers(walkPath, what);
}

std::vector<std::string> MetadataCheck::Unmet() {
  std::vector<std::string> extra;
  try {
    EntryId id;
    std::string name;
    std::string shown;
    EntryFacts facts;
    while (m_reader.Next(&id, &name, &facts)) {
      if (m_met.count(id) != 0) continue;
      names::ShownNameOf(name.data(), name.size(), &shown);
      extra.push_back(readmsg::ExtraEntry(shown));
    }
  } catch (const sqlite::Error& error) {
    throw m_db.ErrorOf(error);
  }
  std::vector<std::string> lines;
  // Taken only after the loop, because reading the table can still add lines through the callback.
  // The swap leaves m_malformed empty, and the malformed rows come ahead of the extra entries in
  // the result.
  lines.swap(m_malformed);
  lines.insert(lines.end(), extra.begin(), extra.end());
  return lines;
}

}  // namespace blobloader
