#include "ui/blobloader_dlg.h"

#include <algorithm>
#include <cstdint>
#include <future>
#include <optional>

#include <QAction>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QPoint>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QString>
#include <QStringList>
#include <QTextCursor>
#include <QTextDocument>

#include "engine/names/messages.h"
#include "engine/import/result.h"
#include "engine/import/run_options.h"
#include "engine/import/stored_rows.h"
#include "frontend/log_text.h"
#include "frontend/number_text.h"
#include "frontend/progress_text.h"
#include "ui/app_icon.h"
#include "ui/browse.h"
#include "ui/confirm.h"
#include "ui/contents_entry.h"
#include "ui/elided_label.h"
#include "ui/last_paths.h"
#include "ui/field_marks.h"
#include "ui/path_field.h"
#include "ui/progress_status.h"
#include "ui/window_geometry.h"

namespace blobloader {

const char kHelpText[] =
    "set the path to import, then set the path to the sqlite3 database file  \r\n"
    "all files in the selected directory and \r\n"
    "all files in all sub-directory will be imported into the SQLite database";
const char kImportPathLabel[] = "Path to import.  *ex: /home/me/ProjectGutenberg/XmlRdl/";
const char kDbPathLabel[] =
    "Path to sqlite3 database file.  *ex: /home/me/ProjectGutenberg/ImportDb.sqlite3";
const char kDialogGeometryKey[] = "dialog/geometry";

namespace {

// How often the progress area is redrawn during a run, and how often a
// stopped run is looked at until it has ended.
constexpr int kProgressTickMs = 250;
constexpr int kStoppingTickMs = 50;
// How often "go" looks whether the rows of an existing database are counted.
constexpr int kCheckingTickMs = 20;

// The least number of log lines that stay visible however small the dialog.
constexpr int kLeastLogLines = 3;
// The least width of a path field, in average characters.
constexpr int kLeastPathChars = 20;

// The bar's range once the size of the work is known.
constexpr int kBarMax = 1000;

// The text of a log event as the status and a tooltip show it: one line,
// without the line break and blanks at its end.
QString LoggedReason(const std::string& text) {
  QString reason = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
  reason.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  return reason.trimmed();
}

// The wake-up event that the worker thread posts to the dialog; handling it
// pumps the session.
QEvent::Type PumpEventType() {
  static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

// A narrow text as the log pane shows it: "\r\n" becomes one line break.
QString ForDisplay(const std::string& text) {
  QString display = QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size()));
  display.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  return display;
}

std::string FieldText(const QLineEdit* field) { return field->text().toLocal8Bit().toStdString(); }

// Shows the wait cursor for the lifetime of the object.
class CWaitCursor {
 public:
  CWaitCursor() { QApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); }
  ~CWaitCursor() { QApplication::restoreOverrideCursor(); }
  CWaitCursor(const CWaitCursor&) = delete;
  CWaitCursor& operator=(const CWaitCursor&) = delete;
};

template <typename Widget>
Widget* ControlOf(QWidget* dialog, int id) {
  const ControlTemplate* control = FindControlTemplate(id);
  return control == nullptr ? nullptr
                            : dialog->findChild<Widget*>(QString::fromLatin1(control->name),
                                                         Qt::FindDirectChildrenOnly);
}

}  // namespace

CBlobloaderDlg::CBlobloaderDlg(QWidget* parent)
    : QDialog(parent),
      m_icon(AppIcon()),
      m_session(CImportSession::Slots{[this](const std::string& text) {
                                        m_lastMessage = text;
                                        AppendLog(text);
                                      },
                                      [this](int status) { OnStatus(status); },
                                      [this]() { OnPosted(); }}) {
  // A top-level window of its own, resizable, with minimise and maximise boxes.
  setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromLatin1(kDialogCaption));
  setWindowIcon(m_icon);
  setSizeGripEnabled(false);
  const DialogBaseUnits units = BaseUnitsOf(font());
  resize(DialogUnitsToPixels(kDialogSizeDu, units));
  CreateControls(units);
  ConnectControls();
  InitDialog();
}

