// CContentsWindow: a look inside a database. The rows in a table (name and
// size, sortable, read lazily by ContentsModel), a filter field (part of a
// name, or a shell pattern), the row count and total size, a preview of the
// selected row (text, picture or hex), and three operations on a worker
// thread with a progress bar and "Stop": "Extract selected..." and "Extract
// all..." into a chosen folder (the engine's extract, with its safe-path
// rules: existing files are kept and named), and "Check against folder..."
// (the engine's verify), whose differences fill the list under the table.
//
// States: idle, everything is enabled but "Stop" ("Extract selected" only
// with a selection); while an operation runs, only "Stop" (and reading the
// table) is. Closing the window stops a running operation and waits for it.
// With a filter, "Extract all" becomes "Extract the N rows shown". A stopped
// operation leaves the bar where the work stopped.
//
// Keys: Escape stops what runs or else closes the window, Ctrl+W closes it,
// Ctrl+O opens another database in it; a key that cannot act now says why
// in the status text. The window opens no larger than the screen's free
// area and remembers its geometry (QSettings, "contents/geometry").
//
// Thread-safety: GUI thread only.
#ifndef BLOBLOADER_UI_CONTENTS_WINDOW_H_
#define BLOBLOADER_UI_CONTENTS_WINDOW_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "ui/contents_model.h"
#include "ui/read_worker.h"

class QCheckBox;
class QEvent;
class QKeyEvent;
class QLabel;
class QLayout;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QTableView;

namespace blobloader {

struct RowPreview;

class CContentsWindow : public QWidget {
  Q_OBJECT

 public:
  explicit CContentsWindow(QWidget* parent = nullptr);
  // Stops a running operation and waits for its thread; never throws.
  ~CContentsWindow() override;

  // Shows the database at path, the table focused on its first row (also
  // selected and previewed). Returns false (the status text and the list
  // say why) when it cannot be read.
  bool OpenDatabase(const QString& path);
  // Starts extracting the selected rows, or all rows that pass the filter
  // (every row without one), into folder; checking the database against the
  // tree at folder. Inert while an operation runs.
  void ExtractSelectedTo(const QString& folder);
  void ExtractAllTo(const QString& folder);
  void CheckAgainst(const QString& folder);
  bool Busy() const { return m_worker.Running(); }
  ContentsModel* model() const { return m_model; }

  // The name pattern that selects exactly the shown name (glob characters
  // escaped), for the extract's name selection.
  static std::string LiteralPattern(const std::string& shownName);

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  // The Alt key of a disabled button (which Qt passes by) says why it is
  // disabled.
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Why button cannot be pressed now, for the status text ("" when it can).
  QString WhyDisabled(const QPushButton* button) const;
  // The parts of the window, built by the constructor in this order.
  QLayout* CreateFilterRow();
  QWidget* CreateTable();
  QWidget* CreatePreview();
  QLayout* CreateButtonRow();
  QLayout* CreateProgressRow();
  void CreateActions();
  void ConnectSignals();
  // Size and place: the remembered geometry, or a default size, inside the
  // screen's free area.
  void PlaceOnScreen();
  void OnOpenOther();
  void OnExtractSelected();
  void OnExtractAll();
  void OnCheckFolder();
  void OnStop();
  void OnEscape();
  void OnFilterEdited();
  void OnCurrentRowChanged();
  void OnTick();
  void UpdateTotals();
  void UpdateControls();
  void ShowPreview(const RowPreview& preview);
  // No row is current: the preview says so.
  void ClearPreview(const QString& why);
  // The picture scaled to fit the pane (or 1:1 when asked); the hex dump's
  // font sized so that its 16 bytes a line fit the pane's width.
  void FitPreview();
  // The filtered rows are in place: the first row current, or no preview.
  void OnIndexReady();
  // Runs the extract of patterns (none: every row) into folder, of about
  // expectBytes bytes (0: unknown).
  void StartExtract(const QString& folder, const std::vector<std::string>& patterns,
                    std::uint64_t expectBytes);
  // What an operation leaves for the window: the lines it named (skips,
  // differences) and its summary. Written by the worker thread, read after
  // it was joined.
  struct Outcome {
    std::vector<std::string> lines;
    QString summary;
    bool cancelled = false;
  };
  using Note = std::function<void(const std::string&)>;
  // One operation on the worker thread: runs on its own connection to the
  // database, names lines through note, returns its summary; may throw
  // ReadError (its message becomes the summary).
  using Operation = std::function<QString(ArchiveDb& db, const Note& note,
                                          ReadProgress* progress, const CancelToken& cancel)>;
  // Starts operation as name ("Extracting"), of about expectBytes bytes
  // (0: unknown), with the progress area and "Stop".
  void RunOperation(const QString& name, std::uint64_t expectBytes, const Operation& operation);
  // Adds the outcome's lines to the list and shows its summary.
  void FinishOperation(const Outcome& outcome);
  QString AskFolder(const QString& caption);

  ContentsModel* m_model = nullptr;
  QLineEdit* m_filter = nullptr;
  QLabel* m_totals = nullptr;
  QTableView* m_table = nullptr;
  QStackedWidget* m_preview = nullptr;
  QPlainTextEdit* m_previewText = nullptr;
  QScrollArea* m_previewImageArea = nullptr;
  QLabel* m_previewImage = nullptr;
  QCheckBox* m_actualSize = nullptr;
  QImage m_image;        // the picture previewed, unscaled
  QByteArray m_hexBytes;  // the bytes of the hex dump shown
  QPushButton* m_btnExtractSelected = nullptr;
  QPushButton* m_btnExtractAll = nullptr;
  QPushButton* m_btnCheck = nullptr;
  QPushButton* m_btnStop = nullptr;
  QProgressBar* m_progress = nullptr;
  QLabel* m_status = nullptr;
  QListWidget* m_messages = nullptr;
  QTimer m_filterDelay;
  QTimer m_tick;

  ReadWorker m_worker;
  std::uint64_t m_expectBytes = 0;
  QString m_operation;  // "Extracting" or "Checking", for the status text
};

}  // namespace blobloader

#endif  // BLOBLOADER_UI_CONTENTS_WINDOW_H_
