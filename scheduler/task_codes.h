// The codes the scheduler itself raises on a SigStatus chain, next to the
// codes of the tasks it runs. A task's own codes must leave -1 free; a front
// end that runs the import checks that its codes and these agree (see
// import_session.cpp).
//
// Thread-safety: constants; any thread.
#ifndef BLOBLOADER_SCHEDULER_TASK_CODES_H_
#define BLOBLOADER_SCHEDULER_TASK_CODES_H_

namespace blobloader {

// Raised after each task that ran to its end (returned or failed).
constexpr int kTaskEnded = -1;
// Raised when a task ended by an unexpected exception, after a text event.
constexpr int kTaskFailed = -5;

}  // namespace blobloader

#endif  // BLOBLOADER_SCHEDULER_TASK_CODES_H_