CBlobloaderDlg::~CBlobloaderDlg() { EndSession(); }

void CBlobloaderDlg::CreateControls(const DialogBaseUnits& units) {
  QWidget* previousTabStop = nullptr;
  for (std::size_t i = 0; i < kMainDialogControlCount; ++i) {
    const ControlTemplate& control = kMainDialogControls[i];
    QWidget* widget = CreateTemplateControl(control, units, this);
    if ((control.style & kStyleTabStop) != 0) {
      if (previousTabStop != nullptr) QWidget::setTabOrder(previousTabStop, widget);
      previousTabStop = widget;
    }
  }
  m_editHelp = ControlOf<QPlainTextEdit>(this, IDC_EDIT_HELP);
  m_labelImportPath = ControlOf<QLabel>(this, IDC_LABEL_IMPORT_PATH);
  m_editImportPath = ControlOf<QLineEdit>(this, IDC_EDIT_IMPORT_PATH);
  m_btnBrowseImport = ControlOf<QPushButton>(this, IDC_BROWSE_IMPORT);
  m_labelDbPath = ControlOf<QLabel>(this, IDC_LABEL_DB_PATH);
  m_editDbPath = ControlOf<QLineEdit>(this, IDC_EDIT_DB_PATH);
  m_btnBrowseDb = ControlOf<QPushButton>(this, IDC_BROWSE_DB);
  m_labelExclude = ControlOf<QLabel>(this, IDC_LABEL_EXCLUDE);
  m_editExclude = ControlOf<QLineEdit>(this, IDC_EDIT_EXCLUDE);
  m_checkMetadata = ControlOf<QCheckBox>(this, IDC_CHECK_METADATA);
  m_editLog = ControlOf<QPlainTextEdit>(this, IDC_EDIT_LOG);
  m_btnGo = ControlOf<QPushButton>(this, IDC_GO);
  m_btnStop = ControlOf<QPushButton>(this, IDC_STOP);
  m_progress = ControlOf<QProgressBar>(this, IDC_PROGRESS);
  m_statusText = ControlOf<CElidedLabel>(this, IDC_STATUS_TEXT);
  m_btnShowContents = ControlOf<QPushButton>(this, IDC_SHOW_CONTENTS);
  m_btnShowContents->setVisible(false);
  // Enter in a field is "go", never the button that had the focus last.
  m_btnShowContents->setAutoDefault(false);
  // "stop" has the keyboard while a run goes (Space presses it); a repeat
  // of the Enter that started the run must not stop it.
  m_btnStop->setAutoDefault(false);
  m_fieldPalette = m_editImportPath->palette();
  // Folders and files dragged from a file manager fill the fields; what
  // cannot be a database is marked at once.
  new CPathDropFilter(m_editImportPath);
  new CPathDropFilter(m_editDbPath, [this](const QString& path) {
    const QString problem = DroppedDatabaseProblem(path);
    if (!problem.isEmpty()) MarkField(m_editDbPath, problem);
  });
}

void CBlobloaderDlg::ConnectControls() {
  connect(m_btnBrowseImport, &QPushButton::clicked, this,
          &CBlobloaderDlg::OnBnClickedBrowseImport);
  connect(m_btnBrowseDb, &QPushButton::clicked, this, &CBlobloaderDlg::OnBnClickedBrowseDb);
  connect(m_btnGo, &QPushButton::clicked, this, &CBlobloaderDlg::OnBnClickedGo);
  connect(m_btnStop, &QPushButton::clicked, this, &CBlobloaderDlg::OnBnClickedStop);
  connect(m_editImportPath, &QLineEdit::textChanged, this,
          [this]() { OnFieldChanged(m_editImportPath); });
  connect(m_editDbPath, &QLineEdit::textChanged, this,
          [this]() { OnFieldChanged(m_editDbPath); });
  connect(m_editExclude, &QLineEdit::textChanged, this, [this]() { CheckExcludeField(); });
  connect(&m_tick, &QTimer::timeout, this, &CBlobloaderDlg::OnTick);
  AddContentsEntries(
      this, [this]() { return m_editDbPath->text().trimmed(); }, [this]() { return IsIdle(); },
      [this](const QString& why) { SetStatusText(why); });
  m_contentsAction = findChild<QAction*>(QStringLiteral("contentsAction"));
  connect(m_btnShowContents, &QPushButton::clicked, m_contentsAction, &QAction::trigger);
  // The log's own menu (copy, select all) with the way to the contents.
  m_editLog->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(m_editLog, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    QMenu* menu = m_editLog->createStandardContextMenu(at);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addSeparator();
    menu->addAction(m_contentsAction);
    menu->popup(m_editLog->viewport()->mapToGlobal(at));
  });
}

