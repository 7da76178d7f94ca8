// CBlobloaderDlg: the program's one window, a resizable dialog with the help
// text, the source directory and database fields with their "..." browsers,
// "go", "stop" and the log pane. "go" starts an import through the import
// session, whose events arrive here as log lines; "stop" cancels it.
//
// The worker thread reaches the dialog only through OnPosted, which posts a
// wake-up event; its handler pumps the session's UI queue on the GUI thread.
// Closing the dialog (close box, Escape, Enter in a path field) stops a
// running import and waits for its worker thread, so the database is closed
// with its completed batches and no slot reaches a destroyed dialog.
//
// Thread-safety: GUI thread only, except OnPosted (any thread).
#ifndef BLOBLOADER_UI_BLOBLOADER_DLG_H_
#define BLOBLOADER_UI_BLOBLOADER_DLG_H_

#include <atomic>
#include <string>

#include <QDialog>
#include <QIcon>

#include "scheduler/import_session.h"
#include "ui/anchor_resizer.h"
#include "ui/dialog_template.h"

class QEvent;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace blobloader {

// The help text and the two labels, as the dialog shows them ("\r\n" breaks lines).
extern const char kHelpText[];
extern const char kImportPathLabel[];
extern const char kDbPathLabel[];

class CBlobloaderDlg : public QDialog {
  Q_OBJECT

 public:
  // Builds the controls from the template, connects them and initialises the
  // texts and the layout. Starts no thread. REQUIRES: a QApplication exists.
  explicit CBlobloaderDlg(QWidget* parent = nullptr);
  // Ends the import session (waits for a running import to stop).
  ~CBlobloaderDlg() override;

  // "...": lets the user choose the source directory; cancel changes nothing.
  void OnBnClickedBrowseImport();
  // "...": lets the user choose the database file; cancel changes nothing.
  void OnBnClickedBrowseDb();
  // "go": replaces the log with the start text and starts an import of the
  // two fields' texts as typed (untrimmed, unchecked).
  void OnBnClickedGo();
  // "stop": cancels the running import (if any), gives up its pending events
  // and appends the cancel text. Shows the wait cursor meanwhile.
  void OnBnClickedStop();

  // Appends text to the log ("\r\n" as a line break; a text without one
  // continues the line) and brings the last line into view.
  void AppendLog(const std::string& text);
  // Appends the line of a code event (nothing for 0).
  void OnStatus(int status);
  // Wake-up from the worker thread: posts an event whose handler pumps the
  // session on the GUI thread. Thread-safe; cheap.
  void OnPosted();

  // Ends the session (stop, wait for the worker threads, close the job's
  // database), then closes the dialog with result r.
  void done(int r) override;

  const CImportSession& Session() const { return m_session; }
  const CAnchorResizer& Resizer() const { return m_resizer; }

 protected:
  bool event(QEvent* event) override;

 private:
  void CreateControls(const DialogBaseUnits& units);
  void ConnectControls();
  void InitDialog();
  void SetupLayout();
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
  QPlainTextEdit* m_editLog = nullptr;
  QPushButton* m_btnGo = nullptr;
  QPushButton* m_btnStop = nullptr;
  CAnchorResizer m_resizer;
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_BLOBLOADER_DLG_H_
