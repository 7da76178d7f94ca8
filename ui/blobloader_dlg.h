// CBlobloaderDlg: the program's one window, a resizable dialog with the help
// text, the source directory and database fields with their "..." browsers,
// the optional field of what to leave out (exclude_field.h) with the check
// box "Keep modes, times and links" (import --metadata), "go", "stop",
// the log pane and the progress area (a bar, a line of status text under it
// and "Show contents" once a run left rows). "go" starts an import through
// the import session, whose events arrive here as log lines; "stop" cancels
// it. A database that keeps the status of its files may be updated in place
// instead of replaced (the engine's update, as the CLI's "update" runs it).
//
// States: idle, the fields, "..." and "go" are enabled ("go" only while both
// path fields hold a path) and "stop" is disabled; running, only "stop" (and the
// log) is enabled; stopping (from "stop" until the worker has left the job
// and the job's database is closed, so other programs can open it) and
// looking at an existing database file before "go" asks to replace it, none
// of them. "go" is the default button: Enter in any field starts an import,
// and each chooser gives the focus back to its field.
//
// While a run goes, a timer shows its progress a few times per second from
// the job's counters; the tree is counted on a thread of its own meanwhile,
// for a percentage by bytes and the time left.
// Ctrl+I, "Show contents" and the context menus (the dialog's and the log's)
// open the database's Contents window when idle, Ctrl+O any database's
// (contents_entry.h); a Ctrl+I that cannot act says why in the status text.
// The caption shows the run's state ("42 % - Blobloader", "Done - ..."), and
// a run that ends while the window is not active asks for attention.
// A path the import rejects marks its field (error colour, a tooltip in plain
// words) and the status text says it; the log keeps its texts. A wrong text
// in the leave-out field is marked the same way as it is typed, and "go"
// does not start with it.
//
// The worker thread reaches the dialog only through OnPosted, which posts a
// wake-up event; its handler pumps the session's UI queue on the GUI thread.
// Closing the dialog (close box, Escape) during a run asks first; closing
// stops a running import and waits for its worker thread, so the database is
// closed with its completed batches and no slot reaches a destroyed dialog.
//
// Thread-safety: GUI thread only, except OnPosted (any thread).
#ifndef BLOBLOADER_UI_BLOBLOADER_DLG_H_
#define BLOBLOADER_UI_BLOBLOADER_DLG_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>

#include <QDialog>
#include <QIcon>
#include <QPalette>
#include <QString>
#include <QTimer>

#include "scheduler/import_session.h"
#include "engine/import/run_options.h"
#include "ui/anchor_resizer.h"
#include "ui/background_count.h"
#include "ui/confirm.h"
#include "ui/dialog_template.h"
#include "ui/exclude_field.h"

class QAction;
class QEvent;
class QKeyEvent;
class QLabel;
class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace blobloader {

class CElidedLabel;

// The help text and the two labels, as the dialog shows them ("\r\n" breaks lines).
extern const char kHelpText[];
extern const char kImportPathLabel[];
extern const char kDbPathLabel[];
// The settings key of the dialog's geometry (window_geometry.h).
extern const char kDialogGeometryKey[];

class CBlobloaderDlg : public QDialog {
  Q_OBJECT

 public:
  // Builds the controls from the template, connects them and initialises the
  // texts and the layout. Starts no thread. REQUIRES: a QApplication exists.
  explicit CBlobloaderDlg(QWidget* parent = nullptr);
  // Ends the import session (waits for a running import to stop).
  ~CBlobloaderDlg() override;

  // Fills the two path fields (from the command line or the last import).
  void SetPaths(const QString& source, const QString& database);
  // Fills the leave-out field (from the last import); a wrong text is marked.
  void SetExcludeText(const QString& text);

  // "...": lets the user choose the source directory; cancel changes nothing.
  void OnBnClickedBrowseImport();
  // "...": lets the user choose the database file; cancel changes nothing.
  void OnBnClickedBrowseDb();
  // "go": with a wrong leave-out text, marks that field, says so in the
  // status text and starts nothing. Otherwise makes both paths absolute
  // (ResolveTypedPath) and shows them in the fields. Paths that the import
  // would reject start it at once (it says why; nothing is asked and the
  // fields are not remembered). When the database file exists, counts its
  // rows on a thread of its own (the controls are disabled meanwhile) and
  // asks before replacing them (or offers to update them); then replaces
  // the log with the start text, remembers the fields and starts an import
  // (or update) of the paths that leaves out what the field's globs match.
  // Does nothing unless idle, or with a path field empty.
  void OnBnClickedGo();
  // "stop": cancels the running import, gives up its pending events and
  // appends the cancel text; the dialog is stopping until the job has ended
  // and its database is closed. Shows the wait cursor meanwhile. Does nothing
  // when no import runs.
  void OnBnClickedStop();

  // Appends text to the log ("\r\n" as a line break; a text without one
  // continues the line) and brings the last line into view.
  void AppendLog(const std::string& text);
  // Appends the line of a code event (nothing for 0); a rejection or failure
  // also marks its field and says so in the status text; the end of the run
  // (-1) makes the dialog idle again.
  void OnStatus(int status);
  // Wake-up from the worker thread: posts an event whose handler pumps the
  // session on the GUI thread. Thread-safe; cheap.
  void OnPosted();