void CBlobloaderDlg::InitDialog() {
  m_editHelp->setPlainText(ForDisplay(kHelpText));
  m_labelImportPath->setText(QString::fromLocal8Bit(kImportPathLabel));
  m_labelDbPath->setText(QString::fromLocal8Bit(kDbPathLabel));
  m_labelExclude->setText(QString::fromLatin1(kExcludeLabel));
  m_editExclude->setPlaceholderText(QString::fromLatin1(kExcludePlaceholder));
  m_editExclude->setToolTip(QString::fromLatin1(kExcludeHelp));
  m_editImportPath->setAccessibleName(QStringLiteral("Path to import"));
  m_editDbPath->setAccessibleName(QStringLiteral("Path to sqlite3 database file"));
  m_editExclude->setAccessibleName(QStringLiteral("Files and folders to leave out"));
  m_progress->setAccessibleName(QStringLiteral("Import progress"));
  m_statusText->setAccessibleName(QStringLiteral("Status"));
  SetupLayout();
  UpdateControls();
}

void CBlobloaderDlg::SetPaths(const QString& source, const QString& database) {
  m_editImportPath->setText(source);
  m_editDbPath->setText(database);
}

void CBlobloaderDlg::SetExcludeText(const QString& text) { m_editExclude->setText(text); }

void CBlobloaderDlg::SetupLayout() {
  m_resizer.HookWindow(this);
  m_resizer.SetControlAnchor(IDC_EDIT_HELP, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_LABEL_IMPORT_PATH, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_EDIT_IMPORT_PATH, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_BROWSE_IMPORT, kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_LABEL_DB_PATH, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_EDIT_DB_PATH, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_BROWSE_DB, kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_LABEL_EXCLUDE, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_EDIT_EXCLUDE, kAnchorLeft | kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_CHECK_METADATA, kAnchorTop | kAnchorRight);
  m_resizer.SetControlAnchor(IDC_EDIT_LOG,
                             kAnchorLeft | kAnchorTop | kAnchorRight | kAnchorBottom);
  m_resizer.SetControlAnchor(IDC_GO, kAnchorRight | kAnchorBottom);
  m_resizer.SetControlAnchor(IDC_STOP, kAnchorRight | kAnchorBottom);
  m_resizer.SetControlAnchor(IDC_PROGRESS, kAnchorLeft | kAnchorRight | kAnchorBottom);
  m_resizer.SetControlAnchor(IDC_STATUS_TEXT, kAnchorLeft | kAnchorRight | kAnchorBottom);
  m_resizer.SetControlAnchor(IDC_SHOW_CONTENTS, kAnchorRight | kAnchorBottom);
  SetControlNeeds();
  m_resizer.SetPanelMinimumSize("_root", m_resizer.MinimumClientSize());
  m_resizer.ShowResizeGrip(true);
  m_resizer.LayoutNow();
}

