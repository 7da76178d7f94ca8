/*
 * Turns a listed entry into its slot's first state, so that only files not examined with their
 * listing go on to ReadSlot, and later ties an examined item to its directory.
 */
#include "engine/tree/feed_slot.h"

namespace blobloader {

void FillFromEntry(FeedSlot* slot) {
  slot->reserved = 0;
  const WalkEntry& entry = slot->entry;
  FeedItem& item = slot->item;
  if (entry.kind == WalkEntry::kFile && entry.examined) {
    // Its status came with its listing: complete as listed (statOnly).
    item.data.clear();
    item.kind = entry.error != 0 ? FeedItem::kUnreadableFile : FeedItem::kExamined;
    item.error = entry.error;
    SetStatus(&item, entry.status);
    // After an error mode, uid and gid are still copied, but hasOwner stays false.
    item.hasOwner = entry.error == 0;
    item.mode = entry.mode;
    item.uid = entry.uid;
    item.gid = entry.gid;
    slot->state = FeedSlot::kReady;
    return;
  }
  // The item is left as recycled; ReadSlot works on it later.
  if (entry.kind == WalkEntry::kFile) {
    slot->state = FeedSlot::kToRead;
    return;
  }
  item.data.clear();
  switch (entry.kind) {
    case WalkEntry::kUnlistableDir: item.kind = FeedItem::kUnlistableDir; break;
    case WalkEntry::kExcluded: item.kind = FeedItem::kExcluded; break;
    case WalkEntry::kExcludedDir: item.kind = FeedItem::kExcludedDir; break;
    case WalkEntry::kDirectory: item.kind = FeedItem::kDirectory; break;
    case WalkEntry::kLink: item.kind = FeedItem::kLink; break;
    case WalkEntry::kBadEntry:
    // Both kFile paths returned above, so this label only completes the switch.
    case WalkEntry::kFile: item.kind = FeedItem::kBadEntry; break;
  }
  item.error = entry.error;
  if (entry.kind == WalkEntry::kDirectory && entry.examined) {
    SetStatus(&item, entry.status);
    item.hasOwner = true;
    item.mode = entry.mode;
    item.uid = entry.uid;
    item.gid = entry.gid;
  }
  slot->state = FeedSlot::kReady;
}

void KeepDirOfExamined(FeedItem* item, const DirPtr& dir, std::size_t nameOffset) {
  // NextInline calls this whatever became of the slot, before ReleaseDir drops the slot's own
  // reference, so the kind must decide.
  if (item->kind != FeedItem::kExamined) return;
  item->dir = dir;
  item->nameOffset = nameOffset;
}

}  // namespace blobloader