  // While an import runs, asks whether to stop it and close; on No the
  // dialog stays open. Otherwise ends the session (stop, wait for the worker
  // threads, close the job's database), then closes the dialog with result r.
  void done(int r) override;

  const CImportSession& Session() const { return m_session; }
  // True from "stop" until the stopped job has been released.
  bool IsStopping() const { return m_stopping; }
  const CAnchorResizer& Resizer() const { return m_resizer; }

 protected:
  bool event(QEvent* event) override;
  // Enter while "go" cannot start says why in the status text (an idle
  // dialog with a path field empty); otherwise the dialog's own handling.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void CreateControls(const DialogBaseUnits& units);
  void ConnectControls();
  void InitDialog();
  void SetupLayout();
  // Gives each control's panel the least size its contents need (whole
  // labels, three log lines, ...); the dialog's minimum follows from them.
  void SetControlNeeds();
  // Enables and disables the controls for the current state.
  void UpdateControls();
  // A path field's text changed: its mark goes, "go" may change.
  void OnFieldChanged(QLineEdit* field);
  // Reads the leave-out field; marks it when its text is wrong, takes the
  // mark away otherwise. Returns what it read.
  ExcludeText CheckExcludeField();
  // Marks field as wrong: error colour and problem as its tooltip.
  void MarkField(QLineEdit* field, const QString& problem);
  // Takes the mark away: the field's own colours and tooltip (the syntax, for
  // the leave-out field; none for a path field).
  void ClearFieldMark(QLineEdit* field);
  void SetStatusText(const QString& text);
  // The idle progress area: an empty bar and status, no "Show contents",
  // the plain caption.
  void ResetProgressArea();
  // The caption with the run's state first ("42 % - Blobloader").
  void SetTitleState(const QString& state);
  // Where a chooser for field opens: the field's path made absolute (for an
  // empty database field, the source's).
  std::string ChooserStart(const QLineEdit* field) const;
  // No import runs, none is stopping, no database is being looked at.
  bool IsIdle() const;
  // The rows of the existing database file are counted: asks before
  // replacing them (a database that keeps the status of its files may be
  // updated instead), then starts the run (or leaves the dialog idle).
  void FinishReplaceCheck();
  // Replaces the log with the start text, remembers the fields (when
  // rememberFields: the paths passed the checks) and starts an import, or an
  // update, of the paths with the leave-out globs, with the tree count (by
  // the same globs) and the progress timer. REQUIRES: the leave-out text is
  // right.
  void StartImport(RunMode mode, bool rememberFields);
  // The timer: shows the running import's progress, or, while stopping,
  // looks whether the stopped job has ended.
  void OnTick();
  void ShowProgress();
  // Once the stopped job has ended, lets go of it on a thread of its own
  // (its destructor closes the database); once that is done, makes the
  // dialog idle and returns true. Returns false until then.
  bool ReleaseStoppedJob();
  // The run has ended (its -1): the final figures, the bar, idle again.
  void OnRunEnded();
  // Handler of the wake-up (pump) event: drains the session's UI queue (Pump).
  void OnPumpEvent();
  // Stops a running import, waits for its thread and releases the job.
  void EndSession();

  QIcon m_icon;
  std::atomic<bool> m_pumpEventPending{false};
  // Holds the latest job (m_import), the UI queue (m_uiService) with its work
  // guard (m_uiWork) and the scheduler (m_scheduler).
  CImportSession m_session;
  QPlainTextEdit* m_editHelp = nullptr;
  QLabel* m_labelImportPath = nullptr;
  QLineEdit* m_editImportPath = nullptr;
  QPushButton* m_btnBrowseImport = nullptr;
  QLabel* m_labelDbPath = nullptr;
  QLineEdit* m_editDbPath = nullptr;
  QPushButton* m_btnBrowseDb = nullptr;
  QLabel* m_labelExclude = nullptr;
  QLineEdit* m_editExclude = nullptr;
  QCheckBox* m_checkMetadata = nullptr;  // "Keep modes, times and links": import --metadata
  QPlainTextEdit* m_editLog = nullptr;
  QPushButton* m_btnGo = nullptr;
  QPushButton* m_btnStop = nullptr;
  QProgressBar* m_progress = nullptr;
  CElidedLabel* m_statusText = nullptr;
  QPushButton* m_btnShowContents = nullptr;
  QAction* m_contentsAction = nullptr;
  // The latest text event of the run (the reason a failure's code gives).
  std::string m_lastMessage;
  // The fields' own palette, to take an error mark away again.
  QPalette m_fieldPalette;
  // The latest run was rejected or failed (its field is marked).
  bool m_runFailed = false;
  // The run left another program's database untouched: asked at its end.
  bool m_foreignRefused = false;
  // The next StartImport may replace such a database (the user said Yes).
  bool m_replaceForeign = false;
  bool m_stopping = false;
  // "stop" had the keyboard when it was disabled: the first field gets it
  // once the fields are enabled again.
  bool m_focusBackToFields = false;
  // "go" is counting the rows of the existing database file (m_storedRows).
  bool m_checking = false;
  std::future<StoredDatabase> m_storedRows;
  // The release of a stopped job, and the rows its database keeps.
  std::future<void> m_release;
  std::int64_t m_rowsKept = 0;
  std::chrono::steady_clock::time_point m_started;
  QTimer m_tick;
  CBackgroundCount m_treeCount;
  CAnchorResizer m_resizer;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_BLOBLOADER_DLG_H_