void CBlobloaderDlg::SetControlNeeds() {
  // Only the widths and heights that stretch matter; the other extent keeps
  // the default least size, which the template's sizes are above.
  const int keep = 10;
  const auto need = [this](int id, int width, int height) {
    m_resizer.SetPanelMinimumSize(std::to_string(id), QSize(width, height));
  };
  need(IDC_EDIT_HELP, TextPaneWidth(m_editHelp, m_editHelp->toPlainText()), keep);
  need(IDC_LABEL_IMPORT_PATH, m_labelImportPath->sizeHint().width(), keep);
  need(IDC_LABEL_DB_PATH, m_labelDbPath->sizeHint().width(), keep);
  need(IDC_LABEL_EXCLUDE, m_labelExclude->sizeHint().width(), keep);
  const int pathWidth = QFontMetrics(m_editImportPath->font()).averageCharWidth() * kLeastPathChars;
  need(IDC_EDIT_IMPORT_PATH, pathWidth, keep);
  need(IDC_EDIT_DB_PATH, pathWidth, keep);
  need(IDC_EDIT_EXCLUDE, pathWidth, keep);
  need(IDC_EDIT_LOG, pathWidth, TextPaneHeight(m_editLog, kLeastLogLines));
  need(IDC_STATUS_TEXT, m_statusText->minimumSizeHint().width(), keep);
}

void CBlobloaderDlg::UpdateControls() {
  const bool running = m_session.IsRunning();
  const bool idle = IsIdle();
  m_editImportPath->setEnabled(idle);
  m_btnBrowseImport->setEnabled(idle);
  m_editDbPath->setEnabled(idle);
  m_btnBrowseDb->setEnabled(idle);
  m_editExclude->setEnabled(idle);
  m_checkMetadata->setEnabled(idle);
  m_btnGo->setEnabled(idle && !m_editImportPath->text().isEmpty() &&
                      !m_editDbPath->text().isEmpty());
  // "stop" leaves the keyboard to the first field once the run is over
  // (where Enter is "go" again); a stopping run keeps the fields disabled
  // for a moment, so the focus moves when they are enabled.
  if (!running && m_btnStop->hasFocus()) m_focusBackToFields = true;
  m_btnStop->setEnabled(running);
  m_btnShowContents->setEnabled(idle);
  if (idle && m_focusBackToFields) {
    m_focusBackToFields = false;
    m_editImportPath->setFocus(Qt::OtherFocusReason);
  }
}

void CBlobloaderDlg::OnFieldChanged(QLineEdit* field) {
  ClearFieldMark(field);
  // What the progress area said was about the paths as they were.
  if (IsIdle()) ResetProgressArea();
  UpdateControls();
}

void CBlobloaderDlg::ResetProgressArea() {
  m_progress->setRange(0, kBarMax);
  m_progress->setValue(0);
  SetStatusText(QString());
  m_btnShowContents->setVisible(false);
  setWindowTitle(QString::fromLatin1(kDialogCaption));
}

void CBlobloaderDlg::SetTitleState(const QString& state) {
  setWindowTitle(state + QStringLiteral(" - ") + QString::fromLatin1(kDialogCaption));
}

ExcludeText CBlobloaderDlg::CheckExcludeField() {
  ExcludeText read = ParseExcludeText(m_editExclude->text());
  if (read.problem.isEmpty()) {
    ClearFieldMark(m_editExclude);
  } else {
    MarkField(m_editExclude, read.problem);
  }
  return read;
}

void CBlobloaderDlg::MarkField(QLineEdit* field, const QString& problem) {
  field->setPalette(ErrorPalette(m_fieldPalette));
  field->setToolTip(problem);
  field->setAccessibleDescription(problem);
}

void CBlobloaderDlg::ClearFieldMark(QLineEdit* field) {
  field->setPalette(m_fieldPalette);
  field->setToolTip(field == m_editExclude ? QString::fromLatin1(kExcludeHelp) : QString());
  field->setAccessibleDescription(QString());
}

void CBlobloaderDlg::SetStatusText(const QString& text) { m_statusText->SetFullText(text); }

void CBlobloaderDlg::OnBnClickedBrowseImport() {
  std::string result;
  const std::string start = ChooserStart(m_editImportPath);
  if (BrowseForFolder(result, start)) {
    m_editImportPath->setText(QString::fromLocal8Bit(result.c_str()));
  }
  // The field has the focus again, so that Enter is "go".
  m_editImportPath->setFocus(Qt::OtherFocusReason);
}

