// FeedSlot: one listed entry of a FileFeed on its way to the consumer, and
// the steps that make its item, whichever thread takes them: the walker
// gives a slot its first state (FillFromEntry), a reader (or the consumer,
// without read-ahead) reads the file (ReadSlot), and the consumer keeps the
// directory of an examined file (KeepDirOfExamined). With read-ahead the
// slot's state travels with its sequence number in one atomic word
// (PackSeqState, StateOf), which is how a reader claims exactly one entry.
//
// Thread-safety: one thread at a time works on a slot; the hand-offs between
// threads (seqState, waitsForBudget) are the feed's. The functions keep no
// state of their own.
#ifndef BLOBLOADER_ENGINE_FEED_SLOT_H_
#define BLOBLOADER_ENGINE_FEED_SLOT_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/base/posix_io.h"
#include "engine/tree/dir_walker.h"
#include "engine/tree/file_reader.h"

namespace blobloader {

// Aligned so that neighbouring slots, worked on by different threads, share
// no cache line.
struct alignas(64) FeedSlot {
  enum State {
    kToRead,   // a regular file (by its listing): open and read it
    kReading,  // a reader works on it
    kReady,    // item complete
    kSkip,     // turned out not to be a regular file: no item
    kLarge,    // too large to read ahead: the consumer opens it
  };
  State state = kReady;  // as the walker filled it (and the inline mode)
  // With read-ahead: the entry's sequence number times 8 plus its State, so
  // that a reader can claim exactly this entry with one compare-exchange.
  std::atomic<std::uint64_t> seqState{0};
  // The entry as listed; its directory is held while the state is kToRead
  // to kLarge. Its path moves into the item when the item is handed out.
  WalkEntry entry;
  FeedItem item;
  std::size_t reserved = 0;  // bytes of memory in flight counted for item
  // Its reader waits for room in the budget of memory in flight (it may go
  // on, whatever the budget, once the slot is the consumer's next).
  std::atomic<bool> waitsForBudget{false};

  void ReleaseDir() { entry.dir.reset(); }
};

// Gives a freshly listed slot its first state: a file to read, or an error
// item that is complete as listed. REQUIRES: slot->item recycled.
void FillFromEntry(FeedSlot* slot);

// Opens the regular file of slot (kToRead) relative to its directory (dirFd:
// the directory's descriptor in the calling thread's table) and,
// unless it is larger than threshold, reads it whole into slot->item (see
// ReadStable). Returns the slot's next state: kReady (item kFile,
// kUnreadableFile or kChangedFile), kSkip or kLarge; the caller stores it.
// reserve(bytes) is called once the size is known and may block; when it
// returns false the read is abandoned (kSkip).
// With statOnly the file is not opened: kReady with a kExamined (or
// kUnreadableFile) item, or kSkip.
template <typename Reserve>
FeedSlot::State ReadSlot(FeedSlot* slot, int dirFd, std::size_t threshold, bool statOnly,
                         BufferPool* pool, Reserve reserve) {
  if (statOnly) {
    return ExamineEntry(&slot->item, dirFd, slot->entry.name())
               ? FeedSlot::kReady
               : FeedSlot::kSkip;
  }
  UniqueFd fd;
  FileStamp stamp;
  switch (OpenToRead(&slot->item, dirFd, slot->entry.name(), threshold, &fd, &stamp)) {
    case OpenOutcome::kUnreadable: return FeedSlot::kReady;
    case OpenOutcome::kNotRegular: return FeedSlot::kSkip;
    case OpenOutcome::kLarge: return FeedSlot::kLarge;
    case OpenOutcome::kOpened: break;
  }
  if (!reserve(static_cast<std::size_t>(stamp.size))) return FeedSlot::kSkip;
  return ReadStable(&slot->item, fd.get(), stamp, threshold, pool) == ReadOutcome::kDone
             ? FeedSlot::kReady
             : FeedSlot::kLarge;
}

// A kExamined item keeps its directory, so that the consumer can read it.
void KeepDirOfExamined(FeedItem* item, const DirPtr& dir, std::size_t nameOffset);

// The atomic word of a slot with read-ahead: its entry's sequence number and
// its state.
constexpr std::uint64_t PackSeqState(std::uint64_t seq, FeedSlot::State state) {
  return seq << 3 | static_cast<std::uint64_t>(state);
}
inline FeedSlot::State StateOf(std::uint64_t seqState) {
  return static_cast<FeedSlot::State>(seqState & 7);
}

}  // namespace blobloader

#endif  // BLOBLOADER_ENGINE_FEED_SLOT_H_