void CBlobloaderDlg::OnBnClickedBrowseDb() {
  std::string result;
  const std::string start = ChooserStart(m_editDbPath);
  if (BrowseForDatabaseFile(result, start)) {
    m_editDbPath->setText(QString::fromLocal8Bit(result.c_str()));
  }
  m_editDbPath->setFocus(Qt::OtherFocusReason);
}

std::string CBlobloaderDlg::ChooserStart(const QLineEdit* field) const {
  const QString typed = field->text();
  const QString start = typed.isEmpty() && field == m_editDbPath
                            // No database yet: next to the source folder.
                            ? m_editImportPath->text()
                            : typed;
  return ResolveTypedPath(start, QDir::homePath()).toLocal8Bit().toStdString();
}

void CBlobloaderDlg::OnBnClickedGo() {
  if (!IsIdle()) return;
  if (!CheckExcludeField().problem.isEmpty()) {
    SetStatusText(QStringLiteral("Not started: a pattern to leave out is wrong"));
    m_editExclude->setFocus(Qt::OtherFocusReason);
    return;
  }
  const QString home = QDir::homePath();
  const QString source = ResolveTypedPath(m_editImportPath->text(), home);
  const QString database = ResolveTypedPath(m_editDbPath->text(), home);
  if (source.isEmpty() || database.isEmpty()) return;
  // The user sees which paths are imported, before anything happens.
  m_editImportPath->setText(source);
  m_editDbPath->setText(database);
  // Paths the job would reject go to it at once: its log lines and the
  // field marks say why, and no question comes first. Only a run that
  // passes the checks keeps its paths for the next start.
  const std::string databasePath = database.toLocal8Bit().toStdString();
  const bool passes = PathsPassImportChecks(source.toLocal8Bit().toStdString(), databasePath);
  if (!passes || !QFileInfo::exists(database)) {
    StartImport(RunMode::kImport, passes);
    return;
  }
  // Counting the rows reads the whole table: off this thread.
  m_checking = true;
  m_storedRows = std::async(std::launch::async, [databasePath]() {
    return LookAtStoredDatabase(databasePath);
  });
  SetStatusText(QStringLiteral("Looking at the database file..."));
  UpdateControls();
  m_tick.start(kCheckingTickMs);
}

void CBlobloaderDlg::FinishReplaceCheck() {
  m_checking = false;
  m_tick.stop();
  const StoredDatabase stored = m_storedRows.get();
  UpdateControls();
  RunMode mode = RunMode::kImport;
  if (stored.rows > 0) {
    const ReplaceAnswer answer = stored.tracked ? AskUpdateOrReplace(this, stored.rows)
                                                : (AskYesNo(this, ReplaceDatabaseQuestion(stored.rows))
                                                       ? ReplaceAnswer::kReplace
                                                       : ReplaceAnswer::kCancel);
    if (answer == ReplaceAnswer::kCancel) {
      ResetProgressArea();
      return;
    }
    if (answer == ReplaceAnswer::kUpdate) mode = RunMode::kUpdate;
  }
  StartImport(mode, true);
}

void CBlobloaderDlg::StartImport(RunMode mode, bool rememberFields) {
  ClearFieldMark(m_editImportPath);
  ClearFieldMark(m_editDbPath);
  m_runFailed = false;
  m_lastMessage.clear();
  m_btnShowContents->setVisible(false);
  m_editLog->setPlainText(ForDisplay(messages::kStartText));
  if (rememberFields) {
    SaveLastPaths(
        DialogPaths{m_editImportPath->text(), m_editDbPath->text(), m_editExclude->text()});
  }
  const ImportPaths paths{FieldText(m_editImportPath), FieldText(m_editDbPath)};
  RunOptions options;
  options.mode = mode;
  options.excludes = ParseExcludeText(m_editExclude->text()).globs;
  options.replace = m_replaceForeign;
  m_replaceForeign = false;
  // An update keeps an existing table in step whether it is checked or not.
  options.metadata = m_checkMetadata->isChecked();
  m_started = std::chrono::steady_clock::now();
  m_session.Go(paths, options);
  m_treeCount.Start(paths.source, options.excludes);
  m_progress->setRange(0, 0);  // moving to and fro until the tree is counted
  SetStatusText(mode == RunMode::kUpdate ? QStringLiteral("Updating...")
                                         : QStringLiteral("Importing..."));
  SetTitleState(QStringLiteral("Starting"));
  m_tick.start(kProgressTickMs);
  UpdateControls();
  // The fields are disabled while the run goes: the keyboard goes to "stop".
  if (m_btnStop->isEnabled()) m_btnStop->setFocus(Qt::OtherFocusReason);
}

void CBlobloaderDlg::OnBnClickedStop() {
  if (!m_session.IsRunning()) return;
  const CWaitCursor wait;
  m_session.Stop();
  AppendLog(messages::kCancelText);
  m_treeCount.Cancel();
  m_stopping = true;
  SetStatusText(QStringLiteral("Stopping..."));
  UpdateControls();
  if (!ReleaseStoppedJob()) m_tick.start(kStoppingTickMs);
}

bool CBlobloaderDlg::IsIdle() const {
  return !m_session.IsRunning() && !m_stopping && !m_checking;
}

void CBlobloaderDlg::OnTick() {
  if (m_checking) {
    if (m_storedRows.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      FinishReplaceCheck();
    }
  } else if (m_stopping) {
    ReleaseStoppedJob();
  } else if (m_session.IsRunning()) {
    ShowProgress();
  } else {
    m_tick.stop();
  }
}

void CBlobloaderDlg::ShowProgress() {
  const boost::shared_ptr<CBlobload>& job = m_session.CurrentJob();
  if (!job) return;
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_started;
  TreeTotals totals;
  const bool counted = m_treeCount.Result(&totals);
  const ProgressView view =
      RunningProgress(job->Progress(), elapsed.count(), counted ? &totals : nullptr,
                      job->CurrentFile());
  if (view.permille >= 0) {
    m_progress->setRange(0, kBarMax);
    m_progress->setValue(view.permille);
    SetTitleState(QStringLiteral("%1 %").arg(view.permille / 10));
  } else {
    SetTitleState(QStringLiteral("%1 files")
                      .arg(QString::fromStdString(FormatCount(job->Progress().files))));
  }
  m_statusText->SetFullText(view.text, view.file);
}

bool CBlobloaderDlg::ReleaseStoppedJob() {
  if (!m_release.valid()) {
    if (!m_session.HasJobEnded()) return false;
    // The worker has left the job: its counters are final.
    m_rowsKept = m_session.CurrentJob()->Progress().rowsCommitted;
    boost::shared_ptr<CBlobload> job = m_session.CurrentJob();
    m_session.ReleaseJob();
    // The last reference goes on a thread of its own: closing the database
    // rolls the open batch back, which takes a while for a large one.
    m_release = std::async(std::launch::async, [job = std::move(job)]() mutable { job.reset(); });
  }
  if (m_release.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
  m_release.get();
  m_stopping = false;
  m_tick.stop();
  if (m_progress->maximum() == 0) m_progress->setRange(0, kBarMax);
  SetStatusText(QStringLiteral("Stopped: the %1 rows committed stay in the database")
                    .arg(QString::fromStdString(FormatCount(m_rowsKept))));
  SetTitleState(QStringLiteral("Stopped"));
  m_btnShowContents->setVisible(m_rowsKept > 0);
  UpdateControls();
  return true;
}

void CBlobloaderDlg::OnRunEnded() {
  m_tick.stop();
  m_treeCount.Cancel();
  m_progress->setRange(0, kBarMax);
  if (m_runFailed) {
    m_progress->setValue(0);
    SetTitleState(QStringLiteral("Failed"));
  } else {
    m_progress->setValue(kBarMax);
    SetTitleState(QStringLiteral("Done"));
    m_btnShowContents->setVisible(true);
    const boost::shared_ptr<CBlobload>& job = m_session.CurrentJob();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - m_started;
    SetStatusText(QStringLiteral("Done: ") +
                  QString::fromLocal8Bit(
                      FormatProgress(job ? job->Progress() : ProgressSnapshot(), elapsed.count())
                          .c_str()) +
                  QStringLiteral(" (Ctrl+I: the contents)"));
  }
  // A long run ends while the user is elsewhere: the desktop's hint.
  if (!isActiveWindow()) QApplication::alert(this);
  UpdateControls();
  if (m_foreignRefused) {
    // Asked once the paths have passed and the run is over, outside the
    // pump that delivered its end; No (the default) leaves the file.
    m_foreignRefused = false;
    QTimer::singleShot(0, this, [this]() {
      if (!IsIdle() || !AskYesNo(this, ReplaceForeignDatabaseQuestion())) return;
      m_replaceForeign = true;
      StartImport(RunMode::kImport, true);
    });
  }
}

void CBlobloaderDlg::AppendLog(const std::string& text) {
  if (!text.empty()) {
    // Insert at the end of the document: no rewrite of what is there.
    QTextCursor cursor(m_editLog->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(ForDisplay(text));
  }
  QScrollBar* bar = m_editLog->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void CBlobloaderDlg::OnStatus(int status) {
  const std::string line = StatusText(status);
  if (!line.empty()) AppendLog(line);
  if (status == kForeignDatabase) m_foreignRefused = true;
  if (const PathRejection* rejection = PathRejectionOf(status)) {
    m_runFailed = true;
    QLineEdit* field = rejection->field == IDC_EDIT_IMPORT_PATH ? m_editImportPath : m_editDbPath;
    // A failure or refusal of the database (-5 and below) says what the log
    // says just above its code.
    const QString said = status <= kDatabaseFailed ? LoggedReason(m_lastMessage) : QString();
    MarkField(field, said.isEmpty() ? QString::fromLatin1(rejection->problem) : said);
    SetStatusText(said.isEmpty() ? QString::fromLatin1(rejection->status)
                                 : QStringLiteral("Failed: ") + said);
  }
  if (status == kTaskEnded && !m_session.IsRunning()) OnRunEnded();
}

void CBlobloaderDlg::OnPosted() {
  // One wake-up event at a time is enough: its pump drains everything that is
  // queued by then, and a later event posts the next one.
  if (!m_pumpEventPending.exchange(true)) {
    QCoreApplication::postEvent(this, new QEvent(PumpEventType()));
  }
}

void CBlobloaderDlg::OnPumpEvent() {
  m_pumpEventPending.store(false);
  m_session.Pump();
}

bool CBlobloaderDlg::event(QEvent* event) {
  if (event->type() == PumpEventType()) {
    OnPumpEvent();
    return true;
  }
  return QDialog::event(event);
}

void CBlobloaderDlg::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (enter && event->modifiers() == Qt::NoModifier && IsIdle() && !m_btnGo->isEnabled()) {
    SetStatusText(QStringLiteral("Not started: both paths are needed"));
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void CBlobloaderDlg::done(int r) {
  if (m_session.IsRunning()) {
    const boost::shared_ptr<CBlobload>& job = m_session.CurrentJob();
    const std::int64_t rows = job ? job->Progress().rowsCommitted : 0;
    if (!AskYesNo(this, CloseDuringRunQuestion(rows))) return;
  }
  // The wait cursor shows while a running import is stopped and waited for.
  std::optional<CWaitCursor> wait;
  if (m_session.IsRunning()) wait.emplace();
  EndSession();
  wait.reset();
  SaveWindowGeometry(this, kDialogGeometryKey);
  QDialog::done(r);
}

void CBlobloaderDlg::EndSession() {
  m_tick.stop();
  m_treeCount.Cancel();
  m_session.Shutdown();
  m_session.ReleaseJob();
  m_stopping = false;
}

}  // namespace blobloader
